// The System of POSIX platforms (Linux).
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/failure.h"
#include "platform/system.h"

namespace platform {

namespace {

FailureKind KindOfErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
      return FailureKind::AccessDenied;
    case ECANCELED:
      return FailureKind::Other;
    default:
      return FailureKind::Io;
  }
}

[[noreturn]] void ThrowErrno(int error, const char* what, const std::string& path) {
  std::string message = what;
  message += " '";
  message += path;
  message += "': ";
  message += std::strerror(error);
  message += " (errno ";
  message += std::to_string(error);
  message += ")";
  throw Failure(KindOfErrno(error), message);
}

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

// Releases the anonymous mapping that holds standard input.
void ReleaseMapping(char* data, std::size_t capacity) noexcept {
  if (data != nullptr) ::munmap(data, capacity);
}

class PosixSystem final : public System {
 public:
  PosixSystem() {
    // A closed stderr pipe must not end the process: the write fails with
    // EPIPE instead, and that failure is ignored.
    ::signal(SIGPIPE, SIG_IGN);
  }

  Ticks UtcNow() override {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return kUnixEpochTicks + static_cast<Ticks>(now.tv_sec) * 10000000 +
           static_cast<Ticks>(now.tv_nsec / 100);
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
    // A file's size is known up front; a pipe's is not, so start at 1 MiB
    // and let the buffer grow. A larger pipe buffer means fewer reads.
    std::size_t expected = std::size_t{1} << 20;
    struct stat info {};
    if (::fstat(STDIN_FILENO, &info) == 0) {
      if (S_ISREG(info.st_mode)) {
        const off_t here = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        if (here >= 0 && info.st_size >= here) {
          expected = static_cast<std::size_t>(info.st_size - here) + 1;
        }
      } else if (S_ISFIFO(info.st_mode)) {
        ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
      }
    }
    return ReadAll(expected);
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
    const int fd = OpenRetrying(path.c_str(), O_RDONLY);
    if (fd < 0) ThrowErrno(errno, "cannot open", path);
    std::string bytes;
    try {
      struct stat info {};
      if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        bytes.reserve(static_cast<std::size_t>(info.st_size));
      }
      char chunk[65536];
      for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ThrowErrno(errno, "cannot read", path);
        if (n == 0) break;
        bytes.append(chunk, static_cast<std::size_t>(n));
      }
    } catch (...) {
      ::close(fd);
      throw;
    }
    ::close(fd);
    return bytes;
  }

  void WriteWhole(const std::string& path, std::string_view bytes) override {
    RequirePath(path, "write");
    const int fd = OpenRetrying(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) ThrowErrno(errno, "cannot create", path);
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        ::close(fd);
        ThrowErrno(error, "cannot write", path);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd) != 0 && errno != EINTR) {
      ThrowErrno(errno, "cannot close", path);
    }
  }

  void MoveReplacing(const std::string& from, const std::string& to) override {
    RequirePath(from, "move");
    RequirePath(to, "move");
    if (::rename(from.c_str(), to.c_str()) != 0) {
      ThrowErrno(errno, "cannot move onto", to);
    }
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
      if (::mkdir(part.c_str(), 0777) == 0) continue;
      const int error = errno;
      if (error == EEXIST && IsFolder(part)) continue;
      ThrowErrno(error == EEXIST ? ENOTDIR : error, "cannot create folder", part);
    }
  }

 private:
  // Reads standard input to its end into an anonymous mapping of at least
  // `capacity` bytes. The mapping grows with mremap, which moves page tables
  // instead of copying, so the memory held stays close to the input's size.
  // Large buffers ask for huge pages, which cuts page faults a hundredfold.
  static ByteBuffer ReadAll(std::size_t capacity) {
    const std::size_t page = 4096;
    capacity = (capacity + page - 1) / page * page;
    void* map =
        ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    char* data = static_cast<char*>(map);
    if (capacity >= kHugePage) ::madvise(data, capacity, MADV_HUGEPAGE);
    std::size_t size = 0;
    for (;;) {
      if (size == capacity) {
        const std::size_t grown = capacity * 2;
        void* moved = ::mremap(data, capacity, grown, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED) {
          ::munmap(data, capacity);
          throw std::bad_alloc();
        }
        data = static_cast<char*>(moved);
        capacity = grown;
        if (capacity >= kHugePage) ::madvise(data, capacity, MADV_HUGEPAGE);
      }
      const ssize_t n = ::read(STDIN_FILENO, data + size, capacity - size);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int error = errno;
        // A closed standard input reads as empty.
        if (error == EBADF) break;
        ::munmap(data, capacity);
        ThrowErrno(error, "cannot read", "standard input");
      }
      if (n == 0) break;
      size += static_cast<std::size_t>(n);
    }
    return ByteBuffer(data, size, capacity, &ReleaseMapping);
  }

  static constexpr std::size_t kHugePage = std::size_t{2} << 20;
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
