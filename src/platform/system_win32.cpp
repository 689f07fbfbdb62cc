// The System of Windows, which hands files, standard input and processes
// to the files of those jobs.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/failure.h"
#include "platform/system.h"
#include "platform/system_parts.h"
#include "platform/win32_error.h"
#include "platform/win32_handle.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

using GetKnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
using FreeTaskMemory = void(WINAPI*)(LPVOID);

// Keeps no fields: each call asks Windows afresh or goes straight to a function of system_parts.h,
// so the one shared object needs no setup.
class Win32System final : public System {
 public:
  Ticks UtcNow() override {
    FILETIME now{};
    // FILETIME already counts in 100 ns units, but from 1601, so turning it into Ticks moves the
    // origin and loses no precision.
    GetSystemTimePreciseAsFileTime(&now);
    return TicksOf(now);
  }

  std::uint32_t ProcessId() override { return GetCurrentProcessId(); }

  std::optional<std::string> Environment(const std::string& name) override {
    const std::wstring wideName = Wide(name);
    // A size of 0 is explained only by the last error, so an ERROR_ENVVAR_NOT_FOUND left by an
    // earlier call must be cleared first, or it could make this variable look unset.
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // The first call counts the terminating null, the second does not: for "abc" they give 4 and
    // 3, and the resize drops the extra character.
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(size);
    return Narrow(value);
  }

  std::string ProfileFolder() override {
    // Loaded only when asked for, from the system folder alone, so runs that
    // never need the store do not pay for the shell library.
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE ole = LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::string folder;
    if (shell != nullptr && ole != nullptr) {
      // Found by name at run time, so a missing library or function leads to the empty text. The
      // step through void* avoids compiler warnings about casting between unlike function types.
      const auto get = reinterpret_cast<GetKnownFolderPath>(
          reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")));
      const auto release = reinterpret_cast<FreeTaskMemory>(
          reinterpret_cast<void*>(GetProcAddress(ole, "CoTaskMemFree")));
      PWSTR path = nullptr;
      if (get != nullptr && SUCCEEDED(get(FOLDERID_Profile, 0, nullptr, &path)) &&
          path != nullptr) {
        folder = Narrow(path);
      }
      // The shell allocates this buffer and the caller must free it with CoTaskMemFree, even when
      // the call failed. By now `folder` holds its own converted text.
      if (path != nullptr && release != nullptr) release(path);
    }
    return folder;
  }

  char Separator() override { return '\\'; }

  ByteBuffer ReadStandardInput() override { return ReadWholeStandardInput(); }

  void WriteStandardError(std::string_view text) noexcept override {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    // GetStdHandle gives INVALID_HANDLE_VALUE on an error and null when the process has no
    // standard error, as a windowed program may; both drop the text.
    if (error == INVALID_HANDLE_VALUE || error == nullptr) return;
    while (!text.empty()) {
      DWORD written = 0;
      // WriteFile takes a 32-bit count, so long text goes in parts of at most 256 MiB: 600 MiB is
      // asked for as 256, 256 and 88. A plain cast of exactly 4 GiB would give 0.
      const DWORD ask = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
      // A write that succeeds with 0 bytes must also end the loop, since the text would never get
      // shorter.
      if (!WriteFile(error, text.data(), ask, &written, nullptr) || written == 0) return;
      text.remove_prefix(written);
    }
  }

  void SleepFor(std::chrono::milliseconds delay) override {
    Sleep(static_cast<DWORD>(delay.count()));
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

  std::string MachineName() noexcept override {
    // The conversion allocates and may throw, which would end the process in a noexcept function;
    // an empty name is returned instead.
    try {
      wchar_t name[256] = {};
      // Goes in as the buffer's capacity and comes back as the name's length without its null.
      DWORD size = 256;
      if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
      return Narrow(std::wstring_view(name, size));
    } catch (...) {
      return {};
    }
  }

  std::string PlatformName() noexcept override { return "windows"; }

  // A creation time tells processes apart across restarts too.
  std::string BootId() noexcept override { return {}; }

  std::uint32_t ParentProcessId() noexcept override { return ParentProcessIdOf(); }
  std::uint32_t ProcessGroupId() noexcept override { return 0; }
  ProcessFacts DescribeProcess(std::uint32_t pid) noexcept override {
    return DescribeProcessById(pid);
  }
  ProcessFacts IdentifyProcess(std::uint32_t pid) noexcept override {
    return IdentifyProcessById(pid);
  }

  std::uint64_t ConsoleWindow() noexcept override {
    // A missing console gives a null handle, which becomes the promised 0.
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(GetConsoleWindow()));
  }
};

}  // namespace

System& RealSystem() {
  // Built on the first call, once even when threads race for it.
  static Win32System system;
  return system;
}

std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
  // The narrow arguments went through the ANSI code page; split the wide
  // command line instead, so every argument arrives exactly.
  return SplitWindowsCommandLine(Narrow(GetCommandLineW()));
}

}  // namespace platform
