// The reader services that each platform provides in files by job (files,
// the watch, standard output, started programs), which the one
// ReaderSystem of reader_system.cpp hands its calls to. Each has the
// contract of the ReaderSystem call of the same purpose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reader_system.h"

namespace platform {

// Files: reader_files_posix.cpp, reader_files_win32.cpp.
std::optional<std::vector<FolderEntry>> ListFolderEntries(const std::string& path);
std::optional<EntryType> EntryTypeOf(const std::string& path);
std::optional<LimitedRead> ReadUpTo(const std::string& path, std::size_t limit);
std::optional<Ticks> ModifiedTimeOf(const std::string& path);
Removal RemoveIfStillSame(const std::string& path, const FileIdentity& identity);
std::optional<EntryFacts> LookAtEntry(const std::string& path);
SocketFacts InspectSocketPath(const std::string& path) noexcept;
// private_files_posix.cpp, private_files_win32.cpp.
bool CreatePrivateFile(const std::string& path, std::string_view bytes);
std::string SystemRandomBytes(std::size_t count);

// Standard output and error: reader_output_posix.cpp, reader_output_win32.cpp.
// Readies standard output once, before anything is written to it.
void PrepareOutput() noexcept;
// Writes to standard output; false with the reason kept for OutputFailure.
bool WriteStandardOutput(std::string_view text) noexcept;
std::string OutputFailure() noexcept;
void WriteStandardErrorText(std::string_view text) noexcept;
bool StandardOutputIsTerminal() noexcept;
bool StandardOutputClosed() noexcept;
std::optional<TerminalSize> StandardOutputSize() noexcept;
// Top-level windows (Windows' consoles): reader_output_posix.cpp, where
// there are none, and reader_output_win32.cpp.
std::uint32_t WindowProcessOf(std::uint64_t window) noexcept;
WindowRaise RaiseWindowOf(std::uint64_t window) noexcept;
std::uint64_t ForegroundWindowNow() noexcept;

// The watch: watch_posix.cpp, watch_win32.cpp. Throws when it cannot be
// set up at all.
std::unique_ptr<Watch> StartFolderWatch(const std::vector<WatchedFolder>& folders, bool fullScreen);

// Started commands: child_process_posix.cpp, child_process_win32.cpp.
std::unique_ptr<StartedCommand> StartShell(const std::string& command,
                                           const std::vector<EnvironmentEntry>& extra,
                                           CommandOutput output);

}  // namespace platform
