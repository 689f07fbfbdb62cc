/*
 * Turns an errno value into a thrown Failure, its kind chosen by one function and its message
 * built by the other.
 */
#include "platform/posix_error.h"

#include <cerrno>
#include <cstring>
#include <string>

namespace platform {

FailureKind KindOfErrno(int error) noexcept {
  switch (error) {
    case EACCES:
    case EPERM:
      return FailureKind::AccessDenied;
    case ECANCELED:
      return FailureKind::Other;
    // ENOTDIR, as from listing a plain file, lands here.
    default:
      return FailureKind::Io;
  }
}

// Takes the error by value, so callers can save errno before a cleanup call such as close changes
// it.
void ThrowErrno(int error, const char* what, const std::string& path) {
  std::string message = what;
  message += " '";
  message += path;
  message += "': ";
  message += std::strerror(error);
  message += " (errno ";
  message += std::to_string(error);
  message += ")";
  throw Failure(KindOfErrno(error), message);
}

}  // namespace platform
