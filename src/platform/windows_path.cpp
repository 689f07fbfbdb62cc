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

}  // namespace

std::string ExtendedLengthPath(std::string_view path) {
  if (path.size() >= 4 && IsSlash(path[0]) && IsSlash(path[1]) &&
      (path[2] == '?' || path[2] == '.') && IsSlash(path[3])) {
    return std::string(path);
  }
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == ':' && IsSlash(path[2])) {
    return "\\\\?\\" + WithBackslashes(path);
  }
  if (path.size() >= 3 && IsSlash(path[0]) && IsSlash(path[1]) && !IsSlash(path[2])) {
    return "\\\\?\\UNC\\" + WithBackslashes(path.substr(2));
  }
  return std::string(path);
}

}  // namespace platform
