#include "platform/change_notes.h"

#include <utility>

namespace platform {

void ChangeNotes::Note(const std::string& folder, std::string_view name) noexcept {
  if (lost_) return;
  try {
    std::string key = folder;
    key += '\0';
    key += name;
    if (!seen_.insert(std::move(key)).second) return;
    if (entries_.size() == kMostNotedEntries) {
      Lose();
      return;
    }
    entries_.push_back({folder, std::string(name)});
  } catch (...) {
    Lose();
  }
}

void ChangeNotes::Lose() noexcept {
  lost_ = true;
  entries_.clear();
  seen_.clear();
}

void ChangeNotes::TakeInto(WatchWake& wake) noexcept {
  wake.named = !lost_;
  wake.changed = std::move(entries_);
  entries_.clear();
  seen_.clear();
  lost_ = false;
}

}  // namespace platform
