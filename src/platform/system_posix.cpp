// The System of POSIX platforms. Linux-specific calls are used only where
// the build found them (LANTERNFLY_HAVE_* definitions), each beside a plain
// POSIX path that every other system (macOS, the BSDs) takes.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/failure.h"
#include "platform/posix_error.h"
#include "platform/system.h"

#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

namespace platform {

namespace {

void RequirePath(const std::string& path, const char* what) {
  if (path.empty()) {
    throw Failure(FailureKind::Other, std::string(what) + ": empty path");
  }
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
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
void WaitUntilReady(int fd, short events, const std::string& path) {
  struct pollfd ready {};
  ready.fd = fd;
  ready.events = events;
  while (::poll(&ready, 1, -1) < 0) {
    if (errno != EINTR && errno != EAGAIN) ThrowErrno(errno, "cannot wait for", path);
  }
}

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Writes all bytes to the descriptor; throws on the first failure. A file
// size limit makes the write fail with EFBIG, since SIGXFSZ is ignored.
void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && WouldBlock(errno)) {
      WaitUntilReady(fd, POLLOUT, path);
      continue;
    }
    if (n < 0) ThrowErrno(errno, "cannot write", path);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Closes the descriptor and throws when the close reports a failed write.
void CloseChecked(int fd, const std::string& path) {
  if (::close(fd) != 0 && errno != EINTR) ThrowErrno(errno, "cannot close", path);
}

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

[[noreturn]] void ThrowNotRegular(const char* what, const std::string& path) {
  throw Failure(FailureKind::Io,
                std::string(what) + " '" + path + "': not a regular file with a single name");
}

// How often a new file's creation is tried when its name keeps being taken.
constexpr int kCreateAttempts = 3;

// Standard input from a file of at least this size is mapped; a smaller
// one, and the first bytes of a pipe, are read into the heap.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;
constexpr std::size_t kFirstRead = std::size_t{64} << 10;

// A file that CreateWhole made. A second descriptor keeps the file's inode
// in use, so its device and inode numbers name it alone until it is
// closed, and the path is compared with them before every move or removal.
class PosixNewFile final : public NewFile {
 public:
  PosixNewFile(int fd, std::string path, dev_t device, ino_t inode)
      : fd_(fd), path_(std::move(path)), device_(device), inode_(inode) {}
  PosixNewFile(const PosixNewFile&) = delete;
  PosixNewFile& operator=(const PosixNewFile&) = delete;
  ~PosixNewFile() override = default;

  void MoveOnto(const std::string& target) override {
    RequirePath(target, "move");
    if (fd_.Get() < 0 || !StillNamed()) {
      throw Failure(FailureKind::Other, "cannot move '" + path_ +
                                            "': the path no longer names the file this run wrote");
    }
    if (::rename(path_.c_str(), target.c_str()) != 0) ThrowErrno(errno, "cannot move onto", target);
    ::close(fd_.Release());
  }

  void SwapOnto(const std::string& target) override {
#if defined(LANTERNFLY_HAVE_RENAMEAT2)
    RequirePath(target, "move");
    if (fd_.Get() < 0 || !StillNamed()) {
      throw Failure(FailureKind::Other, "cannot move '" + path_ +
                                            "': the path no longer names the file this run wrote");
    }
    if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
      // The temporary path now names the file that was replaced.
      ::unlink(path_.c_str());
      ::close(fd_.Release());
      return;
    }
    // Nothing to swap with, or a file system that cannot swap: a plain move.
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) {
      ThrowErrno(errno, "cannot move onto", target);
    }
#endif
    MoveOnto(target);
  }

  void Remove() override {
    if (fd_.Get() < 0 || !StillNamed()) return;
    if (::unlink(path_.c_str()) != 0 && errno != ENOENT) ThrowErrno(errno, "cannot delete", path_);
    ::close(fd_.Release());
  }

 private:
  // True when the path names this file; a failure to look counts as false
  // only when nothing is there.
  bool StillNamed() const {
    struct stat info {};
    if (::lstat(path_.c_str(), &info) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) return false;
      ThrowErrno(errno, "cannot look at", path_);
    }
    return info.st_dev == device_ && info.st_ino == inode_;
  }

  Descriptor fd_;
  std::string path_;
  dev_t device_;
  ino_t inode_;
};

// A lock that TakeLock took: closing the descriptor releases it.
class PosixLock final : public HeldLock {
 public:
  explicit PosixLock(int fd) : fd_(fd) {}

 private:
  Descriptor fd_;
};

// Set by the alarm that ends a wait for a lock.
volatile sig_atomic_t lockWaitOver = 0;

void OnLockWaitOver(int /*signal*/) { lockWaitOver = 1; }

// Waits for the lock of `fd` at most kLockWait. An interval timer
// interrupts the wait, and keeps interrupting it afterwards, so that an
// alarm that comes between the test of the flag and the next wait only
// delays the end a little. The process has one thread, and nothing else in
// it uses the timer or SIGALRM. False when the wait ran out or failed.
bool WaitForLock(int fd) noexcept {
  struct sigaction action {};
  struct sigaction saved {};
  action.sa_handler = &OnLockWaitOver;
  sigemptyset(&action.sa_mask);
  // Without SA_RESTART, so that the alarm ends the waiting call.
  action.sa_flags = 0;
  if (::sigaction(SIGALRM, &action, &saved) != 0) return false;
  lockWaitOver = 0;
  struct itimerval timer {};
  timer.it_value.tv_sec = static_cast<time_t>(kLockWait.count() / 1000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(kLockWait.count() % 1000 * 1000);
  timer.it_interval.tv_usec = 10000;
  bool locked = false;
  if (::setitimer(ITIMER_REAL, &timer, nullptr) == 0) {
    while (lockWaitOver == 0) {
      if (::flock(fd, LOCK_EX) == 0) {
        locked = true;
        break;
      }
      if (errno != EINTR) break;
    }
    const struct itimerval off {};
    ::setitimer(ITIMER_REAL, &off, nullptr);
  }
  ::sigaction(SIGALRM, &saved, nullptr);
  return locked;
}

std::size_t PageSize() noexcept {
  static const std::size_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return page;
}

std::size_t RoundUpToPages(std::size_t bytes) {
  const std::size_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

// The mapping of a file on standard input, while there is one: the bus
// error handler's range.
std::atomic<char*> mappedStart{nullptr};
std::atomic<std::size_t> mappedLength{0};

// A file that shrinks while it is mapped makes reading its vanished pages
// raise SIGBUS. Those pages, and all after them, are replaced by zeros
// instead, which the reader rejects like any other ill-formed input, so the
// run ends as usual rather than by a signal. Any other bus error keeps its
// default action.
void OnBusError(int /*signal*/, siginfo_t* info, void* /*context*/) {
  char* const start = mappedStart.load();
  const std::size_t length = mappedLength.load();
  char* const address = static_cast<char*>(info->si_addr);
  if (start != nullptr && address >= start && address < start + length) {
    char* const page = start + static_cast<std::size_t>(address - start) / PageSize() * PageSize();
    if (::mmap(page, static_cast<std::size_t>(start + length - page), PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      return;
    }
  }
  // Returning re-runs the access, which now ends the process.
  ::signal(SIGBUS, SIG_DFL);
}

void WatchMapping(char* start, std::size_t length) {
  mappedLength.store(length);
  mappedStart.store(start);
  struct sigaction action {};
  action.sa_sigaction = &OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

// Releases a mapping that holds standard input: `capacity` bytes from the
// start of the page that holds `data`.
void ReleaseMapping(char* data, std::size_t capacity) noexcept {
  if (data == nullptr) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data) / PageSize() * PageSize();
  if (mappedStart.load() == reinterpret_cast<char*>(start)) mappedStart.store(nullptr);
  ::munmap(reinterpret_cast<void*>(start), capacity);
}

#if defined(__linux__)
constexpr char kPlatformName[] = "linux";
#elif defined(__APPLE__)
constexpr char kPlatformName[] = "macos";
#elif defined(__FreeBSD__)
constexpr char kPlatformName[] = "freebsd";
#elif defined(__OpenBSD__)
constexpr char kPlatformName[] = "openbsd";
#elif defined(__NetBSD__)
constexpr char kPlatformName[] = "netbsd";
#else
constexpr char kPlatformName[] = "posix";
#endif

// Whether a process runs, as kill(pid, 0) tells it: a process of another
// user answers EPERM, which still means it runs. Tells nothing else.
ProcessFacts ProbeProcess(std::uint32_t pid) noexcept {
  ProcessFacts facts;
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return facts;
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
    facts.presence = ProcessPresence::Running;
  } else if (errno == ESRCH) {
    facts.presence = ProcessPresence::Absent;
  }
  return facts;
}

#if defined(LANTERNFLY_HAVE_PROC)
// The first bytes of a small file, or the empty text on any failure.
std::string ReadSmallFile(const char* path) noexcept {
  const int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) return {};
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The process's name, parent and start time from /proc/PID/stat: "PID
// (NAME) STATE PPID ..." with the start time the 22nd field. The name may
// hold blanks and parentheses, so the fields are counted from its last ')'.
// Unknown when /proc cannot say, Absent when it has no such process.
ProcessFacts ReadProcessStat(std::uint32_t pid) noexcept {
  ProcessFacts facts;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = OpenRetrying(path.c_str(), O_RDONLY);
  if (fd < 0) {
    // Without /proc, or with processes hidden from this user, kill() is
    // asked instead.
    return facts;
  }
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (n < 0) {
    // A process that ended between the open and the read.
    if (error == ESRCH) facts.presence = ProcessPresence::Absent;
    return facts;
  }
  const std::string_view stat(buffer, static_cast<std::size_t>(n));
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return facts;
  }
  std::string_view rest = stat.substr(close + 1);
  std::string_view fields[20];
  std::size_t count = 0;
  while (count < 20) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    fields[count++] = rest.substr(0, end);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (count < 20) return facts;
  // A zombie has ended; only its parent has not yet collected it.
  if (fields[0] == "Z" || fields[0] == "X") {
    facts.presence = ProcessPresence::Absent;
    return facts;
  }
  facts.presence = ProcessPresence::Running;
  facts.name = std::string(stat.substr(open + 1, close - open - 1));
  std::uint32_t parent = 0;
  for (const char c : fields[1]) {
    if (c < '0' || c > '9') {
      parent = 0;
      break;
    }
    parent = parent * 10 + static_cast<std::uint32_t>(c - '0');
  }
  facts.parent = parent;
  facts.started = std::string(fields[19]);
  return facts;
}
#endif

class PosixSystem final : public System {
 public:
  PosixSystem() {
    // A closed stderr pipe must not end the process: the write fails with
    // EPIPE instead, and that failure is ignored. Likewise a file size
    // limit makes a write fail with EFBIG, an Io failure, instead of
    // killing the process with a partial file left behind.
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGXFSZ, SIG_IGN);
  }

  Ticks UtcNow() override {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return TicksOf(now);
  }

  std::uint32_t ProcessId() override { return static_cast<std::uint32_t>(::getpid()); }

  std::optional<std::string> Environment(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  std::string ProfileFolder() override {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0' && IsFolder(home)) return home;
    // The password database's entry for this user, when HOME does not name
    // a folder.
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0' &&
        IsFolder(found->pw_dir)) {
      return found->pw_dir;
    }
    return {};
  }

  char Separator() override { return '/'; }

  ByteBuffer ReadStandardInput() override {
    // A file's size is known up front, a pipe's is not. Only a large file
    // is mapped: a small one costs two reads, where a mapping would cost
    // five system calls more.
    struct stat info {};
    std::size_t expected = 0;
    bool pipe = false;
    if (::fstat(STDIN_FILENO, &info) != 0) {
      // A closed standard input reads as empty.
      if (errno == EBADF) return ByteBuffer();
    } else if (S_ISREG(info.st_mode) && info.st_size >= static_cast<off_t>(kMapFrom)) {
      const off_t here = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
      if (here >= 0 && info.st_size > here) {
        const auto remaining = static_cast<std::size_t>(info.st_size - here);
        if (remaining >= kMapFrom) {
          if (auto mapped = MapInput(here, remaining)) return std::move(*mapped);
        }
        expected = remaining;
      }
    } else if (S_ISREG(info.st_mode)) {
      // At most this much is left to read.
      expected = static_cast<std::size_t>(info.st_size);
    } else {
      pipe = S_ISFIFO(info.st_mode);
    }
    return ReadAll(expected, pipe);
  }

  void WriteStandardError(std::string_view text) noexcept override {
    while (!text.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void SleepFor(std::chrono::milliseconds delay) override {
    struct timespec rest {};
    rest.tv_sec = static_cast<time_t>(delay.count() / 1000);
    rest.tv_nsec = static_cast<long>((delay.count() % 1000) * 1000000);
    while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
    }
  }

  bool FileExists(const std::string& path) noexcept override {
    struct stat info {};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
  }

  std::string ReadWhole(const std::string& path) override {
    RequirePath(path, "read");
    // Without O_NONBLOCK, opening a pipe would wait for a writer. The flag
    // stays on: reads of a regular file ignore it.
    Descriptor fd(OpenRetrying(path.c_str(), O_RDONLY | O_NONBLOCK));
    if (fd.Get() < 0) ThrowErrno(errno, "cannot open", path);
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) ThrowErrno(errno, "cannot look at", path);
    if (!S_ISREG(info.st_mode)) {
      throw Failure(FailureKind::Io, "cannot read '" + path + "': not a regular file");
    }
    // Read straight into the text, sized for the whole file and the padding
    // that a ByteBuffer made from it adds, so that neither the end of the
    // file nor the padding makes the text grow and copy itself.
    std::string bytes(static_cast<std::size_t>(info.st_size) + kPadding, '\0');
    std::size_t size = 0;
    for (;;) {
      if (size == bytes.size()) bytes.resize(bytes.size() * 2);
      const ssize_t n = ::read(fd.Get(), bytes.data() + size, bytes.size() - size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && WouldBlock(errno)) {
        WaitUntilReady(fd.Get(), POLLIN, path);
        continue;
      }
      if (n < 0) ThrowErrno(errno, "cannot read", path);
      if (n == 0) break;
      size += static_cast<std::size_t>(n);
    }
    bytes.resize(size);
    return bytes;
  }

  void WriteWhole(const std::string& path, std::string_view bytes) override {
    RequirePath(path, "write");
    // Nothing but a regular file is ever opened: a device may act on the
    // open itself. The open never follows a link, never waits for a reader
    // of a pipe put there meanwhile, and does not truncate, so the checks
    // on the open file come before any change. O_NONBLOCK stays on, since
    // writes to a regular file ignore it.
    struct stat info {};
    if (::lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
      ThrowNotRegular("cannot write", path);
    }
    Descriptor fd(OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0666));
    if (fd.Get() < 0) ThrowErrno(errno, "cannot create", path);
    if (::fstat(fd.Get(), &info) != 0) ThrowErrno(errno, "cannot look at", path);
    if (!S_ISREG(info.st_mode) || info.st_nlink != 1) ThrowNotRegular("cannot write", path);
    if (::ftruncate(fd.Get(), 0) != 0) ThrowErrno(errno, "cannot truncate", path);
    WriteAll(fd.Get(), bytes, path);
    CloseChecked(fd.Release(), path);
  }

  std::unique_ptr<NewFile> CreateWhole(const std::string& path, std::string_view bytes) override {
    RequirePath(path, "create");
    int created = -1;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      created =
          OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK, 0666);
      if (created >= 0) break;
      const int error = errno;
      if (error != EEXIST) ThrowErrno(error, "cannot create", path);
      // A leftover of that name goes: the name itself, never what a link
      // points to or another name of the same file.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        ThrowErrno(errno, "cannot remove what is in the way at", path);
      }
    }
    if (created < 0) ThrowErrno(EEXIST, "cannot create", path);
    Descriptor fd(created);
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0) ThrowErrno(errno, "cannot look at", path);
    WriteAll(fd.Get(), bytes, path);
    // A second descriptor holds the file, so that closing the first still
    // reports a failed write before the file can be moved into place.
    Descriptor held(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0));
    if (held.Get() < 0) ThrowErrno(errno, "cannot hold", path);
    CloseChecked(fd.Release(), path);
    return std::make_unique<PosixNewFile>(held.Release(), path, info.st_dev, info.st_ino);
  }

  void RemoveFile(const std::string& path) override {
    RequirePath(path, "delete");
    if (::unlink(path.c_str()) == 0) return;
    const int error = errno;
    // A missing file is fine as long as its folder is there.
    if (error == ENOENT && IsFolder(ParentOf(path))) return;
    ThrowErrno(error, "cannot delete", path);
  }

  void MakeFolders(const std::string& path) override {
    RequirePath(path, "create folder");
    if (IsFolder(path)) return;
    // Create each missing component from the top down.
    std::size_t pos = 0;
    while (pos != std::string::npos) {
      pos = path.find('/', pos + 1);
      const std::string part = path.substr(0, pos);
      if (part.empty() || part == "/") continue;
      if (MakePrivateFolder(part)) continue;
      const int error = errno;
      if (error == EEXIST && IsFolder(part)) continue;
      ThrowErrno(error == EEXIST ? ENOTDIR : error, "cannot create folder", part);
    }
  }

  std::unique_ptr<HeldLock> TakeLock(const std::string& path) noexcept override {
    try {
      if (path.empty()) return nullptr;
      // Opened for reading only: the lock needs no more, and closing a file
      // that was not open for writing tells a watcher of the folder nothing.
      Descriptor fd(OpenRetrying(path.c_str(),
                                 O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
      if (fd.Get() < 0) return nullptr;
      struct stat info {};
      if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
      int result;
      do {
        result = ::flock(fd.Get(), LOCK_EX | LOCK_NB);
      } while (result != 0 && errno == EINTR);
      if (result != 0 && (!WouldBlock(errno) || !WaitForLock(fd.Get()))) return nullptr;
      auto lock = std::make_unique<PosixLock>(fd.Get());
      fd.Release();
      return lock;
    } catch (...) {
      return nullptr;
    }
  }

  std::string MachineName() noexcept override {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
  }

  std::string PlatformName() noexcept override { return kPlatformName; }

  std::string BootId() noexcept override {
#if defined(LANTERNFLY_HAVE_PROC)
    std::string id = ReadSmallFile("/proc/sys/kernel/random/boot_id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    return id;
#else
    return {};
#endif
  }

  std::uint32_t ParentProcessId() noexcept override {
    return static_cast<std::uint32_t>(::getppid());
  }

  std::uint32_t ProcessGroupId() noexcept override {
    return static_cast<std::uint32_t>(::getpgrp());
  }

  ProcessFacts DescribeProcess(std::uint32_t pid) noexcept override {
#if defined(LANTERNFLY_HAVE_PROC)
    ProcessFacts facts = ReadProcessStat(pid);
    if (facts.presence != ProcessPresence::Unknown) return facts;
#endif
    return ProbeProcess(pid);
  }

  ProcessFacts IdentifyProcess(std::uint32_t pid) noexcept override { return DescribeProcess(pid); }

  std::uint64_t ConsoleWindow() noexcept override { return 0; }

 private:
  // Creates one folder with mode 0700 whatever the umask: the umask can
  // only take bits away, so it is set to keep exactly the owner's for the
  // call. The process has one thread. Returns false with errno set when
  // mkdir fails.
  static bool MakePrivateFolder(const std::string& path) {
    const mode_t saved = ::umask(077);
    const int result = ::mkdir(path.c_str(), 0700);
    const int error = errno;
    ::umask(saved);
    errno = error;
    return result == 0;
  }

  // Maps the rest of a regular file on standard input, `remaining` bytes
  // from offset `here`, read-only: the page cache's pages are used as they
  // are, with no copy and no fresh memory to clear. Beyond the end there are
  // kPadding readable bytes, from the last page's tail or, when that is too
  // short, from one more page of zeros mapped after the file. Leaves the
  // file offset at the end, as reading would. Nothing when the file cannot
  // be mapped (some special files), so that the caller reads it instead.
  static std::optional<ByteBuffer> MapInput(off_t here, std::size_t remaining) {
    const std::size_t page = PageSize();
    const auto lead = static_cast<std::size_t>(here) % page;
    const std::size_t fileBytes = RoundUpToPages(lead + remaining);
    const bool tailTooShort = fileBytes - (lead + remaining) < kPadding;
    const std::size_t length = tailTooShort ? fileBytes + page : fileBytes;
    // No MAP_POPULATE: filling every page table entry up front took twice
    // as long on a 64 MiB file as the faults of reading it front to back,
    // each of which maps the cached pages around it too.
    const int flags = MAP_PRIVATE;
    void* base = nullptr;
    if (tailTooShort) {
      // Reserve the whole range as zeros, then put the file over its start.
      base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (base == MAP_FAILED) return std::nullopt;
      if (::mmap(base, fileBytes, PROT_READ, flags | MAP_FIXED, STDIN_FILENO,
                 here - static_cast<off_t>(lead)) == MAP_FAILED) {
        ::munmap(base, length);
        return std::nullopt;
      }
    } else {
      base =
          ::mmap(nullptr, length, PROT_READ, flags, STDIN_FILENO, here - static_cast<off_t>(lead));
      if (base == MAP_FAILED) return std::nullopt;
    }
    WatchMapping(static_cast<char*>(base), fileBytes);
    ::lseek(STDIN_FILENO, here + static_cast<off_t>(remaining), SEEK_SET);
    return ByteBuffer(static_cast<char*>(base) + lead, remaining, length, &ReleaseMapping);
  }

  // Reads standard input to its end, `expected` bytes or, when that is 0,
  // an unknown amount. The first bytes go to the heap, which needs no
  // system call of its own; only an input that outgrows them moves on to
  // an anonymous mapping that can grow. Where the system has mremap the
  // mapping grows by moving page tables instead of copying, so the memory
  // held stays close to the input's size; elsewhere it grows into a new
  // mapping twice the size and the bytes are copied over. Large buffers ask
  // for huge pages where the system has them, which cuts page faults a
  // hundredfold.
  static ByteBuffer ReadAll(std::size_t expected, bool pipe) {
    // One byte more than expected, so that the read that finds the end
    // needs no room of its own.
    const std::size_t first = expected != 0 && expected < kMapFrom ? expected + 1 : kFirstRead;
    std::string head(first + kPadding, '\0');
    std::size_t size = 0;
    while (size < first) {
      const std::size_t n = ReadInput(head.data() + size, first - size);
      if (n == 0) {
        head.resize(size);
        return ByteBuffer(std::move(head));
      }
      size += n;
    }
#if defined(LANTERNFLY_HAVE_F_SETPIPE_SZ)
    // A larger pipe buffer means fewer reads and fewer switches to the
    // writer.
    if (pipe) ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
#else
    (void)pipe;
#endif
    // An unknown amount starts at 1 MiB: sizes that are powers of two let
    // the grown buffer be made of whole huge pages.
    std::size_t capacity =
        expected != 0 ? RoundUpToPages(expected + 1 + kPadding) : std::size_t{1} << 20;
    char* data = MapFresh(capacity);
    std::memcpy(data, head.data(), size);
    head = std::string();
    try {
      for (;;) {
        if (capacity - size <= kPadding) {
          const std::size_t grown = capacity * 2;
          char* moved = Grow(data, size, capacity, grown);
          if (moved == nullptr) throw std::bad_alloc();
          data = moved;
          capacity = grown;
        }
        const std::size_t n = ReadInput(data + size, capacity - kPadding - size);
        if (n == 0) break;
        size += n;
      }
    } catch (...) {
      ::munmap(data, capacity);
      throw;
    }
    return ByteBuffer(data, size, capacity, &ReleaseMapping);
  }

  // Reads up to `room` bytes of standard input into `data`; 0 at its end.
  // A non-blocking input with no data yet is waited for, as a blocking read
  // would wait, and a closed one reads as empty.
  static std::size_t ReadInput(char* data, std::size_t room) {
    for (;;) {
      const ssize_t n = ::read(STDIN_FILENO, data, room);
      if (n >= 0) return static_cast<std::size_t>(n);
      const int error = errno;
      if (error == EINTR) continue;
      if (WouldBlock(error)) {
        WaitUntilReady(STDIN_FILENO, POLLIN, "standard input");
        continue;
      }
      if (error == EBADF) return 0;
      ThrowErrno(error, "cannot read", "standard input");
    }
  }

  // A fresh zeroed read-write mapping of `capacity` bytes.
  static char* MapFresh(std::size_t capacity) {
    void* map =
        ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    AdviseHugePages(map, capacity);
    return static_cast<char*>(map);
  }

  // Grows the mapping of `capacity` bytes, of which `size` are filled, to
  // `grown` bytes; the old mapping is gone on success. Null on failure, with
  // the old mapping kept.
  static char* Grow(char* data, std::size_t size, std::size_t capacity, std::size_t grown) {
#if defined(LANTERNFLY_HAVE_MREMAP)
    (void)size;
    void* moved = ::mremap(data, capacity, grown, MREMAP_MAYMOVE);
    if (moved == MAP_FAILED) return nullptr;
    AdviseHugePages(moved, grown);
    return static_cast<char*>(moved);
#else
    void* map = ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return nullptr;
    AdviseHugePages(map, grown);
    std::memcpy(map, data, size);
    ::munmap(data, capacity);
    return static_cast<char*>(map);
#endif
  }

  static void AdviseHugePages(void* map, std::size_t capacity) {
#if defined(LANTERNFLY_HAVE_MADV_HUGEPAGE)
    constexpr std::size_t kHugePage = std::size_t{2} << 20;
    if (capacity >= kHugePage) ::madvise(map, capacity, MADV_HUGEPAGE);
#else
    (void)map;
    (void)capacity;
#endif
  }
};

}  // namespace

System& RealSystem() {
  static PosixSystem system;
  return system;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.emplace_back(argv[i]);
  return arguments;
}

}  // namespace platform
