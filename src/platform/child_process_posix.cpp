#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/child_process.h"
#include "platform/failure.h"

extern char** environ;

namespace platform {

namespace {

constexpr std::size_t kErrorKept = 64 * 1024;
// The longest single poll(2): its timeout is an int of milliseconds.
constexpr std::chrono::milliseconds kLongestPoll{std::numeric_limits<int>::max()};

void CloseIfOpen(int& fd) noexcept {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

class PosixChildProcess final : public ChildProcess {
 public:
  // With `group`, the program leads a process group of its own, which is
  // ended with it.
  PosixChildProcess(pid_t pid, int output, int error, bool group)
      : pid_(pid), output_(output), error_(error), group_(group) {}
  PosixChildProcess(const PosixChildProcess&) = delete;
  PosixChildProcess& operator=(const PosixChildProcess&) = delete;
  ~PosixChildProcess() override {
    CloseIfOpen(output_);
    CloseIfOpen(error_);
    if (pid_ > 0) {
      // The leader is not reaped yet, so its id still names its group.
      ::kill(group_ ? -pid_ : pid_, SIGKILL);
      Reap(0);
    }
  }

  ChildRead Read(std::string& output, std::chrono::milliseconds timeout) noexcept override {
    return ReadOrWake(output, timeout, -1);
  }

  ChildRead ReadOrWake(std::string& output, std::chrono::milliseconds timeout,
                       int wake) noexcept override {
    if (output_ < 0) return ChildRead::Ended;
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      // The output first, then the error stream and the wake where there
      // are such.
      pollfd fds[3] = {{output_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
      nfds_t count = 1;
      for (const int fd : {error_, wake}) {
        if (fd >= 0) fds[count++].fd = fd;
      }
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      // A long wait goes in parts: poll takes an int of milliseconds.
      const int ready =
          ::poll(fds, count,
                 static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, kLongestPoll.count())));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return ChildRead::Timeout;
      if (ready == 0) {
        if (left > kLongestPoll) continue;
        return ChildRead::Timeout;
      }
      for (nfds_t i = 1; i < count; ++i) {
        if (fds[i].revents != 0 && fds[i].fd == error_) DrainError();
      }
      // Only standard error moved (or closed, which may come just before
      // the end of the output): the output is waited for in the time left.
      if (fds[0].revents != 0) break;
      for (nfds_t i = 1; i < count; ++i) {
        if (fds[i].revents != 0 && fds[i].fd == wake) return ChildRead::Timeout;
      }
    }
    char buffer[65536];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return ChildRead::Timeout;
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
      return ChildRead::Data;
    }
    CloseIfOpen(output_);
    // The program's last words on standard error come right after; a
    // bounded wait keeps a helper that holds the pipe from stalling here.
    for (int round = 0; round < 50 && error_ >= 0; ++round) {
      pollfd last{error_, POLLIN, 0};
      if (::poll(&last, 1, 20) > 0) DrainError();
    }
    return ChildRead::Ended;
  }

  const std::string& ErrorOutput() const noexcept override { return errorText_; }

  int OutputDescriptor() const noexcept override { return output_; }

  int Wait() noexcept override {
    if (pid_ > 0) Reap(0);
    return status_;
  }

  std::optional<int> TryWait() noexcept override {
    if (pid_ > 0) Reap(WNOHANG);
    if (pid_ > 0) return std::nullopt;
    return status_;
  }

 private:
  void DrainError() noexcept {
    char buffer[4096];
    const ssize_t n = ::read(error_, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      CloseIfOpen(error_);
      return;
    }
    const std::size_t room = kErrorKept - std::min(kErrorKept, errorText_.size());
    errorText_.append(buffer, std::min(room, static_cast<std::size_t>(n)));
  }

  // Reaps the program; with WNOHANG only when it has ended already.
  void Reap(int flags) noexcept {
    if (group_) {
      // What the program started and left behind (an ssh ProxyCommand,
      // say) is ended once the program has ended, while the leader is a
      // zombie still: until it is reaped, no other group can have its id.
      siginfo_t info{};
      int seen;
      while ((seen = ::waitid(P_PID, static_cast<id_t>(pid_), &info,
                              WEXITED | WNOWAIT | (flags & WNOHANG))) < 0 &&
             errno == EINTR) {
      }
      // With WNOHANG, a program still running leaves info.si_pid 0.
      if (seen < 0 || info.si_pid == 0) return;
      ::kill(-pid_, SIGKILL);
    }
    int status = 0;
    pid_t done;
    while ((done = ::waitpid(pid_, &status, flags)) < 0 && errno == EINTR) {
    }
    if (done != pid_) return;
    pid_ = -1;
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  pid_t pid_;
  int output_;
  int error_;
  bool group_;
  int status_ = -1;
  std::string errorText_;
};

// Makes a pipe whose ends are closed on exec; the child gets its end by
// dup2 in the spawn's file actions. Where the system can, the ends are
// made so at once: a program that another thread starts in between would
// otherwise keep this pipe open for as long as it runs.
bool MakePipe(int fds[2]) {
#if defined(LANTERNFLY_HAVE_PIPE2)
  return ::pipe2(fds, O_CLOEXEC) == 0;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

class PipeWakeSignal final : public WakeSignal {
 public:
  PipeWakeSignal() {
    if (::pipe(fds_) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    for (const int fd : fds_) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  PipeWakeSignal(const PipeWakeSignal&) = delete;
  PipeWakeSignal& operator=(const PipeWakeSignal&) = delete;
  ~PipeWakeSignal() override {
    CloseIfOpen(fds_[0]);
    CloseIfOpen(fds_[1]);
  }
  int Descriptor() const noexcept override { return fds_[0]; }
  void Raise() noexcept override {
    // A full pipe is raised already.
    const char byte = 1;
    if (fds_[1] >= 0) [[maybe_unused]]
      const ssize_t ignored = ::write(fds_[1], &byte, 1);
  }
  void Clear() noexcept override {
    char buffer[64];
    while (fds_[0] >= 0 && ::read(fds_[0], buffer, sizeof buffer) > 0) {
    }
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace

std::unique_ptr<WakeSignal> MakeWakeSignal() { return std::make_unique<PipeWakeSignal>(); }

std::unique_ptr<ChildProcess> StartChildProcess(const std::vector<std::string>& words,
                                                bool terminal) {
  if (words.empty()) throw Failure(FailureKind::Other, "no command to start");
  std::vector<std::string> copies = words;
  std::vector<char*> argv;
  for (std::string& word : copies) argv.push_back(word.data());
  argv.push_back(nullptr);

  int output[2] = {-1, -1};
  int error[2] = {-1, -1};
  if (!terminal && (!MakePipe(output) || !MakePipe(error))) {
    const int saved = errno;
    for (int* fd : {&output[0], &output[1], &error[0], &error[1]}) CloseIfOpen(*fd);
    throw Failure(FailureKind::Io, std::string("cannot make a pipe: ") + std::strerror(saved));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!terminal) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
  }
  // The child starts with every signal at its default and none blocked:
  // the reader ignores SIGPIPE and catches others for itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // Without the terminal, the program leads a process group of its own, so
  // that ending it ends whatever it started too. With the terminal it stays
  // in this program's group, the terminal's foreground one.
  if (!terminal) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, static_cast<short>(flags));
  pid_t pid = -1;
  const int started = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseIfOpen(output[1]);
  CloseIfOpen(error[1]);
  if (started != 0) {
    CloseIfOpen(output[0]);
    CloseIfOpen(error[0]);
    throw Failure(FailureKind::Other,
                  "cannot start '" + words.front() + "': " + std::strerror(started));
  }
  return std::make_unique<PosixChildProcess>(pid, output[0], error[0], !terminal);
}

}  // namespace platform
