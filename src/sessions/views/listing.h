// The listing of a store snapshot and the full-screen frame built on it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "sessions/model/ordering.h"
#include "sessions/model/snapshot.h"

namespace sessions {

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

}  // namespace sessions
