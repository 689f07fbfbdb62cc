// The reader's ReaderSystem: each call handed to the platform's file of
// that job (reader_parts.h).
#include "platform/reader_system.h"

#include <utility>

#include "platform/failure.h"
#include "platform/reader_parts.h"

namespace platform {

namespace {

// Store files are small; a larger file is no store file.
constexpr std::size_t kMaxFileSize = std::size_t{64} << 20;

// Holds no state of its own: calls go straight to the free functions of reader_parts.h, so the
// build's choice of platform files decides what they do. Only ReadShared, SteadyNow and StartWatch
// add something here.
class PlatformReaderSystem final : public ReaderSystem {
 public:
  // Runs before a caller can hold the object, so output is readied ahead of the first WriteOutput.
  PlatformReaderSystem() { PrepareOutput(); }

  std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path) override {
    return ListFolderEntries(path);
  }
  std::optional<EntryType> EntryTypeNoFollow(const std::string& path) override {
    return EntryTypeOf(path);
  }
  // Turns the limited read into all or nothing: a missing file gives nullopt, an empty one an
  // empty string, and one over the limit throws. With 64 << 20, a file of 67108864 bytes is still
  // returned and one of 67108865 throws.
  std::optional<std::string> ReadShared(const std::string& path) override {
    auto read = ReadUpTo(path, kMaxFileSize);
    if (!read) return std::nullopt;
    if (read->tooLarge) throw Failure(FailureKind::Io, "file too large: '" + path + "'");
    // The bytes are a member of `read`, not a local, so without the move they would be copied, up
    // to 64 MiB.
    return std::move(read->bytes);
  }
  std::optional<LimitedRead> ReadSharedUpTo(const std::string& path, std::size_t limit) override {
    return ReadUpTo(path, limit);
  }
  std::optional<Ticks> ModifiedTime(const std::string& path) override {
    return ModifiedTimeOf(path);
  }
  // `identity` is the one that ReadSharedUpTo reported for the file.
  Removal RemoveIfSame(const std::string& path, const FileIdentity& identity) override {
    return RemoveIfStillSame(path, identity);
  }
  std::optional<EntryFacts> LookAt(const std::string& path) override { return LookAtEntry(path); }
  bool CreateExclusive(const std::string& path, std::string_view bytes) override {
    return CreatePrivateFile(path, bytes);
  }
  std::string RandomBytes(std::size_t count) override { return SystemRandomBytes(count); }

  bool WriteOutput(std::string_view text) noexcept override { return WriteStandardOutput(text); }
  std::string OutputError() noexcept override { return OutputFailure(); }
  void WriteError(std::string_view text) noexcept override { WriteStandardErrorText(text); }
  bool OutputIsTerminal() noexcept override { return StandardOutputIsTerminal(); }
  // Replaces the base class's default, which answers false on every call.
  bool OutputClosed() noexcept override { return StandardOutputClosed(); }
  std::optional<TerminalSize> TerminalSizeNow() noexcept override { return StandardOutputSize(); }

  std::chrono::steady_clock::time_point SteadyNow() noexcept override {
    return std::chrono::steady_clock::now();
  }

  std::unique_ptr<Watch> StartWatch(const std::vector<WatchedFolder>& folders,
                                    bool fullScreen) noexcept override {
    // StartFolderWatch throws when it cannot set up the watch; leaving this noexcept call, the
    // exception would end the process. The caller gets a null pointer instead.
    try {
      return StartFolderWatch(folders, fullScreen);
    } catch (...) {
      return nullptr;
    }
  }

  std::unique_ptr<StartedCommand> StartShellCommand(const std::string& command,
                                                    const std::vector<EnvironmentEntry>& extra,
                                                    CommandOutput output) override {
    return StartShell(command, extra, output);
  }

  std::unique_ptr<ChildProcess> StartProcess(const std::vector<std::string>& words,
                                             bool terminal) override {
    return StartChildProcess(words, terminal);
  }

  SocketFacts InspectSocket(const std::string& path) noexcept override {
    return InspectSocketPath(path);
  }

  std::uint32_t WindowProcess(std::uint64_t window) noexcept override {
    return WindowProcessOf(window);
  }
  WindowRaise RaiseWindow(std::uint64_t window) noexcept override { return RaiseWindowOf(window); }
  std::uint64_t ForegroundWindow() noexcept override { return ForegroundWindowNow(); }
};

}  // namespace

ReaderSystem& RealReaderSystem() {
  // Built on the first call, once even when threads race for it, so PrepareOutput runs a single
  // time and every caller shares this object.
  static PlatformReaderSystem system;
  return system;
}

}  // namespace platform
