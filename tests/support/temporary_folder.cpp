/*
 * Ties a temporary folder's life to one owning object, with an empty path meaning that nothing is
 * owned.
 */
#include "support/temporary_folder.h"

#include <utility>

namespace testing_support {

TemporaryFolder::TemporaryFolder(std::string_view prefix) : path_(MakeTemporaryFolder(prefix)) {}

TemporaryFolder::TemporaryFolder(TemporaryFolder&& other) noexcept
    : path_(std::exchange(other.path_, {})) {}

TemporaryFolder& TemporaryFolder::operator=(TemporaryFolder&& other) noexcept {
  if (this != &other) {
    if (!path_.empty()) RemoveTree(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

TemporaryFolder::~TemporaryFolder() {
  if (!path_.empty()) RemoveTree(path_);
}

}  // namespace testing_support
