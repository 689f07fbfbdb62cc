// The entries a folder watch has seen change, gathered between two wakes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/reader_system.h"

namespace platform {

// Gathers the changed entries that one Changed wake reports. Past
// kMostNotedEntries distinct entries it stops naming them and says that
// everything must be read again. Never fails: without memory it says so
// too.
class ChangeNotes {
 public:
  static constexpr std::size_t kMostNotedEntries = 4096;

  // Notes a change of the entry `name` of the watched folder `folder`.
  void Note(const std::string& folder, std::string_view name) noexcept;
  // Notes that what changed cannot be told.
  void Lose() noexcept;
  // Hands what was noted to `wake` (its `changed` and `named`) and starts
  // again.
  void TakeInto(WatchWake& wake) noexcept;

 private:
  std::vector<ChangedEntry> entries_;
  std::unordered_set<std::string> seen_;  // folder, NUL, name
  bool lost_ = false;
};

}  // namespace platform
