// The reader services of POSIX platforms: folder listings, shared reads,
// the terminal, change notification (inotify, where the build found it;
// elsewhere the watch polls), signals and shell commands.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#if defined(LANTERNFLY_HAVE_INOTIFY)
#include <sys/inotify.h>
#endif
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "platform/change_notes.h"
#include "platform/failure.h"
#include "platform/posix_error.h"
#include "platform/private_files.h"
#include "platform/reader_system.h"

extern char** environ;

namespace platform {

namespace {

// Store files are small; a larger file is no store file.
constexpr off_t kMaxFileSize = off_t{64} << 20;

bool WriteAll(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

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

// The longest single poll(2): its timeout is an int of milliseconds.
constexpr std::chrono::milliseconds kLongestPoll{std::numeric_limits<int>::max()};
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
    const auto deadline = std::chrono::steady_clock::now() + timeout;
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
      const auto now = std::chrono::steady_clock::now();
      const auto left = now < deadline
                            ? std::chrono::ceil<std::chrono::milliseconds>(deadline - now)
                            : std::chrono::milliseconds{0};
      // A long wait goes in parts: poll takes at most an int of
      // milliseconds, and a larger number would wrap.
      const int ready = ::poll(fds, count, static_cast<int>(std::min(left, kLongestPoll).count()));
      if (ready < 0 && errno == EINTR) {
        // A signal handler ran; its byte is in the pipe now.
        continue;
      }
      if (ready < 0) return {Wake::Timeout, 0};
      if (ready == 0) {
        if (left > kLongestPoll) continue;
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
          for (ssize_t k = 0; k < n; ++k) {
            if (keys[k] == 'q' || keys[k] == 'Q' || keys[k] == '\x03') return {Wake::Key, 'q'};
          }
          return {Wake::Key, keys[0], std::string(keys, static_cast<std::size_t>(n))};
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
        const bool temporary = name.size() >= 4 && name.substr(name.size() - 4) == ".tmp";
        if (!temporary) relevant = true;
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
    WriteAll(STDOUT_FILENO, "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
  }

  void LeaveScreen() {
    WriteAll(STDOUT_FILENO, "\x1b[0m\x1b[?25h\x1b[?1049l");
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

// A started command: its process, reaped once it has ended.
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

class PosixReaderSystem final : public ReaderSystem {
 public:
  PosixReaderSystem() {
    // A closed output pipe ends the writes, not the process.
    ::signal(SIGPIPE, SIG_IGN);
  }

  std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path) override {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
      if (errno == ENOENT) return std::nullopt;
      ThrowErrno(errno, "cannot list", path);
    }
    std::vector<FolderEntry> entries;
    const int fd = ::dirfd(folder);
    for (;;) {
      errno = 0;
      const struct dirent* entry = ::readdir(folder);
      if (entry == nullptr) {
        const int error = errno;
        if (error != 0) {
          ::closedir(folder);
          ThrowErrno(error, "cannot list", path);
        }
        break;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      FolderEntry item;
      item.name = std::string(name);
      if (entry->d_type == DT_REG) {
        item.type = EntryType::File;
      } else if (entry->d_type == DT_DIR) {
        item.type = EntryType::Folder;
      } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
        // A link counts as what it points to; some file systems give no
        // type at all.
        struct stat info {};
        // An entry removed since the listing is simply gone.
        if (::fstatat(fd, entry->d_name, &info, 0) != 0) continue;
        item.type = S_ISREG(info.st_mode)   ? EntryType::File
                    : S_ISDIR(info.st_mode) ? EntryType::Folder
                                            : EntryType::Other;
      }
      entries.push_back(std::move(item));
    }
    ::closedir(folder);
    return entries;
  }

  std::optional<EntryType> EntryTypeNoFollow(const std::string& path) override {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return std::nullopt;
      ThrowErrno(errno, "cannot inspect", path);
    }
    if (S_ISLNK(info.st_mode)) return EntryType::Link;
    if (S_ISREG(info.st_mode)) return EntryType::File;
    if (S_ISDIR(info.st_mode)) return EntryType::Folder;
    return EntryType::Other;
  }

  std::optional<std::string> ReadShared(const std::string& path) override {
    auto read = ReadSharedUpTo(path, static_cast<std::size_t>(kMaxFileSize));
    if (!read) return std::nullopt;
    if (read->tooLarge) throw Failure(FailureKind::Io, "file too large: '" + path + "'");
    return std::move(read->bytes);
  }

  std::optional<LimitedRead> ReadSharedUpTo(const std::string& path, std::size_t limit) override {
    // Non-blocking, so that a pipe put in a file's place cannot hang the
    // reader; only regular files are read.
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ENOENT) return std::nullopt;
      ThrowErrno(errno, "cannot open", path);
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      ::close(fd);
      throw Failure(FailureKind::Io, "not a regular file: '" + path + "'");
    }
    LimitedRead read;
    read.identity = {static_cast<std::uint64_t>(info.st_dev),
                     static_cast<std::uint64_t>(info.st_ino)};
#if defined(__APPLE__)
    read.modified = TicksOf(info.st_mtimespec);
#else
    read.modified = TicksOf(info.st_mtim);
#endif
    if (static_cast<std::uint64_t>(info.st_size) > limit) {
      ::close(fd);
      read.tooLarge = true;
      return read;
    }
    // One byte more than the size: a short read of a regular file is its
    // end, so a file that did not grow takes one read.
    std::string& bytes = read.bytes;
    bytes.assign(static_cast<std::size_t>(info.st_size) + 1, '\0');
    std::size_t size = 0;
    for (;;) {
      if (size == bytes.size()) {
        if (bytes.size() > limit) {
          // It grew past the limit while being read.
          ::close(fd);
          return LimitedRead{{}, read.identity, true, read.modified};
        }
        bytes.resize(std::min(bytes.size() * 2, limit + 1));
      }
      const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        ThrowErrno(error, "cannot read", path);
      }
      size += static_cast<std::size_t>(n);
      if (n == 0 || size < bytes.size()) break;
    }
    bytes.resize(size);
    ::close(fd);
    return read;
  }

  std::optional<Ticks> ModifiedTime(const std::string& path) override {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return std::nullopt;
      ThrowErrno(errno, "cannot inspect", path);
    }
#if defined(__APPLE__)
    return TicksOf(info.st_mtimespec);
#else
    return TicksOf(info.st_mtim);
#endif
  }

  std::optional<EntryFacts> LookAt(const std::string& path) override { return LookAtEntry(path); }

  bool CreateExclusive(const std::string& path, std::string_view bytes) override {
    return CreatePrivateFile(path, bytes);
  }

  std::string RandomBytes(std::size_t count) override { return SystemRandomBytes(count); }

  Removal RemoveIfSame(const std::string& path, const FileIdentity& identity) override {
    // A check of the path followed by an unlink of it would remove a file
    // that a hook run moves into place between the two. So the file is
    // first moved aside to a name of this process's own, which no hook run
    // writes (the temporary name of a run with this process's id), and
    // judged there: the file moved is the one that was at the path.
    const std::string aside = path + "." + std::to_string(::getpid()) + ".tmp";
    if (::rename(path.c_str(), aside.c_str()) != 0) {
      if (errno == ENOENT) return Removal::Gone;
      ThrowErrno(errno, "cannot remove", path);
    }
    struct stat info {};
    if (::lstat(aside.c_str(), &info) != 0) ThrowErrno(errno, "cannot inspect", aside);
    if (static_cast<std::uint64_t>(info.st_dev) == identity.device &&
        static_cast<std::uint64_t>(info.st_ino) == identity.file) {
      if (::unlink(aside.c_str()) != 0 && errno != ENOENT) {
        ThrowErrno(errno, "cannot remove", aside);
      }
      return Removal::Removed;
    }
    // Another file had taken the path: it goes back, unless a file has come
    // to the path again since, which then stays, and the one moved aside is
    // left as a leftover temporary file (a later prune removes it).
    if (::link(aside.c_str(), path.c_str()) == 0) {
      ::unlink(aside.c_str());
    } else if (errno != EEXIST && ::rename(aside.c_str(), path.c_str()) != 0) {
      ThrowErrno(errno, "cannot put back", path);
    }
    return Removal::Replaced;
  }

  bool WriteOutput(std::string_view text) noexcept override {
    if (WriteAll(STDOUT_FILENO, text)) return true;
    outputErrno_ = errno;
    return false;
  }

  std::string OutputError() noexcept override {
    try {
      if (outputErrno_ == EPIPE) return {};
      return std::string(std::strerror(outputErrno_)) + " (errno " + std::to_string(outputErrno_) +
             ")";
    } catch (...) {
      return "write failed";
    }
  }

  void WriteError(std::string_view text) noexcept override { WriteAll(STDERR_FILENO, text); }

  bool OutputIsTerminal() noexcept override { return ::isatty(STDOUT_FILENO) == 1; }

  bool OutputClosed() noexcept override {
    // A pipe whose reader has gone reports an error, a socket a hang-up,
    // without anything being written.
    pollfd output{STDOUT_FILENO, 0, 0};
    return ::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
  }

  std::optional<TerminalSize> TerminalSizeNow() noexcept override {
    struct winsize size {};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row};
  }

  std::chrono::steady_clock::time_point SteadyNow() noexcept override {
    return std::chrono::steady_clock::now();
  }

  std::unique_ptr<Watch> StartWatch(const std::vector<WatchedFolder>& folders,
                                    bool fullScreen) noexcept override {
    try {
      return std::make_unique<PosixWatch>(folders, fullScreen);
    } catch (...) {
      return nullptr;
    }
  }

  std::unique_ptr<StartedCommand> StartShellCommand(const std::string& command,
                                                    const std::vector<EnvironmentEntry>& extra,
                                                    CommandOutput output) override {
    // The environment is built before forking: the inherited variables
    // without those that the change sets, then the change's own.
    std::vector<std::string> words;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      bool replaced = false;
      for (const auto& [name, value] : extra) {
        replaced = replaced || (text.size() > name.size() && text[name.size()] == '=' &&
                                text.substr(0, name.size()) == name);
      }
      if (!replaced) words.emplace_back(text);
    }
    for (const auto& [name, value] : extra) words.push_back(name + "=" + value);
    std::vector<char*> environment;
    for (std::string& word : words) environment.push_back(word.data());
    environment.push_back(nullptr);
    std::string shell = "/bin/sh";
    std::string dashC = "-c";
    std::string text = command;
    char* argv[] = {shell.data(), dashC.data(), text.data(), nullptr};

    const pid_t child = ::fork();
    if (child < 0) ThrowErrno(errno, "cannot start", command);
    if (child == 0) {
      // Its own session: keys typed at the watch never signal it, and it
      // outlives the watch.
      ::setsid();
      struct sigaction action {};
      action.sa_handler = SIG_DFL;
      sigemptyset(&action.sa_mask);
      for (int number = 1; number < NSIG; ++number) ::sigaction(number, &action, nullptr);
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, STDIN_FILENO);
        if (output == CommandOutput::Discard) {
          ::dup2(null, STDOUT_FILENO);
          ::dup2(null, STDERR_FILENO);
        }
        if (null > STDERR_FILENO) ::close(null);
      }
      if (output == CommandOutput::ToError) ::dup2(STDERR_FILENO, STDOUT_FILENO);
      ::execve(argv[0], argv, environment.data());
      ::_exit(127);
    }
    return std::make_unique<PosixCommand>(child);
  }

  SocketFacts InspectSocket(const std::string& path) noexcept override {
    SocketFacts facts;
    try {
      facts.told = true;
      facts.user = static_cast<std::uint32_t>(::geteuid());
      // "/" and then each longer prefix that ends before a slash, so that
      // every entry on the way is looked at by itself.
      std::vector<std::string> prefixes = {"/"};
      for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
           slash = path.find('/', slash + 1)) {
        prefixes.push_back(path.substr(0, slash));
      }
      if (path.size() > 1) prefixes.push_back(path);
      for (const std::string& prefix : prefixes) {
        NodeFacts node;
        node.path = prefix;
        struct stat info {};
        if (::lstat(prefix.c_str(), &info) != 0) {
          const int error = errno;
          node.kind =
              error == ENOENT || error == ENOTDIR ? NodeKind::Missing : NodeKind::Unreadable;
          node.error = std::strerror(error);
          facts.entries.push_back(std::move(node));
          break;
        }
        node.kind = S_ISDIR(info.st_mode)    ? NodeKind::Folder
                    : S_ISSOCK(info.st_mode) ? NodeKind::Socket
                    : S_ISLNK(info.st_mode)  ? NodeKind::Link
                                             : NodeKind::Other;
        node.owner = static_cast<std::uint32_t>(info.st_uid);
        node.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
        facts.entries.push_back(std::move(node));
      }
    } catch (...) {
      // Out of memory: nothing that was told can be relied on.
      facts = SocketFacts{};
    }
    return facts;
  }

 private:
  int outputErrno_ = 0;  // of the last failed WriteOutput
};

}  // namespace

ReaderSystem& RealReaderSystem() {
  static PosixReaderSystem system;
  return system;
}

}  // namespace platform
