// The file services of POSIX platforms: whole reads and writes, new files
// published by a checked move, folders private to the user, and the
// store's lock.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/failure.h"
#include "platform/posix_error.h"
#include "platform/posix_io.h"
#include "platform/system_parts.h"

namespace platform {

namespace {

void RequirePath(const std::string& path, const char* what) {
  if (path.empty()) {
    throw Failure(FailureKind::Other, std::string(what) + ": empty path");
  }
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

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

[[noreturn]] void ThrowNotRegular(const char* what, const std::string& path) {
  throw Failure(FailureKind::Io,
                std::string(what) + " '" + path + "': not a regular file with a single name");
}

// How often a new file's creation is tried when its name keeps being taken.
constexpr int kCreateAttempts = 3;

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

// Creates one folder with mode 0700 whatever the umask: the umask can
// only take bits away, so it is set to keep exactly the owner's for the
// call. The process has one thread. Returns false with errno set when
// mkdir fails.
bool MakePrivateFolder(const std::string& path) {
  const mode_t saved = ::umask(077);
  const int result = ::mkdir(path.c_str(), 0700);
  const int error = errno;
  ::umask(saved);
  errno = error;
  return result == 0;
}

}  // namespace

bool IsFolderAt(const std::string& path) noexcept {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool RegularFileAt(const std::string& path) noexcept {
  struct stat info {};
  return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string ReadWholeFile(const std::string& path) {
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

void WriteWholeFile(const std::string& path, std::string_view bytes) {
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

std::unique_ptr<NewFile> CreateNewFile(const std::string& path, std::string_view bytes) {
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

void RemoveFileAt(const std::string& path) {
  RequirePath(path, "delete");
  if (::unlink(path.c_str()) == 0) return;
  const int error = errno;
  // A missing file is fine as long as its folder is there.
  if (error == ENOENT && IsFolderAt(ParentOf(path))) return;
  ThrowErrno(error, "cannot delete", path);
}

void MakeFolderPath(const std::string& path) {
  RequirePath(path, "create folder");
  if (IsFolderAt(path)) return;
  // Create each missing component from the top down.
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (part.empty() || part == "/") continue;
    if (MakePrivateFolder(part)) continue;
    const int error = errno;
    if (error == EEXIST && IsFolderAt(part)) continue;
    ThrowErrno(error == EEXIST ? ENOTDIR : error, "cannot create folder", part);
  }
}

std::unique_ptr<HeldLock> TakeFileLock(const std::string& path) noexcept {
  try {
    if (path.empty()) return nullptr;
    // Opened for reading only: the lock needs no more, and closing a file
    // that was not open for writing tells a watcher of the folder nothing.
    Descriptor fd(
        OpenRetrying(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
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

}  // namespace platform
