// The private-folder services on POSIX: an exclusive creation with mode
// 0600, and getrandom(2) or /dev/urandom.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/random.h>
#endif

#include <cerrno>
#include <string>

#include "platform/failure.h"
#include "platform/posix_error.h"
#include "platform/reader_parts.h"

namespace platform {

namespace {

bool WriteEvery(int fd, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Fills `out` from /dev/urandom; false when it cannot be read whole.
bool ReadUrandom(std::string& out) noexcept {
  int fd;
  do {
    fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return false;
  std::size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t n = ::read(fd, out.data() + filled, out.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return filled == out.size();
}

}  // namespace

bool CreatePrivateFile(const std::string& path, std::string_view bytes) {
  int fd;
  do {
    fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    ThrowErrno(errno, "cannot create", path);
  }
  // The mode asked for is 0600 whatever the umask left of it; fchmod only
  // takes bits away here.
  const bool written = ::fchmod(fd, 0600) == 0 && WriteEvery(fd, bytes);
  const int error = errno;
  if (::close(fd) != 0 || !written) {
    ::unlink(path.c_str());
    ThrowErrno(written ? errno : error, "cannot write", path);
  }
  return true;
}

std::string SystemRandomBytes(std::size_t count) {
  std::string out(count, '\0');
#if defined(__linux__)
  std::size_t filled = 0;
  while (filled < count) {
    const ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<std::size_t>(n);
  }
  if (filled == count) return out;
#endif
  if (!ReadUrandom(out)) throw Failure(FailureKind::Other, "no random bytes could be read");
  return out;
}

}  // namespace platform
