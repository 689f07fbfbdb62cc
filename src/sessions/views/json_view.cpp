/*
 * Writes a snapshot as one JSON object through a single JsonOut, with the top-level members in a
 * fixed order: Ordered sets the order of the sessions, RequestOf finds the request for each, and
 * WriteSessionJson writes the session itself.
 */
#include "sessions/views/json_view.h"

#include <algorithm>
#include <cstdint>

#include "sessions/model/changes.h"
#include "sessions/model/json_out.h"

namespace sessions {

namespace {

// The request a session shows: for a session of another host, the one its
// reader listed; for a local one, its oldest pending request. Nullopt when
// none.
std::optional<SessionRequest> RequestOf(const Session& session,
                                        const std::vector<PendingRequest>& requests) {
  // `requests` is not consulted here, even if it holds an equal session id.
  if (session.remote) return session.request;
  // Requests are looked up by session id, so without one there is no match; this also keeps the
  // dereference below valid.
  if (!session.sessionId) return std::nullopt;
  return OldestRequest(requests, *session.sessionId);
}

}  // namespace

std::string JsonView(const StoreSnapshot& snapshot, const ViewOptions& options,
                     const std::vector<PendingRequest>& requests) {
  JsonOut json(true);
  json.BeginObject();
  json.Name("store");
  json.Text(snapshot.store);
  json.Name("sessions");
  json.BeginArray();
  for (const Session* session : Ordered(snapshot)) {
    WriteSessionJson(json, *session, options, RequestOf(*session, requests));
  }
  json.EndArray();
  json.Name("unreadable");
  json.BeginArray();
  for (const std::string& file : snapshot.unreadable) json.Text(file);
  json.EndArray();
  json.Name("usage");
  json.OptionalCopy(snapshot.usage);
  json.Name("statusLine");
  json.OptionalCopy(snapshot.statusLine);
  json.Name("home");
  json.Text(options.home);
  // An empty list still gives "remotes": [], which differs from the member being absent.
  if (snapshot.withHosts) {
    json.Name("remotes");
    json.BeginArray();
    for (const RemoteStatus& status : snapshot.remotes) {
      json.BeginObject();
      json.Name("remote");
      json.Text(status.remote);
      json.Name("ok");
      json.Bool(status.ok);
      // "noReader" appears only inside a failed host's object and only as true, so scripts must
      // read its absence as false.
      if (!status.ok) {
        json.Name("error");
        json.Text(status.error);
        if (status.noReader) {
          json.Name("noReader");
          json.Bool(true);
        }
      }
      json.EndObject();
    }
    json.EndArray();
  }
  json.EndObject();
  return json.Result() + "\n";
}

}  // namespace sessions
