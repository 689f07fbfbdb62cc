#include "sessions/model/changes.h"

#include <algorithm>
#include <map>

#include "sessions/model/durations.h"
#include "sessions/model/json_out.h"
#include "sessions/model/text.h"

namespace sessions {

bool Change::StateChanged() const {
  if (!previous || !current) return true;
  return ShownState(*previous) != ShownState(*current);
}

namespace {

// The session as its file stands. A context newer than the session file
// belongs to a run that has written its context and not yet its session
// file (the hook writes them in that order): until that file comes, the
// session keeps what it had from its earlier context, so the prompt's
// title and host arrive with the prompt's state, in one change. nullopt
// when the session's context is not ahead of its file.
std::optional<Session> HeldToItsFile(const Session& current, const Session& previous) {
  if (!current.contextUpdated || !current.updated || *current.contextUpdated <= *current.updated) {
    return std::nullopt;
  }
  Session held = current;
  held.context = previous.context;
  held.host = previous.host;
  held.title = previous.title;
  held.tmuxPane = previous.tmuxPane;
  held.contextUpdated = previous.contextUpdated;
  held.alive = previous.alive;
  return held;
}

}  // namespace

std::vector<Change> Changes(const StoreSnapshot& before, const StoreSnapshot& after) {
  // Sessions are told apart by their host and file name.
  using Key = std::pair<std::string_view, std::string_view>;
  const auto key = [](const Session& session) {
    return Key(session.remote ? std::string_view(*session.remote) : std::string_view(),
               session.file);
  };
  std::map<Key, const Session*> old;
  for (const Session& session : before.sessions) old[key(session)] = &session;
  std::map<Key, const Session*> now;
  for (const Session& session : after.sessions) now[key(session)] = &session;
  std::vector<Change> changes;
  // Both maps are ordered by file name; merge them.
  auto a = old.begin();
  auto b = now.begin();
  while (a != old.end() || b != now.end()) {
    if (b == now.end() || (a != old.end() && a->first < b->first)) {
      Change change{std::string(a->first.second), *a->second, std::nullopt};
      // A local file that is still listed but cannot be read any more has
      // not ended its session.
      change.unreadable =
          !a->second->remote && std::find(after.unreadable.begin(), after.unreadable.end(),
                                          change.file) != after.unreadable.end();
      changes.push_back(std::move(change));
      ++a;
    } else if (a == old.end() || b->first < a->first) {
      changes.push_back({std::string(b->first.second), std::nullopt, *b->second});
      ++b;
    } else {
      std::optional<Session> held = HeldToItsFile(*b->second, *a->second);
      const Session& current = held ? *held : *b->second;
      if (!(*a->second == current)) {
        changes.push_back({std::string(a->first.second), *a->second, current});
      }
      ++a;
      ++b;
    }
  }
  return changes;
}

std::string ChangeLine(const Change& change, const ViewOptions& options) {
  const Session& shown = change.current ? *change.current : *change.previous;
  std::string line = shown.remote ? ForTerminal(*shown.remote) + ": " : "";
  if (change.current) {
    line += Shown(ShownState(*change.current).value_or("?"));
  } else {
    line += change.unreadable ? "unreadable" : "ended";
  }
  line += "  " + (shown.sessionId ? Shown(shown.sessionId) : ForTerminal(shown.file));
  if (shown.cwd) line += "  " + ForTerminal(ShownFolder(*shown.cwd, SessionHome(shown, options)));
  if (change.current && change.current->detail && !change.current->detail->empty()) {
    line += "  " + Shown(change.current->detail);
  }
  if (!change.previous) {
    line += "  (new)";
  } else if (change.StateChanged()) {
    line += "  (was " + Shown(ShownState(*change.previous).value_or("?")) + ")";
  }
  return line + "\n";
}

void WriteSessionJson(JsonOut& json, const Session& session, const ViewOptions& options,
                      const std::optional<SessionRequest>& request) {
  constexpr std::int64_t kTicksPerSecond = 10000000;
  json.BeginObject();
  json.Name("file");
  json.Text(session.file);
  json.Name("sessionId");
  json.OptionalText(session.sessionId);
  json.Name("state");
  json.OptionalText(session.state);
  json.Name("cwd");
  json.OptionalText(session.cwd);
  json.Name("transcriptPath");
  json.OptionalText(session.transcriptPath);
  json.Name("event");
  json.OptionalText(session.event);
  json.Name("detail");
  json.OptionalText(session.detail);
  json.Name("updatedUtc");
  json.OptionalText(session.updatedUtc);
  json.Name("ageSeconds");
  if (const auto age = AgeSeconds(session, options.now)) {
    json.Integer(*age);
  } else {
    json.Null();
  }
  json.Name("stale");
  json.Bool(IsStale(session, options));
  json.Name("host");
  json.OptionalText(session.host);
  json.Name("alive");
  json.OptionalBool(session.alive);
  json.Name("title");
  json.OptionalText(session.title);
  json.Name("tmuxPane");
  json.OptionalText(session.tmuxPane);
  json.Name("remote");
  json.OptionalText(session.remote);
  json.Name("extra");
  json.BeginObject();
  for (const auto& [name, value] : session.extra) {
    json.Name(name);
    const auto document = input::Document::Parse(platform::ByteBuffer(value));
    json.Copy(document, document.Root());
  }
  json.EndObject();
  if (request) {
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

std::string ChangeJson(const Change& change, const ViewOptions& options) {
  const Session& shown = change.current ? *change.current : *change.previous;
  const std::optional<std::string> none;
  JsonOut json(false);
  json.BeginObject();
  json.Name("sessionId");
  json.OptionalText(shown.sessionId);
  json.Name("file");
  json.Text(change.file);
  json.Name("previousState");
  json.OptionalText(change.previous ? ShownState(*change.previous) : none);
  json.Name("state");
  json.OptionalText(change.current ? ShownState(*change.current) : none);
  json.Name("event");
  json.OptionalText(change.current ? change.current->event : none);
  json.Name("detail");
  json.OptionalText(change.current ? change.current->detail : none);
  json.Name("cwd");
  json.OptionalText(shown.cwd);
  json.Name("updatedUtc");
  json.OptionalText(change.current ? change.current->updatedUtc : none);
  json.Name("remote");
  json.OptionalText(shown.remote);
  json.Name("host");
  json.OptionalText(shown.host);
  json.Name("alive");
  json.OptionalBool(change.current ? change.current->alive : std::nullopt);
  json.Name("title");
  json.OptionalText(shown.title);
  json.Name("ended");
  json.Bool(change.Ended());
  // The session as the listing shows it, so that a watch of this reader
  // over ssh can take the line as it is.
  json.Name("session");
  if (change.current) {
    WriteSessionJson(json, *change.current, options, change.current->request);
  } else {
    json.Null();
  }
  json.EndObject();
  return json.Result() + "\n";
}

std::vector<platform::EnvironmentEntry> ChangeEnvironment(const Change& change) {
  const Session& shown = change.current ? *change.current : *change.previous;
  const auto value = [](const std::optional<std::string>& text) { return text.value_or(""); };
  const std::optional<std::string> none;
  return {
      {"LANTERNFLY_SESSION_ID", value(shown.sessionId)},
      {"LANTERNFLY_STATE", value(change.current ? ShownState(*change.current) : none)},
      {"LANTERNFLY_PREVIOUS_STATE", value(change.previous ? ShownState(*change.previous) : none)},
      {"LANTERNFLY_EVENT", value(change.current ? change.current->event : none)},
      {"LANTERNFLY_DETAIL", value(change.current ? change.current->detail : none)},
      {"LANTERNFLY_CWD", value(shown.cwd)},
      {"LANTERNFLY_REMOTE", value(shown.remote)},
      {"LANTERNFLY_TITLE", value(shown.title)},
      {"LANTERNFLY_HOST", value(shown.host)},
  };
}

}  // namespace sessions
