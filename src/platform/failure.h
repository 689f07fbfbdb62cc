// Failures raised by the program and the report that a mode's guard prints.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

namespace platform {

// File operations report the first three kinds; the session file writer
// retries only AccessDenied and Io. Syntax is a parse failure of a JSON text,
// Text a string that cannot be turned into text.
enum class FailureKind { AccessDenied, Io, Other, Syntax, Text };

const char* FailureKindName(FailureKind kind) noexcept;

class Failure : public std::runtime_error {
 public:
  Failure(FailureKind kind, const std::string& message);
  FailureKind Kind() const noexcept { return kind_; }

 private:
  FailureKind kind_;
};

// The text of the failure report for an exception in flight: the kind and
// message, then each nested failure on its own line, ending in CR LF. Never
// throws; under memory exhaustion it falls back to a fixed text.
std::string DescribeFailure(const std::exception_ptr& failure) noexcept;

class System;

// The environment variable whose exact value "1" turns on the failure
// report.
inline constexpr const char* kDebugVariable = "LANTERNFLY_INDICATORS_DEBUG";

// Writes the report of the failure in flight to standard error when the
// debug variable is exactly "1" (read now); otherwise does nothing. Must be
// called inside a catch block. Never throws.
void ReportFailure(System& system) noexcept;

}  // namespace platform
