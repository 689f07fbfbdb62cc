// The reader's standard output and error on Windows: a console (UTF-16,
// virtual terminal processing) or a pipe whose reader may go.
#include "platform/win32_reader.h"
// After windows.h, which win32_reader.h brings.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/reader_parts.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// Standard output is a console on which escape sequences work.
bool terminal = false;
// Of the last failed WriteStandardOutput.
DWORD outputError = 0;

// What NtQueryInformationFile tells of one end of a pipe
// (FILE_PIPE_LOCAL_INFORMATION), laid out as ntdll fills it in.
struct PipeLocalInformation {
  ULONG type;
  ULONG configuration;
  ULONG maximumInstances;
  ULONG currentInstances;
  ULONG inboundQuota;
  ULONG readDataAvailable;
  ULONG outboundQuota;
  ULONG writeQuotaAvailable;
  ULONG state;
  ULONG end;
};
struct IoStatus {
  void* status;
  ULONG_PTR information;
};
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
constexpr int kFilePipeLocalInformation = 24;
constexpr ULONG kPipeDisconnected = 1;
constexpr ULONG kPipeClosing = 4;

}  // namespace

OutputPipe OutputPipeState() noexcept {
  // ntdll is in every process; the function is looked up once.
  static const auto query = reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  const HANDLE output = OutputHandle();
  if (query == nullptr || output == INVALID_HANDLE_VALUE || output == nullptr ||
      GetFileType(output) != FILE_TYPE_PIPE) {
    return OutputPipe::Unknown;
  }
  PipeLocalInformation info{};
  IoStatus status{};
  if (query(output, &status, &info, sizeof info, kFilePipeLocalInformation) < 0) {
    return OutputPipe::Unknown;
  }
  return info.state == kPipeClosing || info.state == kPipeDisconnected ? OutputPipe::Closed
                                                                       : OutputPipe::Open;
}

HANDLE OutputHandle() noexcept { return GetStdHandle(STD_OUTPUT_HANDLE); }

bool IsConsole(HANDLE handle) noexcept {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

bool WriteHandle(HANDLE handle, std::string_view text) noexcept {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  if (IsConsole(handle)) {
    // A console takes UTF-16, whatever its code page.
    const std::wstring wide = Wide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 0x4000));
      if (!WriteConsoleW(handle, rest.data(), ask, &written, nullptr) || written == 0) return false;
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(text.size(), 0x10000000));
    if (!WriteFile(handle, text.data(), ask, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

void PrepareOutput() noexcept {
  // Escape sequences work on a console only with virtual terminal
  // processing; without it the reader treats the console as no terminal.
  const HANDLE out = OutputHandle();
  DWORD mode = 0;
  if (out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode)) {
    terminal = SetConsoleMode(
                   out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
  }
}

bool WriteStandardOutput(std::string_view text) noexcept {
  try {
    if (WriteHandle(OutputHandle(), text)) return true;
    outputError = GetLastError();
  } catch (...) {
    outputError = ERROR_OUTOFMEMORY;
  }
  return false;
}

std::string OutputFailure() noexcept {
  if (outputError == ERROR_BROKEN_PIPE || outputError == ERROR_NO_DATA) return {};
  try {
    return "error " + std::to_string(outputError);
  } catch (...) {
    return "write failed";
  }
}

void WriteStandardErrorText(std::string_view text) noexcept {
  try {
    WriteHandle(GetStdHandle(STD_ERROR_HANDLE), text);
  } catch (...) {
  }
}

bool StandardOutputIsTerminal() noexcept { return terminal; }

bool StandardOutputClosed() noexcept { return OutputPipeState() == OutputPipe::Closed; }

std::optional<TerminalSize> StandardOutputSize() noexcept {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!terminal || !GetConsoleScreenBufferInfo(OutputHandle(), &info)) return std::nullopt;
  return TerminalSize{info.srWindow.Right - info.srWindow.Left + 1,
                      info.srWindow.Bottom - info.srWindow.Top + 1};
}

namespace {

// Window handles are 32-bit values even in 64-bit processes.
HWND WindowOf(std::uint64_t window) noexcept {
  if (window == 0 || window > 0xFFFFFFFFu) return nullptr;
  return reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window));
}

}  // namespace

std::uint32_t WindowProcessOf(std::uint64_t window) noexcept {
  const HWND handle = WindowOf(window);
  if (handle == nullptr || !IsWindow(handle)) return 0;
  DWORD owner = 0;
  if (GetWindowThreadProcessId(handle, &owner) == 0) return 0;
  return owner;
}

WindowRaise RaiseWindowOf(std::uint64_t window) noexcept {
  const HWND handle = WindowOf(window);
  if (handle == nullptr || !IsWindow(handle)) return WindowRaise::Failed;
  if (IsIconic(handle)) ShowWindow(handle, SW_RESTORE);
  if (SetForegroundWindow(handle) && GetForegroundWindow() == handle) return WindowRaise::Raised;
  // Windows lets only the program the user works in take the foreground;
  // the window asks for attention instead.
  FLASHWINFO flash{};
  flash.cbSize = sizeof flash;
  flash.hwnd = handle;
  flash.dwFlags = FLASHW_ALL | FLASHW_TIMERNOFG;
  FlashWindowEx(&flash);
  return WindowRaise::Flashed;
}

std::uint64_t ForegroundWindowNow() noexcept {
  return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(GetForegroundWindow()));
}

}  // namespace platform
