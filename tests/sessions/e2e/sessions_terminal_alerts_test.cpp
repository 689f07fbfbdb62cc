// Terminal notes end to end: the watch with --notify-terminal in a tmux
// pane, and the bytes that reach the terminal around the tmux client (a
// pseudo-terminal of the test's own), with tmux's passthrough on and off.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e/run_executable.h"
#include "support/sessions/e2e_helpers.h"
#include "support/sessions/reader_e2e.h"
#include "support/temporary_folder.h"

namespace sessions_e2e {
namespace {

// A tmux client attached to the session "main" of the server on
// `socket`, inside a pseudo-terminal whose bytes the test reads: what an
// outer terminal would get.
class OuterTerminal {
 public:
  explicit OuterTerminal(const std::string& socket) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return;
    const std::string slave = ::ptsname(master_);
    winsize size{};
    size.ws_col = 100;
    size.ws_row = 20;
    ::ioctl(master_, TIOCSWINSZ, &size);
    std::vector<std::string> words = {"/usr/bin/env",
                                      "-i",
                                      "TERM=xterm-256color",
                                      "PATH=/usr/bin:/bin",
                                      "tmux",
                                      "-S",
                                      socket,
                                      "attach-session",
                                      "-t",
                                      "main"};
    std::vector<char*> argv = e2e::Pointers(words);
    pid_ = ::fork();
    if (pid_ != 0) return;
    // The child: its own session, with the pseudo-terminal as its
    // controlling terminal and standard streams.
    ::setsid();
    const int terminal = ::open(slave.c_str(), O_RDWR);
    if (terminal < 0) ::_exit(126);
    ::ioctl(terminal, TIOCSCTTY, 0);
    ::dup2(terminal, STDIN_FILENO);
    ::dup2(terminal, STDOUT_FILENO);
    ::dup2(terminal, STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  OuterTerminal(const OuterTerminal&) = delete;
  OuterTerminal& operator=(const OuterTerminal&) = delete;
  ~OuterTerminal() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    if (master_ >= 0) ::close(master_);
  }

  bool Started() const { return master_ >= 0 && pid_ > 0; }
  const std::string& Bytes() const { return bytes_; }

  // Reads what arrives until `text` is among the bytes read so far, for
  // thirty seconds at most; true when it is.
  bool ReadUntil(const std::string& text) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (bytes_.find(text) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd ready{master_, POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
      if (polled < 0 && errno == EINTR) continue;
      if (polled <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int master_ = -1;
  pid_t pid_ = -1;
  std::string bytes_;
};

TEST(SessionsTerminalNotes, ReachTheTerminalAroundTmuxOnlyWithPassthrough) {
  if (UnderWine()) GTEST_SKIP() << "the pseudo-terminal runs are for the Linux build";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  for (const bool passthrough : {true, false}) {
    SCOPED_TRACE(passthrough ? "allow-passthrough on" : "allow-passthrough off");
    const testing_support::TemporaryFolder home;
    const std::string socket = home.Path() + "/tmux.sock";
    TmuxServer server(socket);
    // The reader in a scrubbed environment that keeps the pane's TMUX,
    // which tells it to wrap its notes for tmux.
    server.Window("env -i HOME=" + ShellQuoted(home.Path()) +
                      " TERM=\"$TERM\" TMUX=\"$TMUX\" PATH=/usr/bin:/bin " + ReaderCommand() +
                      " --watch --notify-terminal; exec sleep 600",
                  100, 20);
    server.Run(std::string("set-option -g allow-passthrough ") + (passthrough ? "on" : "off"));
    OuterTerminal outer(socket);
    ASSERT_TRUE(outer.Started());
    // A note written before the client has drawn the pane would be lost.
    ASSERT_TRUE(outer.ReadUntil("(q to quit)")) << outer.Bytes();

    RunHook(home.Path(),
            R"({"session_id":"a","hook_event_name":"PermissionRequest","tool_name":"Edit",)"
            R"("cwd":")" +
                home.Path() + R"(/src"})");
    const std::string note = "\x1b]9;src needs your attention: Permission: Edit - ~/src\a";
    if (passthrough) {
      EXPECT_TRUE(outer.ReadUntil(note)) << outer.Bytes();
    }
    // The reader writes the note before the frame that shows the session,
    // and tmux passes a note on as it reads it: once that frame has
    // reached the outer terminal, so has any note.
    ASSERT_TRUE(outer.ReadUntil("Permission: Edit")) << outer.Bytes();
    if (!passthrough) {
      EXPECT_EQ(outer.Bytes().find("\x1b]9;"), std::string::npos) << outer.Bytes();
    }
    // Exactly one note, and nothing of tmux's wrapping leaks out.
    EXPECT_EQ(outer.Bytes().find(note, outer.Bytes().find(note) + 1), std::string::npos);
    EXPECT_EQ(outer.Bytes().find("\x1bPtmux;"), std::string::npos);
  }
}

}  // namespace
}  // namespace sessions_e2e
