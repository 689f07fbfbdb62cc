// In-memory System for tests: files, folders, clock, environment, stdin.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"

namespace testing_support {

// The profile folder a FakeSystem starts with, and a path inside it.
inline const std::string kFakeProfile = "/home/user";
inline std::string InFakeProfile(const std::string& relative) {
  return kFakeProfile + "/" + relative;
}

class FakeSystem : public platform::System {
 public:
  FakeSystem();

  // Settings.
  platform::Ticks now = 638000000000000000;  // 2022-09-06
  std::uint32_t pid = 4242;
  std::string profile = kFakeProfile;
  std::string standardInput;
  std::map<std::string, std::string> environment;
  std::string machine = "fakebox";
  std::string platformName = "linux";
  std::string bootId = "boot-1";
  std::uint32_t parentPid = 0;
  std::uint32_t groupPid = 0;
  std::uint64_t consoleWindow = 0;
  // The running processes; any other id is Absent.
  std::map<std::uint32_t, platform::ProcessFacts> processes;

  // Store contents. Folders are listed explicitly, files by their path.
  std::map<std::string, std::string> files;
  std::set<std::string> folders;
  // Which file CreateWhole made is at a path, by its creation number. A file
  // put into `files` directly has none, so no NewFile takes it for its own.
  std::map<std::string, int> created;

  // What happened.
  std::string standardError;
  std::vector<std::chrono::milliseconds> sleeps;
  int moves = 0;
  // The file operations in the order they came, one entry each: "create
  // PATH", "read PATH", "move PATH" (its target), "remove PATH", "lock
  // PATH", "unlock PATH" and "sleep".
  std::vector<std::string> journal;
  // Whether TakeLock answers null, as when the lock file cannot be opened.
  bool lockRefused = false;
  // The lock files held now.
  std::set<std::string> locks;
  int profileQueries = 0;
  // Calls of the machine and process services.
  int processQueries = 0;

  platform::Ticks UtcNow() override { return now; }
  std::uint32_t ProcessId() override { return pid; }
  std::optional<std::string> Environment(const std::string& name) override;
  std::string ProfileFolder() override;
  char Separator() override { return '/'; }
  platform::ByteBuffer ReadStandardInput() override;
  void WriteStandardError(std::string_view text) noexcept override;
  void SleepFor(std::chrono::milliseconds delay) override;
  [[nodiscard]] bool FileExists(const std::string& path) noexcept override;
  std::string ReadWhole(const std::string& path) override;
  void WriteWhole(const std::string& path, std::string_view bytes) override;
  std::unique_ptr<platform::NewFile> CreateWhole(const std::string& path,
                                                 std::string_view bytes) override;
  void RemoveFile(const std::string& path) override;
  void MakeFolders(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<platform::HeldLock> TakeLock(
      const std::string& path) noexcept override;
  std::string MachineName() noexcept override;
  std::string PlatformName() noexcept override;
  std::string BootId() noexcept override;
  std::uint32_t ParentProcessId() noexcept override;
  std::uint32_t ProcessGroupId() noexcept override;
  platform::ProcessFacts DescribeProcess(std::uint32_t processId) noexcept override;
  platform::ProcessFacts IdentifyProcess(std::uint32_t processId) noexcept override;
  std::uint64_t ConsoleWindow() noexcept override { return consoleWindow; }

  // Adds a running process.
  void AddProcess(std::uint32_t processId, std::uint32_t parent, std::string name,
                  std::string started = "1000");

 private:
  class File;
  class Lock;
  bool FolderExists(const std::string& path) const;
  int lastCreated_ = 0;
};

// A FakeSystem whose standard input is `input`; failures are reported on
// standard error unless `debug` is false.
FakeSystem WithInput(std::string input, bool debug = true);

}  // namespace testing_support
