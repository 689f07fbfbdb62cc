// GoogleTest helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include "platform/failure.h"

namespace testing_support {

// The kind of the failure that `operation` raises; a test failure when it
// raises none.
template <typename Operation>
platform::FailureKind KindOf(Operation&& operation) {
  try {
    operation();
  } catch (const platform::Failure& failure) {
    return failure.Kind();
  }
  ADD_FAILURE() << "expected a failure";
  return platform::FailureKind::Other;
}

}  // namespace testing_support
