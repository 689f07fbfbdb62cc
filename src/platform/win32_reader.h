// Pieces that the reader's Win32 files share: their failures, standard
// output as a console or a pipe, and names compared as Windows compares
// them.
#pragma once

#include "platform/win32_handle.h"
// After windows.h, which win32_handle.h brings.
#include <algorithm>
#include <cwctype>
#include <string>
#include <string_view>

#include "platform/failure.h"

namespace platform {

// A failure of the system's `error` while doing `what` to `path`:
// AccessDenied for a refusal, Io otherwise.
[[noreturn]] inline void ThrowReaderError(DWORD error, const char* what, const std::string& path) {
  const FailureKind kind =
      error == ERROR_ACCESS_DENIED ? FailureKind::AccessDenied : FailureKind::Io;
  throw Failure(kind, std::string(what) + " '" + path + "': error " + std::to_string(error));
}

// Nothing is at the path, or a folder on the way is missing.
inline bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// Two names the same but for case, as the file system and the environment
// compare them.
inline bool SameNameCaseless(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// reader_output_win32.cpp: standard output's handle, whether a handle is a
// console, a write of UTF-8 text to a handle (as UTF-16 to a console),
// and how the pipe at standard output stands.
HANDLE OutputHandle() noexcept;
bool IsConsole(HANDLE handle) noexcept;
bool WriteHandle(HANDLE handle, std::string_view text) noexcept;

enum class OutputPipe {
  Open,     // its other end is there
  Closed,   // its other end has gone: nothing written can arrive
  Unknown,  // not a pipe, or the system cannot tell
};
// Asks the pipe at standard output for its state, which its write end may
// do: PeekNamedPipe would need read access. Nothing is written. Never
// blocks on the pipe's reader.
OutputPipe OutputPipeState() noexcept;

}  // namespace platform
