// Small pieces that the POSIX files of the floor share: opens retried on
// EINTR and closed on exec, waits for a non-blocking descriptor, and a
// descriptor closed when its scope ends.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "platform/posix_error.h"

namespace platform {

inline int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Waits until the descriptor is ready for `events` (POLLIN, POLLOUT), for
// one that is non-blocking: standard input that the host made so, or a
// regular file opened with O_NONBLOCK on a file system that heeds the flag
// (some FUSE ones), where a read or write may report EAGAIN.
inline void WaitUntilReady(int fd, short events, const std::string& path) {
  struct pollfd ready {};
  ready.fd = fd;
  ready.events = events;
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR && errno != EAGAIN) ThrowErrno(errno, "cannot wait for", path);
  }
}

inline bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Closes a descriptor when the scope ends, unless it was taken back.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Get() const { return fd_; }
  int Release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace platform
