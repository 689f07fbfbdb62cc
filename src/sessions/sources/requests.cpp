/*
 * Builds the ids, paths and contents of permission request files, and reads such files back under
 * strict checks. Reading runs from PendingRequests, which checks and lists the folder, through
 * ReadRequest, which compares what is at a path with what was read, to ParseRequest, which accepts
 * one exact form; WaiterAlive then drops requests whose process no longer runs. AttachRequests
 * hands the survivors to the sessions of this machine. OneLine shapes the displayed texts and also
 * serves as their check, since a stored text must come out of it unchanged. No state is kept
 * between calls.
 */
#include "sessions/sources/requests.h"

#include <algorithm>
#include <array>
#include <set>

#include "input/lookup.h"
#include "platform/failure.h"
#include "sessions/model/text.h"
#include "store/json_writer.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

// The longer of the two answers: ReadAnswer takes its length as the size bound for both, so a
// longer answer word would need that bound changed too.
constexpr std::string_view kAllow = "allow";
constexpr std::string_view kDeny = "deny";
constexpr std::string_view kRequestSuffix = ".json";
constexpr std::string_view kAnswerSuffix = ".answer";

// The members of a request file, each exactly once.
constexpr std::array<std::string_view, 7> kRequestMembers = {
    "requestId", "sessionId", "tool", "summary", "createdUtc", "pid", "processStart"};
// The longest recorded process start text.
constexpr std::size_t kMaxStartBytes = 64;

// The members of tool_input that say best what a tool is about to do.
constexpr std::array<std::string_view, 9> kSummaryMembers = {
    "command", "file_path", "notebook_path", "url",        "pattern",
    "path",    "query",     "prompt",        "description"};

// The text cut to at most `bytes` bytes, never inside a UTF-8 sequence.
std::string_view CutBytes(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  // text[end] is the first byte left out. If it is a continuation byte, the cut would split a
  // character, so the end moves back to that character's first byte, which is left out too: "aé"
  // (3 bytes) cut to 2 finds a continuation byte at index 2, steps to 1 and gives "a".
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

// A whole number from 1 to 2^32-1 written in plain digits.
std::optional<std::uint32_t> ProcessIdText(std::string_view text) {
  // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum below. Refusing a
  // leading zero rules out 0 itself as well as a second spelling such as "007".
  if (text.empty() || text.size() > 10 || text.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still be too many for 32 bits: 4294967296 passes the length test and stops
  // here.
  if (value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace

std::string_view AnswerText(Answer answer) { return answer == Answer::Allow ? kAllow : kDeny; }

std::optional<Answer> AnswerNamed(std::string_view text) {
  if (text == kAllow) return Answer::Allow;
  if (text == kDeny) return Answer::Deny;
  return std::nullopt;
}

std::string RequestsFolder(const std::string& store, char separator) {
  return store::JoinPath(store, kRequestsName, separator);
}

// The id goes into the path as it stands; PendingRequests calls this only with ids that
// IsRequestId accepted.
std::string RequestPath(const std::string& folder, std::string_view requestId, char separator) {
  return store::JoinPath(folder, std::string(requestId) + std::string(kRequestSuffix), separator);
}

std::string AnswerPath(const std::string& folder, std::string_view requestId, char separator) {
  return store::JoinPath(folder, std::string(requestId) + std::string(kAnswerSuffix), separator);
}

bool IsRequestId(std::string_view text) {
  return text.size() == kRequestIdLength && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

std::string NewRequestId(platform::ReaderSystem& reader) {
  // Each byte yields two digits, so half the id's length is asked for: 16 bytes for 32 digits.
  const std::string bytes = reader.RandomBytes(kRequestIdLength / 2);
  if (bytes.size() != kRequestIdLength / 2) {
    throw platform::Failure(platform::FailureKind::Other, "too few random bytes");
  }
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string id;
  for (const char byte : bytes) {
    // A plain char may be negative, and shifting it would give a negative index; as unsigned, 0xAF
    // gives 10 and 15, so "af".
    const auto value = static_cast<unsigned char>(byte);
    id += kDigits[value >> 4];
    id += kDigits[value & 0x0F];
  }
  return id;
}

std::string OneLine(std::string_view text, std::size_t columns) {
  // Every column can take at most a few bytes once made visible, so a much
  // longer text is cut first and never neutralised whole.
  const std::string visible = ForTerminal(CutBytes(text, columns * 8));
  // The column limit is applied last, because making a character visible can lengthen the text.
  return FitEnd(visible, columns);
}

std::string SummaryOfEvent(const input::Document& event) {
  const auto toolInput = input::FindMember(event, "tool_input");
  if (!toolInput || event.KindOf(*toolInput) != input::Kind::Object) return {};
  // The string members directly inside tool_input, the last of a name
  // counting.
  std::array<std::optional<std::string_view>, kSummaryMembers.size()> found;
  // One pass over the tokens: `depth` tells the direct members from nested ones, and `named`
  // carries a wanted name to the token right after it. A container or any other non-string value
  // clears `named`, so {"command": {"path": "x"}} yields nothing: "path" stands at depth 2.
  input::TokenWalker walker(event, *toolInput);
  int depth = 0;
  // The index in kSummaryMembers of the name just read; none: past the end.
  constexpr std::size_t kNone = kSummaryMembers.size();
  std::size_t named = kNone;
  while (walker.Next()) {
    switch (walker.Current()) {
      case input::Token::BeginObject:
      case input::Token::BeginArray:
        ++depth;
        named = kNone;
        break;
      case input::Token::EndObject:
      case input::Token::EndArray:
        --depth;
        break;
      case input::Token::Name:
        named = kNone;
        if (depth == 1) {
          const std::string name = DecodeLenient(walker.Span());
          const auto* at = std::find(kSummaryMembers.begin(), kSummaryMembers.end(), name);
          if (at != kSummaryMembers.end()) {
            named = static_cast<std::size_t>(at - kSummaryMembers.begin());
          }
        }
        break;
      case input::Token::String:
        // A later string of the same name overwrites the earlier one, while a later value of
        // another kind leaves it in place.
        if (named != kNone) found[named] = walker.Span();
        named = kNone;
        break;
      default:
        named = kNone;
        break;
    }
  }
  // The order of kSummaryMembers decides, not the order in the event: with "description" written
  // before "command", the command is still shown. The first member found ends the search, even
  // when its text is empty.
  for (const auto& body : found) {
    // The text is bounded to 160 * 16 = 2560 bytes before it is decoded, so a very long prompt is
    // never decoded whole; OneLine then applies the column limit.
    if (body) return OneLine(DecodeLenient(CutBytes(*body, kSummaryColumns * 16)), kSummaryColumns);
  }
  return {};
}

// The members written here must stay the same as kRequestMembers, or ParseRequest refuses the
// files.
std::string RequestDocument(const PendingRequest& request) {
  store::JsonWriter writer;
  writer.MemberText("requestId", request.requestId);
  writer.MemberText("sessionId", request.sessionId);
  writer.MemberText("tool", request.tool);
  writer.MemberText("summary", request.summary);
  writer.MemberText("createdUtc", store::TimestampText(request.created));
  writer.MemberNumber("pid", request.pid);
  writer.MemberText("processStart", request.processStart);
  return writer.Finish();
}

std::optional<PendingRequest> ParseRequest(std::string_view bytes) {
  if (bytes.size() > kMaxRequestBytes) return std::nullopt;
  try {
    const auto document = input::Document::Parse(platform::ByteBuffer(std::string(bytes)));
    if (document.KindOf(document.Root()) != input::Kind::Object) return std::nullopt;
    // Unknown and repeated names are refused in the loop, so a count equal to that of
    // kRequestMembers afterwards proves that every member is there.
    std::set<std::string> names;
    for (const input::RootMember& member : document.RootMembers()) {
      const std::string name = input::ReadName(document, member);
      if (std::find(kRequestMembers.begin(), kRequestMembers.end(), name) ==
              kRequestMembers.end() ||
          !names.insert(name).second) {
        return std::nullopt;
      }
    }
    if (names.size() != kRequestMembers.size()) return std::nullopt;
    PendingRequest request;
    // Where no text is found, a single NUL stands in instead of an empty string. An empty summary
    // is valid and would hide the missing text, whereas OneLine makes a NUL visible, so the
    // comparison below fails and the request is refused.
    const auto text = [&](std::string_view name) {
      return input::LookupText(document, name).value_or(std::string(1, '\0'));
    };
    request.requestId = text("requestId");
    request.sessionId = text("sessionId");
    request.tool = text("tool");
    request.summary = text("summary");
    request.processStart = text("processStart");
    const auto created = store::ParseTimestamp(text("createdUtc"));
    // The lookup can be dereferenced at once because the count above has shown that "pid" is
    // present.
    const auto pidValue = *input::FindMember(document, "pid");
    // Comparing a text with its own OneLine tests two things together: it holds nothing that still
    // had to be neutralised, and it fits its columns. The session id and process start are bounded
    // in bytes as well.
    if (!IsRequestId(request.requestId) || request.sessionId.empty() ||
        request.sessionId.size() > kMaxSessionIdBytes ||
        OneLine(request.sessionId, kMaxSessionIdBytes) != request.sessionId ||
        OneLine(request.tool, kToolColumns) != request.tool ||
        OneLine(request.summary, kSummaryColumns) != request.summary ||
        request.processStart.size() > kMaxStartBytes ||
        OneLine(request.processStart, kMaxStartBytes) != request.processStart || !created ||
        document.KindOf(pidValue) != input::Kind::Number) {
      return std::nullopt;
    }
    request.created = *created;
    // This view runs from the number to the end of the document; the cut below ends it at the
    // first character that cannot belong to a number, so `4711,"processStart"` leaves "4711".
    const std::string_view rest = document.Text().substr(pidValue.offset);
    // The number's whole text, so that 7.5 or 7e3 is no process id.
    const auto pid = ProcessIdText(rest.substr(0, rest.find_first_not_of("0123456789+-.eE")));
    if (!pid) return std::nullopt;
    request.pid = *pid;
    return request;
  } catch (const platform::Failure&) {
    return std::nullopt;
  }
}

std::optional<std::string> EntryProblem(const std::optional<platform::EntryFacts>& facts,
                                        platform::EntryKind kind, std::uint64_t maxSize) {
  const bool folder = kind == platform::EntryKind::Folder;
  // This test comes first because the later ones read through `facts`.
  if (!facts) return std::string("it is gone");
  if (facts->kind == platform::EntryKind::Link) return std::string("it is a link");
  if (facts->kind != kind) return std::string(folder ? "it is no folder" : "it is no regular file");
  if (!facts->ownedByUser) return std::string("another user owns it");
  if (folder && !facts->privateToUser) return std::string("others may use it (it must be 0700)");
  if (!folder && facts->size > maxSize) return std::string("it is too large");
  return std::nullopt;
}

RequestRead ReadRequest(platform::ReaderSystem& reader, const std::string& path,
                        std::string_view requestId) {
  RequestRead result;
  try {
    const auto facts = reader.LookAt(path);
    // Past this check `facts` holds a value, which the identity comparison after the read relies
    // on.
    if (auto problem = EntryProblem(facts, platform::EntryKind::File, kMaxRequestBytes)) {
      result.gone = !facts;
      result.problem = std::move(*problem);
      return result;
    }
    const auto read = reader.ReadSharedUpTo(path, kMaxRequestBytes);
    // The file read must be the one looked at: no link or other file put
    // there in between.
    if (!read || read->tooLarge || !(read->identity == facts->identity)) {
      result.problem = "it changed while it was read";
      return result;
    }
    // Set before the contents are judged, so a file refused for its form still reports its
    // identity.
    result.identity = read->identity;
    result.request = ParseRequest(read->bytes);
    // The id inside must match the name, so a valid request copied under another id is refused.
    if (!result.request || result.request->requestId != requestId) {
      result.request.reset();
      result.problem = "it is no request file";
    }
  } catch (const platform::Failure& failure) {
    result.problem = OneLine(failure.what(), kSummaryColumns);
  }
  return result;
}

bool WaiterAlive(platform::System& system, const PendingRequest& request) {
  // The id alone is not enough, since the system may give it to a new process; the start text must
  // be equal too. A process whose presence is unknown counts as not running.
  const platform::ProcessFacts facts = system.IdentifyProcess(request.pid);
  return facts.presence == platform::ProcessPresence::Running &&
         facts.started == request.processStart;
}

std::optional<Answer> ReadAnswer(platform::ReaderSystem& reader, const std::string& path,
                                 platform::FileIdentity& identity) {
  try {
    const auto facts = reader.LookAt(path);
    // The bound is 5 bytes, the length of "allow". "allow" with a line break is too large, while
    // "deny" with one fits and is refused by AnswerNamed.
    if (EntryProblem(facts, platform::EntryKind::File, kAllow.size())) return std::nullopt;
    const auto read = reader.ReadSharedUpTo(path, kAllow.size());
    if (!read || read->tooLarge || !(read->identity == facts->identity)) return std::nullopt;
    // Set before the text is judged, so it can change although nullopt is returned; the earlier
    // returns leave it untouched.
    identity = read->identity;
    return AnswerNamed(read->bytes);
  } catch (const platform::Failure&) {
    return std::nullopt;
  }
}

PendingList PendingRequests(platform::System& system, platform::ReaderSystem& reader,
                            const std::string& store) {
  PendingList list;
  const char separator = system.Separator();
  const std::string folder = RequestsFolder(store, separator);
  try {
    const auto facts = reader.LookAt(folder);
    if (!facts) return list;
    if (auto problem = EntryProblem(facts, platform::EntryKind::Folder, 0)) {
      list.refused.push_back(ForTerminal(folder) + ": " + *problem);
      return list;
    }
    const auto entries = reader.ListFolder(folder);
    if (!entries) return list;
    std::vector<std::string> ids;
    for (const platform::FolderEntry& entry : *entries) {
      const std::string_view name = entry.name;
      // The length is tested first because substr throws when its start lies past the end of a
      // shorter name. Only names of 32 + 5 = 37 characters go on, which passes over the answer
      // files in the same folder.
      if (name.size() != kRequestIdLength + kRequestSuffix.size() ||
          name.substr(kRequestIdLength) != kRequestSuffix ||
          !IsRequestId(name.substr(0, kRequestIdLength))) {
        continue;
      }
      ids.emplace_back(name.substr(0, kRequestIdLength));
    }
    // Sorting makes the result independent of the order in which the folder lists its entries.
    std::sort(ids.begin(), ids.end());
    for (const std::string& id : ids) {
      RequestRead read = ReadRequest(reader, RequestPath(folder, id, separator), id);
      if (!read.request) {
        // A request that its waiter removed meanwhile has simply ended.
        if (!read.gone) list.refused.push_back(id + ": " + read.problem);
        continue;
      }
      // A well-formed request whose waiter has ended is left out without an entry in `refused`.
      if (WaiterAlive(system, *read.request)) list.requests.push_back(std::move(*read.request));
    }
  } catch (const platform::Failure& failure) {
    list.refused.push_back(ForTerminal(folder) + ": " + OneLine(failure.what(), kSummaryColumns));
  }
  return list;
}

std::optional<SessionRequest> OldestRequest(const std::vector<PendingRequest>& requests,
                                            const std::string& sessionId) {
  const PendingRequest* oldest = nullptr;
  for (const PendingRequest& request : requests) {
    if (request.sessionId != sessionId) continue;
    // The strict comparison keeps the first of two requests with equal times; in a list from
    // PendingRequests that is the one with the smaller id.
    if (oldest == nullptr || request.created < oldest->created) oldest = &request;
  }
  if (oldest == nullptr) return std::nullopt;
  return SessionRequest{oldest->requestId, oldest->tool, oldest->summary, oldest->created};
}

void AttachRequests(StoreSnapshot& snapshot, const std::vector<PendingRequest>& requests) {
  for (Session& session : snapshot.sessions) {
    if (session.remote) continue;
    // The assignment also clears: a session with no id, or with no request left, loses the one it
    // showed before.
    session.request =
        session.sessionId ? OldestRequest(requests, *session.sessionId) : std::nullopt;
  }
}

}  // namespace sessions
