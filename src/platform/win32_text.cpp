/*
 * Converts text between UTF-8 and UTF-16, measuring first and converting second, and uses that to
 * turn a UTF-8 path into the wide string passed to Windows file calls.
 */
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include "platform/win32_text.h"

#include <windows.h>

#include "platform/windows_path.h"

namespace platform {

std::wstring Wide(std::string_view text) {
  // The API treats a length of zero as an error, so empty text returns here.
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

std::string Narrow(std::wstring_view text) {
  if (text.empty()) return {};
  // The explicit length keeps a terminator out of the count: L"é" gives 2.
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

namespace {

std::string CurrentFolder() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  if (size == 0) return {};
  std::wstring folder(size, L'\0');
  size = GetCurrentDirectoryW(size, folder.data());
  // The first call counts the terminator, the second does not: for C:\ab, 6 then 5.
  folder.resize(size);
  return Narrow(folder);
}

}  // namespace

std::wstring CallPath(const std::string& path) {
  return Wide(ExtendedLengthPath(AbsolutePath(path, CurrentFolder())));
}

}  // namespace platform
