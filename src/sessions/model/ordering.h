// What every view of a store snapshot shares: the options of a view, the
// listing order, staleness and folders as shown. Each view is a pure
// function of a snapshot and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ticks.h"
#include "sessions/model/snapshot.h"

namespace sessions {

// How old a session may get before it counts as stale, by default.
inline constexpr std::int64_t kDefaultStaleSeconds = 6 * 3600;

struct ViewOptions {
  platform::Ticks now = 0;
  std::int64_t staleAfterSeconds = kDefaultStaleSeconds;
  std::size_t width = 0;  // columns a line may take; 0: no limit
  bool color = false;     // state colours and dimmed stale lines
  std::string home;       // shown as "~" at the start of folders; empty: none
  // The session line shown in reverse video, by its place in the listing
  // order: the live view's selection.
  std::optional<std::size_t> highlight;
  // Rows show a session's pending permission request (its tool and
  // summary) in place of its detail: the live view's.
  bool requests = false;
};

// The rank of a state in the listing: 0 "attention", 1 "working", 2
// "done", 3 any other state, 4 a missing state.
int StateRank(const std::optional<std::string>& state);

// True for a session whose host process is known to have ended: it shows
// as "gone" whatever its stored state.
inline bool IsGone(const Session& session) { return session.alive == false; }

// The state a session is shown in: "gone" for a gone session, else the
// stored state.
inline std::optional<std::string> ShownState(const Session& session) {
  if (IsGone(session)) return std::string("gone");
  return session.state;
}

// The sessions in listing order: "attention", "working", "done", the gone
// sessions, then any other state (a missing state last); "attention" with
// the one that has waited longest first, every other group most recent
// first; then by file name, local sessions before those of hosts. An
// unreadable time comes after every readable one.
// With `first`, only the first that many, without ordering the rest.
std::vector<const Session*> Ordered(const StoreSnapshot& snapshot,
                                    std::size_t first = static_cast<std::size_t>(-1));

// Older than the stale limit by updatedUtc; false when that is unreadable
// and for a gone session, which is gone rather than stale.
bool IsStale(const Session& session, const ViewOptions& options);

// The folder as shown: the home folder at its start becomes "~".
std::string ShownFolder(std::string_view folder, std::string_view home);

// The home folder that a session's folder is shown against: its machine's
// for a session of another host, options.home for a local one.
std::string_view SessionHome(const Session& session, const ViewOptions& options);

// The host column's text: the ssh destination, "local" for the local store.
std::string HostName(const Session& session);

// A text from the store as a terminal may show it; empty when missing.
std::string Shown(const std::optional<std::string>& text);

}  // namespace sessions
