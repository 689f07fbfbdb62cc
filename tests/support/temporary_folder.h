// Temporary folders of the tests, removed with all they hold when done.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

// Makes a new empty folder below the system's temporary folder, named
// `prefix`, a dash and a unique ending, and returns its path. Throws
// std::system_error with the reason when it cannot.
std::string MakeTemporaryFolder(std::string_view prefix);

// The name by which std::filesystem makes and opens what is below `path`
// whatever its length: on Windows the extended form of its absolute path.
std::filesystem::path TreePath(const std::string& path);

// Removes `path` and everything below it. Folders and files first get back
// every permission of their owner that a test may have taken away; links
// are left as they are, so nothing outside the tree changes. Never throws:
// what cannot be removed stays.
void RemoveTree(const std::string& path) noexcept;

// A new temporary folder (MakeTemporaryFolder), removed with everything in
// it (RemoveTree) when this goes, so also when a failed assertion ends a
// test early. Test processes run side by side: each folder is unique.
class TemporaryFolder {
 public:
  explicit TemporaryFolder(std::string_view prefix = "lanternfly-test");
  TemporaryFolder(TemporaryFolder&& other) noexcept;
  // Removes this folder, then takes over the other's.
  TemporaryFolder& operator=(TemporaryFolder&& other) noexcept;
  ~TemporaryFolder();

  const std::string& Path() const { return path_; }

 private:
  std::string path_;  // empty once moved from
};

}  // namespace testing_support
