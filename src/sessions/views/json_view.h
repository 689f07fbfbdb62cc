// The JSON view of a store snapshot, for scripts.
#pragma once

#include <string>

#include "sessions/model/ordering.h"
#include "sessions/model/snapshot.h"
#include "sessions/sources/requests.h"

namespace sessions {

// The JSON object for scripts, indented, with a final LF. Each session has
// "remote" (its host, null for the local store); then come the reader's
// "home" and, when hosts were asked, "remotes": one object per host with
// "remote", "ok" and, for a host that could not be asked, "error".
// A local session with a pending request among `requests` has, after
// every other member, "request": its "id", "tool", "summary" and
// "ageSeconds" (the oldest pending one when there are more).
std::string JsonView(const StoreSnapshot& snapshot, const ViewOptions& options,
                     const std::vector<PendingRequest>& requests = {});

}  // namespace sessions
