// What the watches of every platform share: which changes concern them,
// the keys that end them, the screen's escape strings, waits of any length
// in slices, and the environment of the commands they start.
#pragma once

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/reader_system.h"

namespace platform {

// True for the name of a temporary file, which a writer moves into place
// when it is done: a change of it concerns no reader.
template <typename Char>
bool IsTemporaryName(std::basic_string_view<Char> name) {
  constexpr Char kSuffix[] = {'.', 't', 'm', 'p'};
  const std::basic_string_view<Char> suffix(kSuffix, 4);
  return name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix;
}

// True when a change of the entry `name` in a watched folder concerns the
// watch: in a folder above what is watched (`only` not empty), only the
// entry of that name, compared by `same`; elsewhere any entry but a
// temporary file.
template <typename Char, typename Same>
bool ChangeConcerns(std::basic_string_view<Char> name, std::basic_string_view<Char> only,
                    Same same) {
  return only.empty() ? !IsTemporaryName(name) : same(name, only);
}

// True for the keys that end a full-screen watch: q, Q and Ctrl-C.
constexpr bool IsStopKey(char32_t key) noexcept { return key == 'q' || key == 'Q' || key == 3; }

// What a wait reports for `keys`, bytes that arrived together (not
// empty): Key 'q' when one of them ends the watch, otherwise the first
// with all of them.
WatchWake KeysWake(std::string_view keys);

// The full screen: the alternate screen, the cursor hidden, at the top of
// a cleared screen; and back to the normal screen with the cursor shown.
inline constexpr std::string_view kEnterScreen = "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J";
inline constexpr std::string_view kLeaveScreen = "\x1b[0m\x1b[?25h\x1b[?1049l";

// The longest single wait of the system calls that watches wait in:
// poll(2) takes an int of milliseconds, WaitForMultipleObjects a DWORD
// below INFINITE; a larger number would wrap.
inline constexpr std::chrono::milliseconds kLongestWait{0x7fffffff};

// How long the next part of a wait until `deadline` may be when the system
// call takes at most `longest`: the time left rounded up to a millisecond,
// at most `longest`, and 0 once `now` has reached the deadline.
std::chrono::milliseconds NextSlice(std::chrono::steady_clock::time_point deadline,
                                    std::chrono::steady_clock::time_point now,
                                    std::chrono::milliseconds longest) noexcept;

// A wait of any length, waited in slices that a system call can take.
class SlicedWait {
 public:
  explicit SlicedWait(std::chrono::milliseconds timeout) noexcept
      : deadline_(std::chrono::steady_clock::now() + std::max(timeout, Zero())) {}
  // The next slice to wait, at most `longest`; 0 once the time is up.
  std::chrono::milliseconds Next(std::chrono::milliseconds longest) const noexcept {
    return NextSlice(deadline_, std::chrono::steady_clock::now(), longest);
  }
  // True once the whole time has passed.
  bool Over() const noexcept { return std::chrono::steady_clock::now() >= deadline_; }

 private:
  static constexpr std::chrono::milliseconds Zero() noexcept { return {}; }
  std::chrono::steady_clock::time_point deadline_;
};

// The environment of a started command: each inherited "NAME=value" entry
// whose name no entry of `extra` has (compared by `same`), then those of
// `extra`. A name ends at the first '=' after its first character, so that
// Windows' hidden "=C:=..." entries keep theirs.
template <typename Char, typename Same>
std::vector<std::basic_string<Char>> MergeEnvironment(
    const std::vector<std::basic_string_view<Char>>& inherited,
    const std::vector<std::pair<std::basic_string<Char>, std::basic_string<Char>>>& extra,
    Same same) {
  std::vector<std::basic_string<Char>> merged;
  for (const std::basic_string_view<Char> entry : inherited) {
    const std::basic_string_view<Char> name = entry.substr(0, entry.find(Char('='), 1));
    bool replaced = false;
    for (const auto& item : extra) {
      replaced = replaced || same(std::basic_string_view<Char>(item.first), name);
    }
    if (!replaced) merged.emplace_back(entry);
  }
  for (const auto& [name, value] : extra) {
    std::basic_string<Char> entry = name;
    entry.push_back(Char('='));
    entry += value;
    merged.push_back(std::move(entry));
  }
  return merged;
}

}  // namespace platform
