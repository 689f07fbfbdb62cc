// Small pieces that the Win32 files of the floor share: failures from the
// system's error codes, and paths checked and looked at.
#pragma once

#include "platform/win32_handle.h"
// After windows.h, which win32_handle.h brings.
#include <string>

#include "platform/failure.h"
#include "platform/win32_text.h"

namespace platform {

// Turns Win32 error codes into thrown Failure objects and tests paths. ThrowLastError reads the
// thread's last error, so it must run before another call can change that code; ThrowError then
// builds the text and takes the kind from KindOfError.
inline FailureKind KindOfError(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return FailureKind::AccessDenied;
    case ERROR_OPERATION_ABORTED:
      return FailureKind::Other;
    default:
      return FailureKind::Io;
  }
}

[[noreturn]] inline void ThrowError(DWORD error, const char* what, const std::string& path) {
  std::string message = what;
  message += " '";
  message += path;
  message += "': ";
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer to its own buffer in `text`, hence the cast
  // and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments are
  // passed.
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length > 0 && text != nullptr) {
    std::wstring_view view(text, length);
    // System messages end in a line break, which would split the message before "(error 5)".
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    message += Narrow(view);
    message += " ";
  }
  if (text != nullptr) LocalFree(text);
  message += "(error ";
  message += std::to_string(error);
  message += ")";
  throw Failure(KindOfError(error), message);
}

[[noreturn]] inline void ThrowLastError(const char* what, const std::string& path) {
  ThrowError(GetLastError(), what, path);
}

inline void RequirePath(const std::string& path, const char* what) {
  if (path.empty()) throw Failure(FailureKind::Other, std::string(what) + ": empty path");
}

inline DWORD Attributes(const std::string& path) {
  return GetFileAttributesW(CallPath(path).c_str());
}

inline bool IsFolder(const std::string& path) {
  const DWORD attributes = Attributes(path);
  // INVALID_FILE_ATTRIBUTES has all bits set, so without the first test a missing path would pass
  // as a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace platform
