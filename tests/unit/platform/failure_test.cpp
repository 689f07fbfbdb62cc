/*
 * Checks the text DescribeFailure makes of a caught exception: a line of kind and message, then an
 * indented line for a nested one, each ended by CRLF.
 */
#include "platform/failure.h"

#include <gtest/gtest.h>

#include <new>

namespace platform {
namespace {

// The description is taken inside the handler, since std::current_exception is null outside one; a
// thrower that returns gives an empty string.
std::string Describe(auto&& thrower) {
  try {
    thrower();
  } catch (...) {
    return DescribeFailure(std::current_exception());
  }
  return {};
}

TEST(DescribeFailureTest, KindMessageAndInnerFailures) {
  EXPECT_EQ(Describe([] { throw Failure(FailureKind::Io, "disk"); }), "IoFailure: disk\r\n");
  EXPECT_EQ(Describe([] {
              try {
                throw Failure(FailureKind::AccessDenied, "inner");
              } catch (...) {
                std::throw_with_nested(Failure(FailureKind::Other, "outer"));
              }
            }),
            "OtherFailure: outer\r\n  inner: AccessDenied: inner\r\n");
  EXPECT_EQ(Describe([] { throw std::bad_alloc(); }), "OutOfMemory: the run ran out of memory\r\n");
  EXPECT_EQ(Describe([] { throw 42; }), "UnknownFailure: a failure of unknown type\r\n");
}

}  // namespace
}  // namespace platform
