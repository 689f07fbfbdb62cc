// The views of a store snapshot: listing, summary, JSON and changes. Each
// is a pure function of a snapshot and the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reader_system.h"
#include "platform/ticks.h"
#include "sessions/store_snapshot.h"

namespace sessions {

// How old a session may get before it counts as stale, by default.
inline constexpr std::int64_t kDefaultStaleSeconds = 6 * 3600;

struct ViewOptions {
  platform::Ticks now = 0;
  std::int64_t staleAfterSeconds = kDefaultStaleSeconds;
  std::size_t width = 0;  // columns a line may take; 0: no limit
  bool color = false;     // state colours and dimmed stale lines
  std::string home;       // shown as "~" at the start of folders; empty: none
};

// The sessions in listing order: "attention", "working", "done", then any
// other state (a missing state last), each group most recent first, then
// by file name.
std::vector<const Session*> Ordered(const StoreSnapshot& snapshot);

// Whole seconds from updatedUtc to `now` (rounded down, negative for a
// future time), or nullopt when updatedUtc cannot be read.
std::optional<std::int64_t> AgeSeconds(const Session& session, platform::Ticks now);

// "12s", "4m", "3h", "2d", with a minus sign for a future time; "?" when
// unknown.
std::string AgeText(std::optional<std::int64_t> seconds);

// A duration in its largest whole units: "90s" is "1m30s", "6h" is "6h".
std::string DurationText(std::int64_t seconds);

// Reads "90s", "30m", "6h", "2d" or a sequence of them ("1h30m"); nullopt
// for anything else, for zero and for more than 100 years.
std::optional<std::int64_t> ParseDuration(std::string_view text);

// Older than the stale limit by updatedUtc; false when that is unreadable.
bool IsStale(const Session& session, const ViewOptions& options);

// The folder as shown: the home folder at its start becomes "~".
std::string ShownFolder(std::string_view folder, std::string_view home);

// The lines of the listing (without line ends): one per session, then the
// stale count, the usage snapshot and the unreadable files; one line that
// says how to register the hook when there are no sessions. Every text from
// the store passes ForTerminal, and no line is wider than options.width.
std::vector<std::string> ListingLines(const StoreSnapshot& snapshot, const ViewOptions& options);

// The listing as printed: its lines, each ending in LF.
std::string ListingView(const StoreSnapshot& snapshot, const ViewOptions& options);

// The full-screen frame of the watch: a title line, then as many listing
// lines as fit in `rows`, the last one saying how many more there are.
std::vector<std::string> ScreenLines(const StoreSnapshot& snapshot, const ViewOptions& options,
                                     std::size_t rows);

// The error message for a summary template with an unknown placeholder,
// or nullopt when every "{name}" in it is known.
std::optional<std::string> CheckTemplate(std::string_view format);

// The summary line with its LF, or nothing at all when there are no
// sessions. Without a template: the non-zero counts, as in
// "1 attention, 2 working, 1 stale". A template takes {attention},
// {working}, {done}, {other}, {stale} and {total}. Stale sessions count
// only as stale.
std::string SummaryView(const StoreSnapshot& snapshot, const ViewOptions& options,
                        const std::optional<std::string>& format);

// The JSON object for scripts, indented, with a final LF.
std::string JsonView(const StoreSnapshot& snapshot, const ViewOptions& options);

// A session file that appeared, changed or went away between two
// snapshots.
struct Change {
  std::string file;
  std::optional<Session> previous;  // nullopt: it appeared
  std::optional<Session> current;   // nullopt: it went away
  // True when the state differs, the file appearing or going away included.
  bool StateChanged() const;
};

// The changes from `before` to `after`, by file name.
std::vector<Change> Changes(const StoreSnapshot& before, const StoreSnapshot& after);

// One line (with LF) describing a change, for a watch whose output is no
// terminal.
std::string ChangeLine(const Change& change, const ViewOptions& options);

// One compact JSON object (with LF) describing a change.
std::string ChangeJson(const Change& change);

// The environment variables that give a change to an --on-change command.
std::vector<platform::EnvironmentEntry> ChangeEnvironment(const Change& change);

}  // namespace sessions
