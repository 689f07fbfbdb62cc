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

  // Store contents. Folders are listed explicitly, files by their path.
  std::map<std::string, std::string> files;
  std::set<std::string> folders;

  // What happened.
  std::string standardError;
  std::vector<std::chrono::milliseconds> sleeps;
  int moves = 0;
  int profileQueries = 0;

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
  void MoveReplacing(const std::string& from, const std::string& to) override;
  void RemoveFile(const std::string& path) override;
  void MakeFolders(const std::string& path) override;

 private:
  bool FolderExists(const std::string& path) const;
};

}  // namespace testing_support
