#include "sessions/sources/remote_answer.h"

#include <algorithm>
#include <charconv>
#include <iterator>
#include <limits>

#include "input/json_reader.h"
#include "input/lookup.h"
#include "platform/failure.h"
#include "sessions/model/json_out.h"
#include "sessions/model/text.h"
#include "sessions/sources/local_store.h"
#include "sessions/sources/requests.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

constexpr const char* kNotTheReader = "answered something that is not the reader's JSON";

// A member of an object value: its decoded name and where its value starts.
struct Member {
  std::string name;
  input::ValueRef value;
};

// The members of the object at `object`, in order, duplicates included.
std::vector<Member> ObjectMembers(const input::Document& document, input::ValueRef object) {
  std::vector<Member> members;
  input::TokenWalker walker(document, object);
  int depth = 0;
  bool named = false;
  while (walker.Next()) {
    const input::Token token = walker.Current();
    if (depth == 1 && named) {
      members.back().value = walker.Start();
      named = false;
    } else if (depth == 1 && token == input::Token::Name) {
      members.push_back({DecodeLenient(walker.Span()), {}});
      named = true;
    }
    if (token == input::Token::BeginObject || token == input::Token::BeginArray) ++depth;
    if (token == input::Token::EndObject || token == input::Token::EndArray) --depth;
  }
  return members;
}

// The values of the array at `array`, in order.
std::vector<input::ValueRef> ArrayValues(const input::Document& document, input::ValueRef array) {
  std::vector<input::ValueRef> values;
  input::TokenWalker walker(document, array);
  int depth = 0;
  while (walker.Next()) {
    const input::Token token = walker.Current();
    if (depth == 1 && token != input::Token::EndArray) values.push_back(walker.Start());
    if (token == input::Token::BeginObject || token == input::Token::BeginArray) ++depth;
    if (token == input::Token::EndObject || token == input::Token::EndArray) --depth;
  }
  return values;
}

// The value of the last member named `name`, as a document's root lookup
// takes the last one.
std::optional<input::ValueRef> Find(const std::vector<Member>& members, std::string_view name) {
  for (auto member = members.rbegin(); member != members.rend(); ++member) {
    if (member->name == name) return member->value;
  }
  return std::nullopt;
}

// The text of a string member; nullopt for anything else.
std::optional<std::string> TextMember(const input::Document& document,
                                      const std::vector<Member>& members, std::string_view name) {
  const auto value = Find(members, name);
  if (!value || document.KindOf(*value) != input::Kind::String) return std::nullopt;
  return DecodeLenient(document.StringBody(value->offset));
}

// The value of an integer member; nullopt for anything else.
std::optional<std::int64_t> IntegerMember(const input::Document& document,
                                          const std::vector<Member>& members,
                                          std::string_view name) {
  const auto value = Find(members, name);
  if (!value || document.KindOf(*value) != input::Kind::Number) return std::nullopt;
  const std::string_view text = document.Text().substr(value->offset);
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() ||
      (end != text.data() + text.size() && (*end == '.' || *end == 'e' || *end == 'E'))) {
    return std::nullopt;
  }
  return number;
}

// The moment `ageSeconds` before `answered`, or nullopt when it falls
// outside the clock's range (before its year 1, or past its end): a
// remote number is never trusted to fit.
std::optional<platform::Ticks> TicksBefore(platform::Ticks answered, std::int64_t ageSeconds) {
  constexpr std::int64_t kLongest =
      std::numeric_limits<platform::Ticks>::max() / store::kTicksPerSecond;
  if (answered < 0 || ageSeconds > kLongest || ageSeconds < -kLongest) return std::nullopt;
  const platform::Ticks span = ageSeconds * store::kTicksPerSecond;
  if (span > answered) return std::nullopt;
  if (span < 0 && answered > std::numeric_limits<platform::Ticks>::max() + span) {
    return std::nullopt;
  }
  return answered - span;
}

// The pending request that a host's reader lists for a session: an object
// with exactly the members id (a request id), tool and summary (strings
// already one line within their bounds) and ageSeconds (an integer), each
// once. Anything else from the host is not believed: nullopt.
std::optional<SessionRequest> RemoteRequest(const input::Document& document, input::ValueRef object,
                                            platform::Ticks answered) {
  if (document.KindOf(object) != input::Kind::Object) return std::nullopt;
  const std::vector<Member> members = ObjectMembers(document, object);
  constexpr std::string_view kMembers[] = {"id", "tool", "summary", "ageSeconds"};
  for (const Member& member : members) {
    if (std::find(std::begin(kMembers), std::end(kMembers), member.name) == std::end(kMembers)) {
      return std::nullopt;
    }
  }
  if (members.size() != std::size(kMembers)) return std::nullopt;
  SessionRequest request;
  request.id = TextMember(document, members, "id").value_or("");
  request.tool = TextMember(document, members, "tool").value_or(std::string(1, '\0'));
  request.summary = TextMember(document, members, "summary").value_or(std::string(1, '\0'));
  const auto age = IntegerMember(document, members, "ageSeconds");
  const auto created = age ? TicksBefore(answered, *age) : std::nullopt;
  if (!IsRequestId(request.id) || OneLine(request.tool, kToolColumns) != request.tool ||
      OneLine(request.summary, kSummaryColumns) != request.summary || !created) {
    return std::nullopt;
  }
  request.created = *created;
  return request;
}

// A session object as a host's reader writes it (in its listing and in
// the lines of its watch), taken as untrusted input: nullopt when it is no
// object. Its stored members are read as from a session file; what the
// host's reader found out about the session (its machine, title, pane,
// whether it still runs and the members it passed on as unknown) comes as
// that reader said it, each only with the type it writes; a request only
// with exactly the form its reader writes. Its time is moved onto the
// local clock from its "ageSeconds".
std::optional<Session> RemoteSession(const input::Document& document, input::ValueRef object,
                                     const std::string& destination, platform::Ticks answered) {
  if (document.KindOf(object) != input::Kind::Object) return std::nullopt;
  const std::vector<Member> members = ObjectMembers(document, object);
  const auto stored = [&](std::string_view name) -> std::optional<std::string> {
    const auto value = Find(members, name);
    return value ? StoredText(document, *value) : std::nullopt;
  };
  Session session;
  session.file = TextMember(document, members, "file").value_or("");
  session.sessionId = stored("sessionId");
  session.state = stored("state");
  session.cwd = stored("cwd");
  session.transcriptPath = stored("transcriptPath");
  session.event = stored("event");
  session.detail = stored("detail");
  session.updatedUtc = stored("updatedUtc");
  if (session.updatedUtc) session.updated = store::ParseTimestamp(*session.updatedUtc);
  session.host = TextMember(document, members, "host");
  session.title = TextMember(document, members, "title");
  session.tmuxPane = TextMember(document, members, "tmuxPane");
  if (const auto alive = Find(members, "alive")) {
    const input::Kind kind = document.KindOf(*alive);
    if (kind == input::Kind::True || kind == input::Kind::False) {
      session.alive = kind == input::Kind::True;
    }
  }
  if (const auto extra = Find(members, "extra");
      extra && document.KindOf(*extra) == input::Kind::Object) {
    for (Member& member : ObjectMembers(document, *extra)) {
      if (IsHookMember(member.name)) continue;
      JsonOut json(false);
      json.Copy(document, member.value);
      session.extra.emplace_back(std::move(member.name), json.Result());
    }
  }
  if (const auto request = Find(members, "request")) {
    session.request = RemoteRequest(document, *request, answered);
  }
  if (Find(members, "ageSeconds")) {
    const auto age = IntegerMember(document, members, "ageSeconds");
    session.updated = age ? TicksBefore(answered, *age) : std::nullopt;
  }
  session.remote = destination;
  return session;
}

}  // namespace

RemoteAnswer ReadRemoteAnswer(std::string_view bytes, const std::string& destination,
                              platform::Ticks answered) {
  RemoteAnswer answer;
  if (bytes.size() > kMaxRemoteBytes) {
    answer.error = "answered more than 16 MiB";
    return answer;
  }
  std::optional<input::Document> document;
  try {
    document = input::Document::Parse(platform::ByteBuffer(std::string(bytes)));
  } catch (const platform::Failure&) {
    answer.error = kNotTheReader;
    return answer;
  }
  const auto sessions = input::FindMember(*document, "sessions");
  if (document->KindOf(document->Root()) != input::Kind::Object || !sessions ||
      document->KindOf(*sessions) != input::Kind::Array) {
    answer.error = kNotTheReader;
    return answer;
  }
  answer.home = input::LookupText(*document, "home", input::IllFormed::ReplaceAll).value_or("");
  for (const input::ValueRef element : ArrayValues(*document, *sessions)) {
    auto session = RemoteSession(*document, element, destination, answered);
    if (!session) {
      answer.error = kNotTheReader;
      answer.sessions.clear();
      return answer;
    }
    session->remoteHome = answer.home;
    answer.sessions.push_back(std::move(*session));
  }
  return answer;
}

bool ApplyWatchLine(std::vector<Session>& sessions, std::string_view line,
                    const std::string& destination, const std::string& home,
                    platform::Ticks answered) {
  if (line.size() > kMaxRemoteBytes) return false;
  std::optional<input::Document> document;
  try {
    document = input::Document::Parse(platform::ByteBuffer(std::string(line)));
  } catch (const platform::Failure&) {
    return false;
  }
  if (document->KindOf(document->Root()) != input::Kind::Object) return false;
  const std::vector<Member> members = ObjectMembers(*document, document->Root());
  const auto file = TextMember(*document, members, "file");
  const auto remote = Find(members, "remote");
  const auto now = Find(members, "session");
  // A line of the host's own hosts, or of a reader that does not say the
  // session as it is now, cannot be taken as it is.
  if (!file || file->empty() || Find(members, "hostState") || !remote ||
      document->KindOf(*remote) != input::Kind::Null || !now) {
    return false;
  }
  const auto old = std::find_if(sessions.begin(), sessions.end(),
                                [&](const Session& session) { return session.file == *file; });
  if (document->KindOf(*now) == input::Kind::Null) {
    // It ended, or its file can no longer be read: the host's listing
    // would not have it either.
    if (old != sessions.end()) sessions.erase(old);
    return true;
  }
  auto session = RemoteSession(*document, *now, destination, answered);
  if (!session || session->file != *file) return false;
  session->remoteHome = home;
  if (old == sessions.end()) {
    sessions.push_back(std::move(*session));
    return true;
  }
  KeepTime(*old, *session);
  *old = std::move(*session);
  return true;
}

void KeepTime(const Session& old, Session& session) {
  // Ages come in whole seconds: a session whose stored time did not
  // change keeps the time it had, so that rounding never looks like a
  // change.
  if (old.file == session.file && old.updatedUtc == session.updatedUtc) {
    session.updated = old.updated;
  }
}

}  // namespace sessions
