/*
 * Compares the remotes of two snapshots and turns each change of state into one line, as terminal
 * text or as a JSON object. Both forms take their hosts from ChangedHosts, so they report the same
 * hosts in the order of the newer snapshot. The hosts come as pointers into that snapshot, which
 * must outlive their use.
 */
#include "sessions/sources/host_lines.h"

#include <vector>

#include "sessions/model/json_out.h"
#include "sessions/model/text.h"

namespace sessions {

namespace {

// The hosts of `after` whose state changed since `before`: lost, failing
// for another reason, or answering again. A host that `before` did not
// know yet is no news.
std::vector<const RemoteStatus*> ChangedHosts(const StoreSnapshot& before,
                                              const StoreSnapshot& after) {
  std::vector<const RemoteStatus*> changed;
  for (const RemoteStatus& now : after.remotes) {
    for (const RemoteStatus& was : before.remotes) {
      if (was.remote != now.remote) continue;
      // A failing host is compared in full only with an earlier failure: "timeout" twice with the
      // same flags gives no line, "timeout" then "refused" gives one. A host that answers is news
      // only after a failure.
      if ((!now.ok && (was.ok || was.error != now.error || was.reconnecting != now.reconnecting ||
                       was.noReader != now.noReader)) ||
          (now.ok && !was.ok)) {
        changed.push_back(&now);
      }
    }
  }
  return changed;
}

}  // namespace

std::string UnreachableLine(const RemoteStatus& status) {
  const char* what = ": unreachable (";
  // The reconnecting flag wins when noReader is set too, the same precedence as in HostChangeJson.
  if (status.reconnecting) {
    what = ": reconnecting (";
  } else if (status.noReader) {
    what = ": reached, but no reader there (";
  }
  return ForTerminal(status.remote) + what + ForTerminal(status.error) + ")";
}

std::string HostChangeLines(const StoreSnapshot& before, const StoreSnapshot& after) {
  std::string lines;
  for (const RemoteStatus* now : ChangedHosts(before, after)) {
    lines += now->ok ? ForTerminal(now->remote) + ": connected\n" : UnreachableLine(*now) + "\n";
  }
  return lines;
}

std::string HostChangeJson(const StoreSnapshot& before, const StoreSnapshot& after) {
  std::string lines;
  for (const RemoteStatus* now : ChangedHosts(before, after)) {
    JsonOut json(false);
    json.BeginObject();
    json.Name("remote");
    json.Text(now->remote);
    json.Name("hostState");
    if (now->ok) {
      json.Text("connected");
    } else {
      json.Text(now->reconnecting ? "reconnecting" : now->noReader ? "noReader" : "unreachable");
      json.Name("error");
      json.Text(now->error);
    }
    json.EndObject();
    lines += json.Result() + "\n";
  }
  return lines;
}

}  // namespace sessions
