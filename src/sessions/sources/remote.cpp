#include "sessions/sources/remote.h"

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

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The offset just past the value that starts at `offset` of validated JSON.
std::size_t ValueEnd(std::string_view text, std::size_t offset) {
  int depth = 0;
  std::size_t at = offset;
  do {
    const char c = text[at];
    if (c == '"') {
      ++at;
      while (text[at] != '"') at += text[at] == '\\' ? std::size_t{2} : std::size_t{1};
      ++at;
    } else if (c == '{' || c == '[') {
      ++depth;
      ++at;
    } else if (c == '}' || c == ']') {
      --depth;
      ++at;
    } else if (depth == 0) {
      // A number or literal at the top: it ends before a separator.
      while (at < text.size() && !IsBlank(text[at]) && text[at] != ',' && text[at] != ']' &&
             text[at] != '}') {
        ++at;
      }
    } else {
      ++at;
    }
  } while (depth > 0);
  return at;
}

// The offsets where the elements of the array at `offset` start.
std::vector<std::size_t> ArrayElements(std::string_view text, std::size_t offset) {
  std::vector<std::size_t> elements;
  std::size_t at = offset + 1;
  while (true) {
    while (IsBlank(text[at]) || text[at] == ',') ++at;
    if (text[at] == ']') return elements;
    elements.push_back(at);
    at = ValueEnd(text, at);
  }
}

std::optional<std::string> TextMember(const input::Document& document, std::string_view name) {
  const auto value = input::FindMember(document, name);
  if (!value || document.KindOf(*value) != input::Kind::String) return std::nullopt;
  return DecodeLenient(document.StringBody(value->offset));
}

// The value of an integer member; nullopt for anything else.
std::optional<std::int64_t> IntegerMember(const input::Document& document, std::string_view name) {
  const auto value = input::FindMember(document, name);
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
std::optional<SessionRequest> RemoteRequest(std::string_view object, platform::Ticks answered) {
  try {
    const auto document = input::Document::Parse(platform::ByteBuffer(std::string(object)));
    if (document.KindOf(document.Root()) != input::Kind::Object) return std::nullopt;
    constexpr std::string_view kMembers[] = {"id", "tool", "summary", "ageSeconds"};
    std::size_t count = 0;
    for (const input::RootMember& member : document.RootMembers()) {
      const std::string name = input::ReadName(document, member);
      if (std::find(std::begin(kMembers), std::end(kMembers), name) == std::end(kMembers)) {
        return std::nullopt;
      }
      ++count;
    }
    if (count != std::size(kMembers)) return std::nullopt;
    SessionRequest request;
    request.id = TextMember(document, "id").value_or("");
    request.tool = TextMember(document, "tool").value_or(std::string(1, '\0'));
    request.summary = TextMember(document, "summary").value_or(std::string(1, '\0'));
    const auto age = IntegerMember(document, "ageSeconds");
    const auto created = age ? TicksBefore(answered, *age) : std::nullopt;
    if (!IsRequestId(request.id) || OneLine(request.tool, kToolColumns) != request.tool ||
        OneLine(request.summary, kSummaryColumns) != request.summary || !created) {
      return std::nullopt;
    }
    request.created = *created;
    return request;
  } catch (const platform::Failure&) {
    return std::nullopt;
  }
}

// True for a shell's words that a command was not found: sh, bash, zsh
// and csh ("command not found", "not found"), fish ("Unknown command")
// and cmd.exe ("is not recognized as an internal or external command").
bool SaysCommandNotFound(std::string_view line) {
  for (const std::string_view words :
       {"ommand not found", ": not found", "Unknown command", "not recognized as an internal"}) {
    if (line.find(words) != std::string_view::npos) return true;
  }
  return false;
}

// The hosts of `after` whose state changed since `before`: lost, failing
// for another reason, or answering again. A host that `before` did not
// know yet is no news.
std::vector<const RemoteStatus*> ChangedHosts(const StoreSnapshot& before,
                                              const StoreSnapshot& after) {
  std::vector<const RemoteStatus*> changed;
  for (const RemoteStatus& now : after.remotes) {
    for (const RemoteStatus& was : before.remotes) {
      if (was.remote != now.remote) continue;
      if ((!now.ok && (was.ok || was.error != now.error || was.reconnecting != now.reconnecting ||
                       was.noReader != now.noReader)) ||
          (now.ok && !was.ok)) {
        changed.push_back(&now);
      }
    }
  }
  return changed;
}

bool IsPlainShellCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '/' || c == ',' || c == ':' || c == '=' || c == '+' ||
         c == '@' || c == '%';
}

}  // namespace

std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text,
                                                          bool backslashEscapes) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else if (c == '\'') {
      const auto close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      word.append(text.substr(i + 1, close - i - 1));
      i = close;
      inWord = true;
    } else if (c == '"') {
      inWord = true;
      for (++i;; ++i) {
        if (i >= text.size()) return std::nullopt;
        if (text[i] == '"') break;
        if (backslashEscapes && text[i] == '\\' && i + 1 < text.size()) {
          const char next = text[i + 1];
          if (next == '\n') {
            ++i;
            continue;
          }
          if (next == '$' || next == '`' || next == '"' || next == '\\') {
            word.push_back(next);
            ++i;
            continue;
          }
        }
        word.push_back(text[i]);
      }
    } else if (c == '\\' && backslashEscapes) {
      if (i + 1 >= text.size()) return std::nullopt;
      ++i;
      if (text[i] != '\n') {
        word.push_back(text[i]);
        inWord = true;
      }
    } else {
      word.push_back(c);
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string ShellWord(std::string_view text) {
  bool plain = !text.empty();
  for (const char c : text) plain = plain && IsPlainShellCharacter(c);
  if (plain) return std::string(text);
  std::string quoted = "'";
  for (const char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

std::vector<std::string> SshCommand(const std::vector<std::string>& ssh,
                                    const std::string& destination,
                                    const std::vector<std::string>& remoteWords, bool terminal) {
  std::vector<std::string> command = ssh;
  command.insert(command.end(), {"-o", "BatchMode=yes", "-o", "ConnectTimeout=5"});
  // On a terminal ssh would end with "Connection to DEST closed.": only
  // its errors are wanted there.
  if (terminal) command.insert(command.end(), {"-o", "LogLevel=ERROR", "-t"});
  command.push_back("--");
  command.push_back(destination);
  // ssh joins the words with blanks and hands them to the remote shell, so
  // each one is quoted to arrive as exactly one word.
  for (std::size_t i = 0; i < remoteWords.size(); ++i) {
    const std::string& word = remoteWords[i];
    if (i == 0 && word.rfind("~/", 0) == 0) {
      command.push_back("~/" + ShellWord(std::string_view(word).substr(2)));
    } else {
      command.push_back(ShellWord(word));
    }
  }
  return command;
}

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
  const std::string_view text = document->Text();
  for (const std::size_t start : ArrayElements(text, sessions->offset)) {
    const std::string element(text.substr(start, ValueEnd(text, start) - start));
    auto session = ReadSession("", element);
    if (!session) {
      answer.error = kNotTheReader;
      answer.sessions.clear();
      return answer;
    }
    const input::Document one = input::Document::Parse(platform::ByteBuffer(element));
    session->file = TextMember(one, "file").value_or("");
    // What the host's reader found out about the session (its machine,
    // title, pane and whether it still runs) comes as that reader said it.
    session->host = TextMember(one, "host");
    session->title = TextMember(one, "title");
    session->tmuxPane = TextMember(one, "tmuxPane");
    session->alive = std::nullopt;
    if (const auto alive = input::FindMember(one, "alive")) {
      const input::Kind kind = one.KindOf(*alive);
      if (kind == input::Kind::True || kind == input::Kind::False) {
        session->alive = kind == input::Kind::True;
      }
    }
    // The members of the remote reader's own view are no stored members;
    // what it passed on as unknown is.
    session->extra.clear();
    if (const auto extra = input::FindMember(one, "extra");
        extra && one.KindOf(*extra) == input::Kind::Object) {
      const std::string_view oneText = one.Text();
      const std::string object(
          oneText.substr(extra->offset, ValueEnd(oneText, extra->offset) - extra->offset));
      session->extra = UnknownMembers(input::Document::Parse(platform::ByteBuffer(object)));
    }
    // A request the host lists is shown and answered only when it has
    // exactly the form its reader writes.
    session->request.reset();
    if (const auto request = input::FindMember(one, "request");
        request && one.KindOf(*request) == input::Kind::Object) {
      const std::string_view oneText = one.Text();
      session->request = RemoteRequest(
          oneText.substr(request->offset, ValueEnd(oneText, request->offset) - request->offset),
          answered);
    }
    if (input::FindMember(one, "ageSeconds")) {
      const auto age = IntegerMember(one, "ageSeconds");
      session->updated = age ? TicksBefore(answered, *age) : std::nullopt;
    }
    session->remote = destination;
    answer.sessions.push_back(std::move(*session));
  }
  answer.home = TextMember(*document, "home").value_or("");
  for (Session& session : answer.sessions) session.remoteHome = answer.home;
  return answer;
}

std::optional<HostFailure> HostProblem(const HostRun& run, const RemoteAnswer& answer,
                                       std::int64_t timeoutSeconds) {
  if (!run.started) return HostFailure{run.startFailure};
  if (run.timedOut) return HostFailure{"no answer within " + std::to_string(timeoutSeconds) + "s"};
  if (run.tooLarge) return HostFailure{"answered more than 16 MiB"};
  if (run.exitCode == 0 && !answer.error) return std::nullopt;
  // ssh and the remote shell say what went wrong on standard error.
  std::string line = FirstLine(run.errorOutput);
  HostFailure failure;
  failure.noReader = run.exitCode == 126 || run.exitCode == 127 ||
                     (run.exitCode != 255 && SaysCommandNotFound(line));
  if (!line.empty()) {
    failure.reason = std::move(line);
  } else if (run.exitCode != 0) {
    failure.reason = "ssh ended with status " + std::to_string(run.exitCode);
  } else {
    failure.reason = answer.error.value_or("");
  }
  return failure;
}

void MergeRemote(StoreSnapshot& snapshot, const std::string& destination,
                 const std::optional<HostFailure>& problem, RemoteAnswer answer) {
  snapshot.withHosts = true;
  RemoteStatus status;
  status.remote = destination;
  status.ok = !problem;
  status.listed = !problem;
  if (problem) {
    status.error = problem->reason;
    status.noReader = problem->noReader;
  } else {
    status.home = answer.home;
    for (Session& session : answer.sessions) snapshot.sessions.push_back(std::move(session));
  }
  snapshot.remotes.push_back(std::move(status));
}

std::string UnreachableLine(const RemoteStatus& status) {
  const char* what = ": unreachable (";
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

std::string FirstLine(std::string_view text) {
  for (;;) {
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
    const auto end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    // ssh's note that it has learnt a host key comes before what went
    // wrong and says nothing about it.
    if (line.rfind("Warning: Permanently added", 0) != 0 || end == std::string_view::npos) {
      return std::string(line);
    }
    text.remove_prefix(end);
  }
}

}  // namespace sessions
