// A System wrapper that fails chosen calls of one file operation.
#pragma once

#include <memory>

#include "platform/failure.h"
#include "platform/system.h"

namespace testing_support {

// The operations that can fail. FileExists is not among them: it never
// fails, by its contract. Move counts the moves of the files that
// CreateWhole returns; Remove counts their removals and the calls of
// RemoveFile alike. Lock makes TakeLock answer null, as it never fails.
enum class Op { ReadStdin, ReadWhole, WriteWhole, CreateWhole, Move, Remove, MakeFolders, Lock };

enum class Persistence { Once, FromThenOn };

struct Fault {
  Op op;
  int nth = 1;  // the first call that fails, counting from 1
  Persistence persistence = Persistence::Once;
  platform::FailureKind kind = platform::FailureKind::Io;
  // How many calls fail in all when FromThenOn; 0 means every later one.
  int count = 0;
  // For WriteWhole and CreateWhole: the first half of the bytes land before the call fails,
  // as when a disk fills or a process dies in the middle of a write.
  bool torn = false;
};

class FaultySystem : public platform::System {
 public:
  FaultySystem(platform::System& inner, Fault fault) : inner_(inner), fault_(fault) {}

  // How many calls failed so far.
  int FaultsInjected() const { return injected_; }

  platform::Ticks UtcNow() override { return inner_.UtcNow(); }
  std::uint32_t ProcessId() override { return inner_.ProcessId(); }
  std::optional<std::string> Environment(const std::string& name) override {
    return inner_.Environment(name);
  }
  std::string ProfileFolder() override { return inner_.ProfileFolder(); }
  char Separator() override { return inner_.Separator(); }
  platform::ByteBuffer ReadStandardInput() override;
  void WriteStandardError(std::string_view text) noexcept override {
    inner_.WriteStandardError(text);
  }
  void SleepFor(std::chrono::milliseconds delay) override { inner_.SleepFor(delay); }
  [[nodiscard]] bool FileExists(const std::string& path) noexcept override {
    return inner_.FileExists(path);
  }
  std::string ReadWhole(const std::string& path) override;
  void WriteWhole(const std::string& path, std::string_view bytes) override;
  std::unique_ptr<platform::NewFile> CreateWhole(const std::string& path,
                                                 std::string_view bytes) override;
  void RemoveFile(const std::string& path) override;
  void MakeFolders(const std::string& path) override;
  [[nodiscard]] std::unique_ptr<platform::HeldLock> TakeLock(
      const std::string& path) noexcept override;
  std::string MachineName() noexcept override { return inner_.MachineName(); }
  std::string PlatformName() noexcept override { return inner_.PlatformName(); }
  std::string BootId() noexcept override { return inner_.BootId(); }
  std::uint32_t ParentProcessId() noexcept override { return inner_.ParentProcessId(); }
  std::uint32_t ProcessGroupId() noexcept override { return inner_.ProcessGroupId(); }
  platform::ProcessFacts DescribeProcess(std::uint32_t processId) noexcept override {
    return inner_.DescribeProcess(processId);
  }
  platform::ProcessFacts IdentifyProcess(std::uint32_t processId) noexcept override {
    return inner_.IdentifyProcess(processId);
  }
  std::uint64_t ConsoleWindow() noexcept override { return inner_.ConsoleWindow(); }

 private:
  class File;

  // Whether this call of `op` is one that fails.
  bool Fails(Op op);
  [[noreturn]] void Throw();

  platform::System& inner_;
  Fault fault_;
  int calls_ = 0;
  int injected_ = 0;
};

}  // namespace testing_support
