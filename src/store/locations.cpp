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

const IndicatorContract::Paths& IndicatorContract::Computed() {
  if (!paths_) {
    const char separator = system_.Separator();
    const std::string store = JoinPath(JoinPath(system_.ProfileFolder(), ".lanternfly", separator),
                                       "indicators", separator);
    paths_ = Paths{JoinPath(store, "sessions", separator), JoinPath(store, "usage.json", separator),
                   JoinPath(store, "statusline-run.json", separator),
                   JoinPath(store, "context", separator)};
  }
  return *paths_;
}

std::string SafeFileName(std::string_view sessionId) {
  std::string name(sessionId);
  for (char& c : name) {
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

}  // namespace store
