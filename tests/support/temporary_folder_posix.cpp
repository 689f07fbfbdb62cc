#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "support/temporary_folder.h"

namespace testing_support {

namespace fs = std::filesystem;

std::string MakeTemporaryFolder(std::string_view prefix) {
  std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  return pattern;
}

fs::path TreePath(const std::string& path) { return path; }

void RemoveTree(const std::string& path) noexcept {
  std::error_code ignored;
  const auto allowOwner = [&ignored](const fs::path& entry) {
    fs::permissions(entry, fs::perms::owner_all, fs::perm_options::add, ignored);
  };
  // Each folder is opened only after it was visited here, so a folder that
  // a test closed is opened again before its entries are listed.
  if (!fs::is_symlink(fs::symlink_status(path, ignored))) allowOwner(path);
  for (auto it = fs::recursive_directory_iterator(path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (!it->is_symlink(ignored)) allowOwner(it->path());
  }
  fs::remove_all(path, ignored);
}

}  // namespace testing_support
