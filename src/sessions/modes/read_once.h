// The store read once, with the answers of the hosts, for the modes that
// look at it one time: the listing, prune and focus.
#pragma once

#include <optional>

#include "sessions/model/ordering.h"
#include "sessions/model/snapshot.h"
#include "sessions/modes/mode_context.h"

namespace sessions {

// Asks the hosts, reads the store while they answer, then sets `view.now`
// to the clock after the files were read and merges the answers. Returns
// the snapshot, or nullopt after one line on standard error when the store
// cannot be read. Never throws for a store that cannot be read.
std::optional<StoreSnapshot> ReadOnce(const ModeContext& context, ViewOptions& view);

}  // namespace sessions
