// Programs started by the reader on POSIX, all through one spawn: those
// it reads from, and the shell commands that the watch runs.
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
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/failure.h"
#include "platform/posix_error.h"
#include "platform/reader_parts.h"
#include "platform/watch_portable.h"

extern char** environ;

namespace platform {

namespace {

constexpr std::size_t kErrorKept = 64 * 1024;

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
    const SlicedWait wait(timeout);
    for (;;) {
      // The output first, then the error stream and the wake where there
      // are such.
      pollfd fds[3] = {{output_, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
      nfds_t count = 1;
      for (const int fd : {error_, wake}) {
        if (fd >= 0) fds[count++].fd = fd;
      }
      // A long wait goes in parts: poll takes an int of milliseconds.
      const int ready = ::poll(fds, count, static_cast<int>(wait.Next(kLongestWait).count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return ChildRead::Timeout;
      if (ready == 0) {
        if (!wait.Over()) continue;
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

// Where a spawned program's standard streams go. Its standard input is
// empty, except with Terminal.
enum class Streams {
  Pipes,     // output and error to pipes that this program reads
  Terminal,  // all three shared with this program
  Inherit,   // output and error shared with this program
  Discard,   // output and error nowhere
  ToError,   // output and error both to this program's standard error
};

// Which process group or session a spawned program joins.
enum class Grouping {
  Shared,      // this program's, the terminal's foreground group
  OwnGroup,    // a group of its own, which can be ended with it
  OwnSession,  // a session of its own: keys typed here never signal it,
               // and it outlives this program
};

struct Spawned {
  pid_t pid = -1;
  int output = -1;  // with Streams::Pipes, the read ends
  int error = -1;
  bool pipeFailed = false;  // the pipes could not be made
};

// The one way this program starts another: posix_spawnp with every signal
// at its default and none blocked (the reader ignores SIGPIPE and catches
// others for itself). `words` names the program first, looked up in PATH
// when it names no folder; `environment` is the whole environment given
// to it (environ for this program's own). Returns the errno of a failure
// in `failure` and pid -1 then.
Spawned Spawn(const std::vector<std::string>& words, char* const* environment, Streams streams,
              Grouping grouping, int& failure) noexcept {
  Spawned spawned;
  failure = 0;
  std::vector<std::string> copies;
  std::vector<char*> argv;
  try {
    copies = words;
    for (std::string& word : copies) argv.push_back(word.data());
    argv.push_back(nullptr);
  } catch (...) {
    failure = ENOMEM;
    return spawned;
  }
  int output[2] = {-1, -1};
  int error[2] = {-1, -1};
  if (streams == Streams::Pipes && (!MakePipe(output) || !MakePipe(error))) {
    failure = errno;
    spawned.pipeFailed = true;
    for (int* fd : {&output[0], &output[1], &error[0], &error[1]}) CloseIfOpen(*fd);
    return spawned;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (streams != Streams::Terminal) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  switch (streams) {
    case Streams::Pipes:
      posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
      posix_spawn_file_actions_adddup2(&actions, error[1], STDERR_FILENO);
      break;
    case Streams::Discard:
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
      break;
    case Streams::ToError:
      posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
      break;
    case Streams::Terminal:
    case Streams::Inherit:
      break;
  }
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  int flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
#if defined(POSIX_SPAWN_SETSID)
  if (grouping == Grouping::OwnSession) flags |= POSIX_SPAWN_SETSID;
#else
  // Without a new session a group of its own is the nearest: it is not the
  // terminal's foreground group, so keys typed here do not signal it.
  if (grouping == Grouping::OwnSession) grouping = Grouping::OwnGroup;
#endif
  if (grouping == Grouping::OwnGroup) {
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, static_cast<short>(flags));
  const int started =
      ::posix_spawnp(&spawned.pid, argv[0], &actions, &attributes, argv.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  CloseIfOpen(output[1]);
  CloseIfOpen(error[1]);
  if (started != 0) {
    CloseIfOpen(output[0]);
    CloseIfOpen(error[0]);
    failure = started;
    spawned.pid = -1;
    return spawned;
  }
  spawned.output = output[0];
  spawned.error = error[0];
  return spawned;
}

// A command started by StartShell: its process, reaped once it has ended.
class PosixCommand final : public StartedCommand {
 public:
  explicit PosixCommand(pid_t process) : process_(process) {}

  bool Ended() noexcept override {
    if (ended_) return true;
    int status = 0;
    pid_t reaped;
    do {
      reaped = ::waitpid(process_, &status, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    ended_ = reaped == process_ || (reaped < 0 && errno == ECHILD);
    return ended_;
  }

 private:
  pid_t process_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<WakeSignal> MakeWakeSignal() { return std::make_unique<PipeWakeSignal>(); }

std::unique_ptr<ChildProcess> StartChildProcess(const std::vector<std::string>& words,
                                                bool terminal) {
  if (words.empty()) throw Failure(FailureKind::Other, "no command to start");
  // Without the terminal, the program leads a process group of its own, so
  // that ending it ends whatever it started too. With the terminal it stays
  // in this program's group, the terminal's foreground one.
  int failure = 0;
  const Spawned spawned = Spawn(words, environ, terminal ? Streams::Terminal : Streams::Pipes,
                                terminal ? Grouping::Shared : Grouping::OwnGroup, failure);
  if (spawned.pipeFailed) {
    throw Failure(FailureKind::Io, std::string("cannot make a pipe: ") + std::strerror(failure));
  }
  if (spawned.pid < 0) {
    throw Failure(FailureKind::Other,
                  "cannot start '" + words.front() + "': " + std::strerror(failure));
  }
  return std::make_unique<PosixChildProcess>(spawned.pid, spawned.output, spawned.error, !terminal);
}

std::unique_ptr<StartedCommand> StartShell(const std::string& command,
                                           const std::vector<EnvironmentEntry>& extra,
                                           CommandOutput output) {
  std::vector<std::string_view> inherited;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    inherited.emplace_back(*entry);
  }
  std::vector<std::string> words = MergeEnvironment(
      inherited, extra, [](std::string_view a, std::string_view b) { return a == b; });
  std::vector<char*> environment;
  for (std::string& word : words) environment.push_back(word.data());
  environment.push_back(nullptr);
  const Streams streams = output == CommandOutput::Discard   ? Streams::Discard
                          : output == CommandOutput::ToError ? Streams::ToError
                                                             : Streams::Inherit;
  int failure = 0;
  const Spawned spawned =
      Spawn({"/bin/sh", "-c", command}, environment.data(), streams, Grouping::OwnSession, failure);
  if (spawned.pid < 0) ThrowErrno(failure, "cannot start", command);
  return std::make_unique<PosixCommand>(spawned.pid);
}

}  // namespace platform
