// The watch on POSIX: change notification (inotify, where the build found
// it; elsewhere the caller polls), the signals that end or wake it, and the
// terminal's full screen and keys.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#if defined(LANTERNFLY_HAVE_INOTIFY)
#include <sys/inotify.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/change_notes.h"
#include "platform/reader_parts.h"
#include "platform/watch_portable.h"

namespace platform {

namespace {

// Makes a pipe whose ends are non-blocking and closed on exec.
bool MakeSignalPipe(int fds[2]) {
#if defined(LANTERNFLY_HAVE_PIPE2)
  return ::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0;
#else
  if (::pipe(fds) != 0) return false;
  for (int i = 0; i < 2; ++i) {
    ::fcntl(fds[i], F_SETFD, FD_CLOEXEC);
    ::fcntl(fds[i], F_SETFL, ::fcntl(fds[i], F_GETFL) | O_NONBLOCK);
  }
  return true;
#endif
}

// The write end of the pipe on which signal handlers note their signal.
int gSignalPipe = -1;

void NoteSignal(int number) {
  const int saved = errno;
  const char byte = static_cast<char>(number);
  if (gSignalPipe >= 0) {
    [[maybe_unused]] const ssize_t ignored = ::write(gSignalPipe, &byte, 1);
  }
  errno = saved;
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

#if defined(LANTERNFLY_HAVE_INOTIFY)
// A folder whose every entry counts: names, contents and attributes.
constexpr std::uint32_t kContentEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                         IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF |
                                         IN_MOVE_SELF | IN_ONLYDIR;
// A folder above: only entries coming and going, so that a file there
// written all the time never wakes the watch.
constexpr std::uint32_t kEntryEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                       IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
#endif

// The most descriptors a watch wakes on beside its own (the hosts' signal
// and an alert service's).
constexpr std::size_t kMostInputs = 4;

class PosixWatch final : public Watch {
 public:
  PosixWatch(const std::vector<WatchedFolder>& folders, bool fullScreen) : fullScreen_(fullScreen) {
    for (const WatchedFolder& folder : folders) folders_.push_back({folder, -1});
    int fds[2];
    if (MakeSignalPipe(fds)) {
      signalRead_ = fds[0];
      gSignalPipe = fds[1];
      struct sigaction action {};
      action.sa_handler = NoteSignal;
      sigemptyset(&action.sa_mask);
      for (const int number : kStopSignals) ::sigaction(number, &action, nullptr);
      if (fullScreen_) {
        ::sigaction(SIGWINCH, &action, nullptr);
        ::sigaction(SIGTSTP, &action, nullptr);
      }
      // A started command that ends wakes the wait, so that it is reaped
      // at once; stops and continues of commands are of no interest.
      action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
      ::sigaction(SIGCHLD, &action, nullptr);
    }
#if defined(LANTERNFLY_HAVE_INOTIFY)
    inotify_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
#endif
    Rearm();
    if (fullScreen_) EnterScreen();
  }

  PosixWatch(const PosixWatch&) = delete;
  PosixWatch& operator=(const PosixWatch&) = delete;

  ~PosixWatch() override {
    if (fullScreen_) LeaveScreen();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (const int number : kStopSignals) ::sigaction(number, &action, nullptr);
    ::sigaction(SIGWINCH, &action, nullptr);
    ::sigaction(SIGTSTP, &action, nullptr);
    ::sigaction(SIGCHLD, &action, nullptr);
    if (gSignalPipe >= 0) ::close(gSignalPipe);
    gSignalPipe = -1;
    if (signalRead_ >= 0) ::close(signalRead_);
    if (inotify_ >= 0) ::close(inotify_);
    if (keys_ >= 0 && ownKeys_) ::close(keys_);
  }

  bool Notifies() const noexcept override {
    if (inotify_ < 0 || incomplete_) return false;
    for (const Followed& followed : folders_) {
      if (followed.descriptor >= 0) return true;
    }
    return false;
  }

  void WakeOnInputs(const std::vector<int>& descriptors) noexcept override {
    inputs_.clear();
    for (const int descriptor : descriptors) {
      if (descriptor >= 0 && inputs_.size() < kMostInputs) inputs_.push_back(descriptor);
    }
  }

  void Rearm() noexcept override {
#if defined(LANTERNFLY_HAVE_INOTIFY)
    if (inotify_ < 0) return;
    incomplete_ = false;
    attached_ = false;
    for (Followed& followed : folders_) {
      // Adding a watch for a folder already watched gives its descriptor
      // again; a new descriptor means that another folder is at the path
      // now, and the old one (moved away, or gone) no longer concerns us.
      const int descriptor =
          ::inotify_add_watch(inotify_, followed.folder.path.c_str(),
                              followed.folder.only.empty() ? kContentEvents : kEntryEvents);
      if (descriptor < 0 && errno != ENOENT && errno != ENOTDIR) {
        // The folder is there but cannot be watched (no watches left, no
        // permission): only polling sees all of it.
        incomplete_ = true;
      }
      if (followed.descriptor >= 0 && followed.descriptor != descriptor) {
        ::inotify_rm_watch(inotify_, followed.descriptor);
      }
      if (descriptor >= 0 && followed.descriptor != descriptor) attached_ = true;
      followed.descriptor = descriptor < 0 ? -1 : descriptor;
    }
#endif
  }

  WatchWake Wait(std::chrono::milliseconds timeout) noexcept override {
    const SlicedWait wait(timeout);
    for (;;) {
      struct pollfd fds[4 + kMostInputs];
      nfds_t count = 0;
      const auto add = [&](int fd) {
        if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
      };
      add(signalRead_);
      add(inotify_);
      add(fullScreen_ ? keys_ : -1);
      for (const int input : inputs_) add(input);
      // Lines go to a pipe or a file: a pipe whose reader has gone reports
      // an error without being asked for anything, which ends the watch
      // at once, also when nothing changes.
      if (!fullScreen_ && outputWatched_) fds[count++] = {STDOUT_FILENO, 0, 0};
      // A long wait goes in parts: poll takes at most an int of
      // milliseconds, and a larger number would wrap.
      const int ready = ::poll(fds, count, static_cast<int>(wait.Next(kLongestWait).count()));
      if (ready < 0 && errno == EINTR) {
        // A signal handler ran; its byte is in the pipe now.
        continue;
      }
      if (ready < 0) return {Wake::Timeout, 0};
      if (ready == 0) {
        if (!wait.Over()) continue;
        return {Wake::Timeout, 0};
      }
      // A change of the store is reported before what a signal or the
      // input says: a child process ending during each round (SIGCHLD)
      // must not keep the changes waiting for ever. The loop of the caller
      // looks after ended commands and the screen's size on every wake.
      std::optional<WatchWake> other;
      for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) continue;
        const int fd = fds[i].fd;
        if (fd == signalRead_) {
          if (const auto wake = TakeSignals()) {
            if (wake->what == Wake::Stop) return *wake;
            other = *wake;
          }
        } else if (fd == inotify_) {
          if (DrainNotifications()) {
            // A folder watched anew (one that appeared, or replaced the
            // one watched) may hold files written before its watch.
            Rearm();
            if (attached_) notes_.Lose();
            WatchWake wake{Wake::Changed, 0};
            notes_.TakeInto(wake);
            return wake;
          }
        } else if (fd == STDOUT_FILENO && !fullScreen_) {
          if ((fds[i].revents & (POLLERR | POLLHUP)) != 0) return {Wake::Stop, 0};
          // No standard output at all: there is nothing to watch there, and
          // asking again would end every poll at once.
          if ((fds[i].revents & POLLNVAL) != 0) outputWatched_ = false;
        } else if (fd == keys_) {
          char keys[64];
          const ssize_t n = ::read(keys_, keys, sizeof keys);
          if (n <= 0) {
            // The terminal is gone: nothing can be shown any more.
            return {Wake::Stop, 0};
          }
          return KeysWake(std::string_view(keys, static_cast<std::size_t>(n)));
        } else if (std::find(inputs_.begin(), inputs_.end(), fd) != inputs_.end()) {
          if (!other) other = WatchWake{Wake::Input, 0};
        }
      }
      if (other) return *other;
      // Only ignored notifications: wait for the rest of the time.
    }
  }

 private:
  struct Followed {
    WatchedFolder folder;
    int descriptor = -1;  // its inotify watch, -1 while it has none
  };

  // Reads the noted signals; what the wait should report, if anything.
  std::optional<WatchWake> TakeSignals() {
    char signals[16];
    const ssize_t n = ::read(signalRead_, signals, sizeof signals);
    bool resized = false;
    bool ended = false;
    for (ssize_t k = 0; k < n; ++k) {
      if (signals[k] == SIGTSTP) {
        Suspend();
        resized = true;
      } else if (signals[k] == SIGWINCH) {
        resized = true;
      } else if (signals[k] == SIGCHLD) {
        ended = true;
      } else {
        return WatchWake{Wake::Stop, 0};
      }
    }
    if (resized) return WatchWake{Wake::Resized, 0};
    if (ended) return WatchWake{Wake::Ended, 0};
    return std::nullopt;
  }

  // Reads every pending notification. True when one concerns what is
  // watched: in a folder above, its own entry on the way down; elsewhere
  // any file other than a temporary file, or a watched folder itself.
  bool DrainNotifications() {
    bool relevant = false;
#if defined(LANTERNFLY_HAVE_INOTIFY)
    alignas(struct inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t n = ::read(inotify_, buffer, sizeof buffer);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        if ((event->mask & IN_Q_OVERFLOW) != 0) {
          // Notifications were lost: read everything again.
          notes_.Lose();
          relevant = true;
          continue;
        }
        const Followed* followed = nullptr;
        for (const Followed& candidate : folders_) {
          if (candidate.descriptor == event->wd) {
            followed = &candidate;
            break;
          }
        }
        // A folder no longer followed (moved away and replaced) still
        // reports until its watch is gone.
        if (followed == nullptr) continue;
        if ((event->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
          notes_.Lose();
          relevant = true;
          continue;
        }
        const std::string_view name = event->len > 0 ? std::string_view(event->name) : "";
        if (!followed->folder.only.empty()) {
          // The way down to the store changed: whatever is there now is
          // read whole.
          if (name == followed->folder.only) {
            notes_.Lose();
            relevant = true;
          }
          continue;
        }
        if (name.empty()) {
          notes_.Lose();
        } else {
          notes_.Note(followed->folder.path, name);
        }
        if (ChangeConcerns(name, std::string_view(followed->folder.only),
                           [](std::string_view a, std::string_view b) { return a == b; })) {
          relevant = true;
        }
      }
    }
#endif
    return relevant;
  }

  void EnterScreen() {
    if (::isatty(STDIN_FILENO)) {
      keys_ = STDIN_FILENO;
    } else {
      keys_ = ::open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
      ownKeys_ = keys_ >= 0;
    }
    if (keys_ >= 0 && ::tcgetattr(keys_, &saved_) == 0) {
      haveSaved_ = true;
      struct termios raw = saved_;
      // Keys arrive one by one and are not echoed; Ctrl-C still sends
      // SIGINT, which ends the watch cleanly.
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 1;
      raw.c_cc[VTIME] = 0;
      ::tcsetattr(keys_, TCSANOW, &raw);
    }
    WriteStandardOutput(kEnterScreen);
  }

  void LeaveScreen() {
    WriteStandardOutput(kLeaveScreen);
    if (haveSaved_) ::tcsetattr(keys_, TCSANOW, &saved_);
  }

  // Ctrl-Z: give the terminal back as it was, stop, and take it again when
  // continued.
  void Suspend() {
    LeaveScreen();
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTSTP, &action, nullptr);
    ::raise(SIGTSTP);
    // Continued here.
    action.sa_handler = NoteSignal;
    ::sigaction(SIGTSTP, &action, nullptr);
    if (ownKeys_) ::close(keys_);
    keys_ = -1;
    ownKeys_ = false;
    haveSaved_ = false;
    EnterScreen();
  }

  std::vector<Followed> folders_;
  bool fullScreen_;
  bool outputWatched_ = true;  // false once standard output proved closed
  int signalRead_ = -1;
  int inotify_ = -1;
  // What changed since the last Changed wake.
  ChangeNotes notes_;
  // The last Rearm watched a folder that had no watch before.
  bool attached_ = false;
  bool incomplete_ = false;  // a folder that exists could not be watched
  int keys_ = -1;
  std::vector<int> inputs_;  // not ours: only polled
  bool ownKeys_ = false;
  bool haveSaved_ = false;
  struct termios saved_ {};
};

}  // namespace

std::unique_ptr<Watch> StartFolderWatch(const std::vector<WatchedFolder>& folders,
                                        bool fullScreen) {
  return std::make_unique<PosixWatch>(folders, fullScreen);
}

}  // namespace platform
