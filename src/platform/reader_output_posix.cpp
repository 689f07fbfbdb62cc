// The reader's standard output and error on POSIX, and the terminal there.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/reader_parts.h"

namespace platform {

namespace {

bool WriteAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The errno of the last write to standard output that failed.
int outputErrno = 0;

}  // namespace

void PrepareOutput() noexcept {
  // A closed output pipe ends the writes, not the process.
  ::signal(SIGPIPE, SIG_IGN);
}

bool WriteStandardOutput(std::string_view text) noexcept {
  if (WriteAll(STDOUT_FILENO, text)) return true;
  outputErrno = errno;
  return false;
}

std::string OutputFailure() noexcept {
  try {
    if (outputErrno == EPIPE) return {};
    return std::string(std::strerror(outputErrno)) + " (errno " + std::to_string(outputErrno) + ")";
  } catch (...) {
    return "write failed";
  }
}

void WriteStandardErrorText(std::string_view text) noexcept { WriteAll(STDERR_FILENO, text); }

bool StandardOutputIsTerminal() noexcept { return ::isatty(STDOUT_FILENO) == 1; }

bool StandardOutputClosed() noexcept {
  // A pipe whose reader has gone reports an error, a socket a hang-up,
  // without anything being written.
  pollfd output{STDOUT_FILENO, 0, 0};
  return ::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

std::optional<TerminalSize> StandardOutputSize() noexcept {
  struct winsize size {};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
  return TerminalSize{size.ws_col, size.ws_row};
}

// POSIX terminals keep no top-level windows of their own that the reader
// could raise.
std::uint32_t WindowProcessOf(std::uint64_t) noexcept { return 0; }
WindowRaise RaiseWindowOf(std::uint64_t) noexcept { return WindowRaise::Failed; }
std::uint64_t ForegroundWindowNow() noexcept { return 0; }

}  // namespace platform
