#include "platform/failure.h"

#include <new>

#include "platform/system.h"

namespace platform {

const char* FailureKindName(FailureKind kind) noexcept {
  switch (kind) {
    case FailureKind::AccessDenied:
      return "AccessDenied";
    case FailureKind::Io:
      return "IoFailure";
    case FailureKind::Other:
      return "OtherFailure";
    case FailureKind::Syntax:
      return "SyntaxFailure";
    case FailureKind::Text:
      return "TextFailure";
  }
  return "Failure";
}

Failure::Failure(FailureKind kind, const std::string& message)
    : std::runtime_error(message), kind_(kind) {}

namespace {

// Appends one line for `failure` and recurses into what it wraps.
void AppendFailure(std::string& out, const std::exception_ptr& failure, int depth) {
  if (depth > 0) out += "  inner: ";
  try {
    std::rethrow_exception(failure);
  } catch (const Failure& f) {
    out += FailureKindName(f.Kind());
    out += ": ";
    out += f.what();
    out += "\r\n";
    try {
      std::rethrow_if_nested(f);
    } catch (...) {
      AppendFailure(out, std::current_exception(), depth + 1);
    }
  } catch (const std::bad_alloc&) {
    out += "OutOfMemory: the run ran out of memory\r\n";
  } catch (const std::exception& e) {
    out += "Exception: ";
    out += e.what();
    out += "\r\n";
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      AppendFailure(out, std::current_exception(), depth + 1);
    }
  } catch (...) {
    out += "UnknownFailure: a failure of unknown type\r\n";
  }
}

}  // namespace

std::string DescribeFailure(const std::exception_ptr& failure) noexcept {
  try {
    std::string out;
    AppendFailure(out, failure, 0);
    return out;
  } catch (...) {
    // Building the text needs memory; when even that fails, say so in the
    // smallest form that may still fit (short strings need no allocation).
    try {
      return "OutOfMemory\r\n";
    } catch (...) {
      return {};
    }
  }
}

void ReportFailure(System& system) noexcept {
  try {
    const auto debug = system.Environment(kDebugVariable);
    if (!debug || *debug != "1") return;
    system.WriteStandardError(DescribeFailure(std::current_exception()));
  } catch (...) {
    // Nothing more can be shown.
  }
}

}  // namespace platform
