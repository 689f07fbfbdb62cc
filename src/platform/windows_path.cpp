/*
 * Rewrites path text by its form alone, without asking the file system whether anything exists.
 * AbsolutePath has to run before ExtendedLengthPath, because the latter hands a relative path back
 * unchanged. Both accept either slash, and leave alone the forms they cannot complete.
 */
#include "platform/windows_path.h"

namespace platform {

namespace {

bool IsSlash(char c) { return c == '\\' || c == '/'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string WithBackslashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// The length of the root of an absolute path: "X:" of "X:\a", "\\s\h" of
// "\\s\h\a", "\\?\X:" of "\\?\X:\a" and "\\?\UNC\s\h" of
// "\\?\UNC\s\h\a". Zero when the path has none of these forms.
std::size_t RootLength(std::string_view folder) {
  std::size_t at = 0;
  bool share = false;
  if (folder.size() >= 4 && IsSlash(folder[0]) && IsSlash(folder[1]) &&
      (folder[2] == '?' || folder[2] == '.') && IsSlash(folder[3])) {
    at = 4;
    if (folder.size() >= 8 && folder.substr(4, 3) == "UNC" && IsSlash(folder[7])) {
      at = 8;
      share = true;
    }
  } else if (folder.size() >= 2 && IsSlash(folder[0]) && IsSlash(folder[1])) {
    at = 2;
    share = true;
  }
  if (!share) {
    // The drive letter is looked for after any prefix: "C:\a" gives 2 and "\\?\C:\a" gives 6.
    return folder.size() >= at + 2 && IsLetter(folder[at]) && folder[at + 1] == ':' ? at + 2 : 0;
  }
  // For "\\s\h\a" the search starts at 2, finds the slash after the server at 3 and the one after
  // the share at 5, so the root is the first 5 characters.
  const auto server = folder.find_first_of("\\/", at);
  if (server == std::string_view::npos) return folder.size();
  const auto end = folder.find_first_of("\\/", server + 1);
  return end == std::string_view::npos ? folder.size() : end;
}

bool IsAbsolute(std::string_view path) {
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSlash(path[2])) return true;
  return path.size() >= 2 && IsSlash(path[0]) && IsSlash(path[1]);
}

}  // namespace

std::string AbsolutePath(std::string_view path, std::string_view currentFolder) {
  if (path.empty() || IsAbsolute(path)) return std::string(path);
  // "X:a" is relative to the current folder of drive X, which currentFolder need not be on.
  if (path.size() >= 2 && IsLetter(path[0]) && path[1] == ':') return std::string(path);
  std::string out;
  if (IsSlash(path[0])) {
    // The root comes without a trailing slash and the path brings its own: "\a" in "C:\w" becomes
    // "C:\a".
    out = std::string(currentFolder.substr(0, RootLength(currentFolder)));
  } else {
    out = std::string(currentFolder);
    if (!out.empty() && !IsSlash(out.back())) out += '\\';
  }
  out += WithBackslashes(path);
  return out;
}

std::string ExtendedLengthPath(std::string_view path) {
  if (path.size() >= 4 && IsSlash(path[0]) && IsSlash(path[1]) &&
      (path[2] == '?' || path[2] == '.') && IsSlash(path[3])) {
    return std::string(path);
  }
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSlash(path[2])) {
    return "\\\\?\\" + WithBackslashes(path);
  }
  // The device forms have returned by now; otherwise "\\.\x" would pass this test as a server
  // named ".".
  if (path.size() >= 3 && IsSlash(path[0]) && IsSlash(path[1]) && !IsSlash(path[2])) {
    return "\\\\?\\UNC\\" + WithBackslashes(path.substr(2));
  }
  return std::string(path);
}

}  // namespace platform
