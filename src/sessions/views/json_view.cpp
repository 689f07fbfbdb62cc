#include "sessions/views/json_view.h"

#include <algorithm>
#include <cstdint>

#include "sessions/model/durations.h"
#include "sessions/model/json_out.h"

namespace sessions {

namespace {

constexpr std::int64_t kTicksPerSecond = 10000000;

// The request a session shows: for a session of another host, the one its
// reader listed; for a local one, its oldest pending request. Nullopt when
// none.
std::optional<SessionRequest> RequestOf(const Session& session,
                                        const std::vector<PendingRequest>& requests) {
  if (session.remote) return session.request;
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
    json.BeginObject();
    json.Name("file");
    json.Text(session->file);
    json.Name("sessionId");
    json.OptionalText(session->sessionId);
    json.Name("state");
    json.OptionalText(session->state);
    json.Name("cwd");
    json.OptionalText(session->cwd);
    json.Name("transcriptPath");
    json.OptionalText(session->transcriptPath);
    json.Name("event");
    json.OptionalText(session->event);
    json.Name("detail");
    json.OptionalText(session->detail);
    json.Name("updatedUtc");
    json.OptionalText(session->updatedUtc);
    json.Name("ageSeconds");
    if (const auto age = AgeSeconds(*session, options.now)) {
      json.Integer(*age);
    } else {
      json.Null();
    }
    json.Name("stale");
    json.Bool(IsStale(*session, options));
    json.Name("host");
    json.OptionalText(session->host);
    json.Name("alive");
    json.OptionalBool(session->alive);
    json.Name("title");
    json.OptionalText(session->title);
    json.Name("tmuxPane");
    json.OptionalText(session->tmuxPane);
    json.Name("remote");
    json.OptionalText(session->remote);
    json.Name("extra");
    json.BeginObject();
    for (const auto& [name, value] : session->extra) {
      json.Name(name);
      const auto document = input::Document::Parse(platform::ByteBuffer(value));
      json.Copy(document, document.Root());
    }
    json.EndObject();
    if (const auto request = RequestOf(*session, requests)) {
      json.Name("request");
      json.BeginObject();
      json.Name("id");
      json.Text(request->id);
      json.Name("tool");
      json.Text(request->tool);
      json.Name("summary");
      json.Text(request->summary);
      json.Name("ageSeconds");
      json.Integer(std::max<std::int64_t>(0, (options.now - request->created) / kTicksPerSecond));
      json.EndObject();
    }
    json.EndObject();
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
  if (snapshot.withHosts) {
    json.Name("remotes");
    json.BeginArray();
    for (const RemoteStatus& status : snapshot.remotes) {
      json.BeginObject();
      json.Name("remote");
      json.Text(status.remote);
      json.Name("ok");
      json.Bool(status.ok);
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
