// A ReaderSystem wrapper that fails chosen calls of one store operation.
#pragma once

#include "platform/failure.h"
#include "platform/reader_system.h"
#include "support/faulty_system.h"

namespace sessions_test {

// The store operations that can fail; everything else is passed on.
enum class ReaderOp { ListFolder, EntryType, Read, ModifiedTime, Remove };

// With only op given, the first call of that operation fails with an Io failure and later ones
// pass.
struct ReaderFault {
  ReaderOp op;
  // Under Once a value below 1 never matches, because the count is already 1 at the first
  // comparison.
  int nth = 1;  // the first call that fails, counting from 1
  testing_support::Persistence persistence = testing_support::Persistence::Once;
  platform::FailureKind kind = platform::FailureKind::Io;
  // How many calls fail in all when FromThenOn; 0 means every later one.
  int count = 0;
};

// The call count belongs to the wrapper and is never reset, so a fresh count needs a new wrapper.
// The counters are plain ints without a lock, so calls of the chosen operation must not overlap
// between threads.
class FaultyReaderSystem final : public platform::ReaderSystem {
 public:
  // The inner system is kept by reference and must outlive the wrapper. The fault is copied, so
  // later changes to the caller's ReaderFault have no effect.
  FaultyReaderSystem(platform::ReaderSystem& inner, ReaderFault fault)
      : inner_(inner), fault_(fault) {}

  // How many calls failed so far.
  int FaultsInjected() const { return injected_; }

  // From here to RemoveIfSame the overrides can throw, and they do so before the inner system is
  // called: an injected Remove failure leaves the file alone.
  std::optional<std::vector<platform::FolderEntry>> ListFolder(const std::string& path) override;
  std::optional<platform::EntryType> EntryTypeNoFollow(const std::string& path) override;
  std::optional<std::string> ReadShared(const std::string& path) override;
  std::optional<platform::LimitedRead> ReadSharedUpTo(const std::string& path,
                                                      std::size_t limit) override;
  std::optional<platform::Ticks> ModifiedTime(const std::string& path) override;
  platform::Removal RemoveIfSame(const std::string& path,
                                 const platform::FileIdentity& identity) override;

  // From here on calls are neither counted nor failed. In the noexcept ones a thrown failure would
  // end the program through std::terminate instead of reaching the test.
  bool WriteOutput(std::string_view text) noexcept override { return inner_.WriteOutput(text); }
  std::string OutputError() noexcept override { return inner_.OutputError(); }
  void WriteError(std::string_view text) noexcept override { inner_.WriteError(text); }
  bool OutputIsTerminal() noexcept override { return inner_.OutputIsTerminal(); }
  std::optional<platform::TerminalSize> TerminalSizeNow() noexcept override {
    return inner_.TerminalSizeNow();
  }
  std::chrono::steady_clock::time_point SteadyNow() noexcept override { return inner_.SteadyNow(); }
  std::unique_ptr<platform::Watch> StartWatch(const std::vector<platform::WatchedFolder>& folders,
                                              bool fullScreen) noexcept override {
    return inner_.StartWatch(folders, fullScreen);
  }
  std::unique_ptr<platform::StartedCommand> StartShellCommand(
      const std::string& command, const std::vector<platform::EnvironmentEntry>& environment,
      platform::CommandOutput output) override {
    return inner_.StartShellCommand(command, environment, output);
  }
  bool OutputClosed() noexcept override { return inner_.OutputClosed(); }
  // Not counted as EntryType, so a fault on that operation leaves LookAt working.
  std::optional<platform::EntryFacts> LookAt(const std::string& path) override {
    return inner_.LookAt(path);
  }
  bool CreateExclusive(const std::string& path, std::string_view bytes) override {
    return inner_.CreateExclusive(path, bytes);
  }
  std::string RandomBytes(std::size_t count) override { return inner_.RandomBytes(count); }
  platform::SocketFacts InspectSocket(const std::string& path) noexcept override {
    return inner_.InspectSocket(path);
  }
  std::unique_ptr<platform::ChildProcess> StartProcess(const std::vector<std::string>& words,
                                                       bool terminal) override {
    return inner_.StartProcess(words, terminal);
  }

 private:
  // Throws when this call of `op` is one that fails.
  void MayFail(ReaderOp op);

  platform::ReaderSystem& inner_;
  ReaderFault fault_;
  // Calls of the chosen operation so far, failed ones included.
  int calls_ = 0;
  // Still 0 after a test when the chosen call was never reached.
  int injected_ = 0;
};

}  // namespace sessions_test
