// The JSON view of a store snapshot, for scripts.
#pragma once

#include <string>

#include "sessions/store_snapshot.h"
#include "sessions/views.h"

namespace sessions {

// The JSON object for scripts, indented, with a final LF.
std::string JsonView(const StoreSnapshot& snapshot, const ViewOptions& options);

}  // namespace sessions
