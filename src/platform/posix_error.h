// Small pieces that both POSIX layers share: failures from errno values and
// the conversion of a timespec to the program's ticks.
#pragma once

#include <time.h>

#include <string>

#include "platform/failure.h"
#include "platform/ticks.h"

namespace platform {

// The failure kind of an errno value: AccessDenied for EACCES and EPERM,
// Other for ECANCELED (an operation this run gave up on), Io otherwise.
FailureKind KindOfErrno(int error) noexcept;

// Throws a Failure of KindOfErrno(error) whose message reads
// "<what> '<path>': <strerror text> (errno <n>)".
[[noreturn]] void ThrowErrno(int error, const char* what, const std::string& path);

// The ticks of a time since the Unix epoch.
inline Ticks TicksOf(const struct timespec& time) noexcept {
  return kUnixEpochTicks + static_cast<Ticks>(time.tv_sec) * 10000000 +
         static_cast<Ticks>(time.tv_nsec / 100);
}

}  // namespace platform
