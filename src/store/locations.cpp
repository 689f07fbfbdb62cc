/*
 * Builds and takes apart the store's path texts; only TryDelete touches a file. IndicatorContract
 * derives the store folder from the profile folder on first use, and StorePathsIn hangs every
 * other place on it. TemporaryPath and TemporaryTarget are a pair, so a change to the temporary
 * name's form must be made in both.
 */
#include "store/locations.h"

namespace store {

std::string JoinPath(std::string_view first, std::string_view second, char separator) {
  std::string path(first);
  if (second.empty()) return path;
  if (!path.empty() && path.back() != '\\' && path.back() != '/') {
    path += separator;
  }
  path += second;
  return path;
}

StorePaths StorePathsIn(std::string_view folder, char separator) {
  return StorePaths{std::string(folder),
                    JoinPath(folder, kSessionsName, separator),
                    JoinPath(folder, kUsageName, separator),
                    JoinPath(folder, kRunRecordName, separator),
                    JoinPath(folder, kContextName, separator),
                    JoinPath(folder, kLockName, separator)};
}

const StorePaths& IndicatorContract::Computed() {
  // Assigned only once everything is computed: if a step throws, paths_ stays empty and the next
  // read tries again.
  if (!paths_) {
    const char separator = system_.Separator();
    const std::string store = JoinPath(JoinPath(system_.ProfileFolder(), ".lanternfly", separator),
                                       "indicators", separator);
    paths_ = StorePathsIn(store, separator);
  }
  return *paths_;
}

std::string SafeFileName(std::string_view sessionId) {
  std::string name(sessionId);
  for (char& c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass for controls below
    // 0x20.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || c == '"' || c == '<' || c == '>' || c == '|' || c == ':' || c == '*' ||
        c == '?' || c == '\\' || c == '/') {
      c = '_';
    }
  }
  return name;
}

void TryDelete(platform::System& system, const std::string& path) noexcept {
  try {
    system.RemoveFile(path);
  } catch (...) {
    // A missing, locked or undeletable file is left as it is.
  }
}

std::string FolderOf(std::string_view path) {
  const auto last = path.find_last_of("\\/");
  if (last == std::string_view::npos) return {};
  return std::string(path.substr(0, last));
}

std::string TemporaryPath(const std::string& target, std::uint32_t processId) {
  return target + "." + std::to_string(processId) + ".tmp";
}

std::optional<std::string_view> TemporaryTarget(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  constexpr std::string_view kTarget = ".json";
  if (name.size() <= kEnd.size() || name.substr(name.size() - kEnd.size()) != kEnd) {
    return std::nullopt;
  }
  name.remove_suffix(kEnd.size());
  // The process id: decimal digits, at most those of a 32-bit number.
  std::size_t digits = 0;
  while (digits < name.size() && name[name.size() - 1 - digits] >= '0' &&
         name[name.size() - 1 - digits] <= '9') {
    ++digits;
  }
  // The length test comes before the index, which would wrap around on a name of digits alone. In
  // "a.json.4711" four digits are counted and index 11 - 1 - 4 = 6 holds the dot.
  if (digits == 0 || digits > 10 || digits == name.size() ||
      name[name.size() - 1 - digits] != '.') {
    return std::nullopt;
  }
  name.remove_suffix(digits + 1);
  if (name.size() <= kTarget.size() || name.substr(name.size() - kTarget.size()) != kTarget) {
    return std::nullopt;
  }
  // Still a view into the caller's text, so it must not outlive it.
  return name;
}

}  // namespace store
