// Small helpers shared by the unit tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "input/json_reader.h"
#include "platform/failure.h"

namespace testing_support {

inline input::Document Parse(std::string_view text) {
  return input::Document::Parse(platform::ByteBuffer(std::string(text)));
}

// Turns the LF line ends of a raw string literal into the CR LF of stored
// documents, so expected files can be written as they look.
inline std::string Crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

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
