// The System services that the platform's files provide by job (files,
// standard input, processes), which its System hands its calls to. Each
// has the contract of the System call of the same purpose.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_buffer.h"
#include "platform/system.h"

namespace platform {

// Files: files_posix.cpp, files_win32.cpp.
// POSIX only: a folder at the path, a link followed.
bool IsFolderAt(const std::string& path) noexcept;
bool RegularFileAt(const std::string& path) noexcept;
std::string ReadWholeFile(const std::string& path);
void WriteWholeFile(const std::string& path, std::string_view bytes);
std::unique_ptr<NewFile> CreateNewFile(const std::string& path, std::string_view bytes);
void RemoveFileAt(const std::string& path);
void MakeFolderPath(const std::string& path);
std::unique_ptr<HeldLock> TakeFileLock(const std::string& path) noexcept;

// Standard input: standard_input_posix.cpp, standard_input_win32.cpp.
ByteBuffer ReadWholeStandardInput();

// The machine and its processes: processes_posix.cpp, processes_win32.cpp.
ProcessFacts DescribeProcessById(std::uint32_t pid) noexcept;
// POSIX only.
std::string MachineNameOf() noexcept;
std::string PlatformNameOf() noexcept;
std::string BootIdentity() noexcept;
// Windows only.
ProcessFacts IdentifyProcessById(std::uint32_t pid) noexcept;
std::uint32_t ParentProcessIdOf() noexcept;

}  // namespace platform
