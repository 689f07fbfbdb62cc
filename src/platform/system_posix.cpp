// The System of POSIX platforms, which hands files, standard input and
// processes to the files of those jobs. Linux-specific calls are used only
// where the build found them (LANTERNFLY_HAVE_* definitions), each beside
// a plain POSIX path that every other system (macOS, the BSDs) takes.
#include <pwd.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/posix_error.h"
#include "platform/system.h"
#include "platform/system_parts.h"

namespace platform {

namespace {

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
    if (home != nullptr && *home != '\0' && IsFolderAt(home)) return home;
    // The password database's entry for this user, when HOME does not name
    // a folder.
    struct passwd entry {};
    struct passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0' &&
        IsFolderAt(found->pw_dir)) {
      return found->pw_dir;
    }
    return {};
  }

  char Separator() override { return '/'; }

  ByteBuffer ReadStandardInput() override { return ReadWholeStandardInput(); }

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

  bool FileExists(const std::string& path) noexcept override { return RegularFileAt(path); }
  std::string ReadWhole(const std::string& path) override { return ReadWholeFile(path); }
  void WriteWhole(const std::string& path, std::string_view bytes) override {
    WriteWholeFile(path, bytes);
  }
  std::unique_ptr<NewFile> CreateWhole(const std::string& path, std::string_view bytes) override {
    return CreateNewFile(path, bytes);
  }
  void RemoveFile(const std::string& path) override { RemoveFileAt(path); }
  void MakeFolders(const std::string& path) override { MakeFolderPath(path); }
  std::unique_ptr<HeldLock> TakeLock(const std::string& path) noexcept override {
    return TakeFileLock(path);
  }

  std::string MachineName() noexcept override { return MachineNameOf(); }

  std::string PlatformName() noexcept override { return PlatformNameOf(); }

  std::string BootId() noexcept override { return BootIdentity(); }

  std::uint32_t ParentProcessId() noexcept override {
    return static_cast<std::uint32_t>(::getppid());
  }

  std::uint32_t ProcessGroupId() noexcept override {
    return static_cast<std::uint32_t>(::getpgrp());
  }

  ProcessFacts DescribeProcess(std::uint32_t pid) noexcept override {
    return DescribeProcessById(pid);
  }

  ProcessFacts IdentifyProcess(std::uint32_t pid) noexcept override { return DescribeProcess(pid); }

  std::uint64_t ConsoleWindow() noexcept override { return 0; }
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
