// The lines that tell of other machines' state: a host's status in a
// listing, and a watch's news of the hosts whose state changed.
#pragma once

#include <string>

#include "sessions/model/snapshot.h"

namespace sessions {

// The remote's status line text for listings: "box2: unreachable (why)",
// "box2: reached, but no reader there (why)", or "box2: reconnecting (why)"
// for a watch's dropped stream.
std::string UnreachableLine(const RemoteStatus& status);

// The lines (each with LF) for a watch printing lines about the hosts
// whose state changed from `before` to `after`: its UnreachableLine for
// one that failed, "box2: connected" for
// one that answers again. A host that `before` did not know yet is no news.
std::string HostChangeLines(const StoreSnapshot& before, const StoreSnapshot& after);

// The same changes as JSON lines for a watch printing JSON, one object on
// one line each: {"remote":"box2","hostState":"connected"} for a host that
// answers again, and for one that failed {"remote":"box2","hostState":S,
// "error":"why"}, S being "reconnecting" (its stream dropped; its
// sessions shown are those it last listed), "noReader" or "unreachable".
std::string HostChangeJson(const StoreSnapshot& before, const StoreSnapshot& after);

}  // namespace sessions
