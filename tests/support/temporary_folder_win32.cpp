#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <filesystem>
#include <random>
#include <system_error>

#include "support/temporary_folder.h"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Removes the file or folder at `path`, an extended path, with everything
// below it. A link goes as itself, without what it names.
void RemoveEntry(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~DWORD{FILE_ATTRIBUTE_READONLY});
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    DeleteFileW(path.c_str());
    return;
  }
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") RemoveEntry(path + L"\\" + name);
      } while (FindNextFileW(find, &found));
      FindClose(find);
    }
  }
  RemoveDirectoryW(path.c_str());
}

}  // namespace

// Windows has no mkdtemp: a folder of a random name is made exclusively,
// and another name is tried while the name is taken.
std::string MakeTemporaryFolder(std::string_view prefix) {
  const fs::path base = fs::temp_directory_path();
  std::random_device random;
  constexpr char kLetters[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (int attempt = 0;; ++attempt) {
    std::string name = std::string(prefix) + "-";
    for (int i = 0; i < 8; ++i) name += kLetters[random() % (sizeof kLetters - 1)];
    const fs::path path = base / name;
    if (CreateDirectoryW(path.c_str(), nullptr)) return path.string();
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS || attempt == 100) {
      throw std::system_error(static_cast<int>(error), std::system_category(),
                              "CreateDirectoryW " + path.string());
    }
  }
}

// Only the extended form reaches past 260 characters. It takes no relative
// path, and no "/" or "." in place of "\".
fs::path TreePath(const std::string& path) {
  std::error_code error;
  const fs::path absolute = fs::absolute(path, error);
  if (error) return path;
  const std::wstring text = absolute.lexically_normal().make_preferred().wstring();
  if (text.rfind(L"\\\\", 0) == 0) return text;  // already extended, or a share
  return L"\\\\?\\" + text;
}

// std::filesystem here neither lists nor removes past 260 characters, even
// in the extended form: the tree is taken apart with the system's calls.
void RemoveTree(const std::string& path) noexcept {
  try {
    RemoveEntry(TreePath(path).wstring());
  } catch (...) {
    // What cannot be removed stays.
  }
}

}  // namespace testing_support
