#include "sessions/modes/answer_hook.h"

#include <algorithm>
#include <memory>

#include "input/lookup.h"
#include "platform/failure.h"
#include "sessions/sources/local_store.h"
#include "store/locations.h"

namespace sessions {

namespace {

constexpr std::string_view kAllowDocument =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";
constexpr std::string_view kDenyDocument =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny",)"
    R"("message":"Denied from the session reader (lanternfly-sessions --answer)."}}})";

// The longest wait of one round: the answer and the session file are
// looked at again at least this often, and more often when the folders
// cannot be watched.
constexpr std::chrono::milliseconds kNotifiedRound{1000};
constexpr std::chrono::milliseconds kPollRound{200};

// The session file of `sessionId` read now; nullopt when it is missing,
// too large or unreadable.
std::optional<Session> ReadSessionFile(platform::ReaderSystem& reader, const std::string& path,
                                       const std::string& name) {
  try {
    auto read = reader.ReadSharedUpTo(path, kMaxSessionBytes);
    if (!read || read->tooLarge) return std::nullopt;
    return ReadSession(name, std::move(read->bytes));
  } catch (const platform::Failure&) {
    return std::nullopt;
  }
}

// Removes the waiter's request file when it goes out of scope, however the
// wait ends: only the very file this run published.
class RequestGuard {
 public:
  RequestGuard(platform::ReaderSystem& reader, std::string path)
      : reader_(reader), path_(std::move(path)) {}
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;
  ~RequestGuard() {
    if (!identity_) return;
    try {
      static_cast<void>(reader_.RemoveIfSame(path_, *identity_));
    } catch (...) {
      // Left behind, it is still no request anyone can answer: its waiter
      // has ended.
    }
  }
  void Published(const platform::FileIdentity& identity) { identity_ = identity; }

 private:
  platform::ReaderSystem& reader_;
  std::string path_;
  std::optional<platform::FileIdentity> identity_;
};

void Wait(platform::System& system, platform::ReaderSystem& reader, const std::string& store,
          std::chrono::milliseconds wait) {
  const auto deadline = reader.SteadyNow() + wait;
  const auto event = input::Document::Parse(system.ReadStandardInput());
  if (input::LookupText(event, "hook_event_name") != "PermissionRequest") return;
  const auto sessionId = input::LookupText(event, "session_id");
  if (!sessionId || sessionId->empty() || sessionId->size() > kMaxSessionIdBytes ||
      OneLine(*sessionId, kMaxSessionIdBytes) != *sessionId) {
    return;
  }
  const char separator = system.Separator();
  const std::string folder = RequestsFolder(store, separator);
  system.MakeFolders(folder);
  if (EntryProblem(reader.LookAt(folder), platform::EntryKind::Folder, 0)) return;

  const store::StorePaths paths = store::StorePathsIn(store, separator);
  const std::string sessionName = store::SafeFileName(*sessionId) + ".json";
  const std::string sessionPath = store::JoinPath(paths.sessions, sessionName, separator);

  PendingRequest request;
  request.requestId = NewRequestId(reader);
  request.sessionId = *sessionId;
  request.tool = OneLine(input::LookupText(event, "tool_name").value_or(""), kToolColumns);
  request.summary = SummaryOfEvent(event);
  request.pid = system.ProcessId();
  request.processStart = system.IdentifyProcess(request.pid).started;
  const std::string requestPath = RequestPath(folder, request.requestId, separator);
  const std::string answerPath = AnswerPath(folder, request.requestId, separator);

  // The watch catches the signals that end a hook command before the
  // request exists, so that every end removes it.
  const auto watch = reader.StartWatch(
      {{store, std::string(store::kSessionsName)}, {paths.sessions, ""}, {folder, ""}}, false);
  RequestGuard guard(reader, requestPath);
  const std::optional<Session> before = ReadSessionFile(reader, sessionPath, sessionName);
  request.created = system.UtcNow();
  {
    const auto file = system.CreateWhole(store::TemporaryPath(requestPath, request.pid),
                                         RequestDocument(request));
    try {
      file->MoveOnto(requestPath);
    } catch (...) {
      file->Remove();
      throw;
    }
  }
  const auto published = reader.LookAt(requestPath);
  if (!published) return;
  guard.Published(published->identity);

  for (;;) {
    platform::FileIdentity identity;
    if (const auto answer = ReadAnswer(reader, answerPath, identity)) {
      // The answer file goes first: its removal tells the answering side
      // that the answer was taken.
      if (reader.RemoveIfSame(answerPath, identity) == platform::Removal::Removed) {
        reader.WriteOutput(DecisionDocument(*answer));
        return;
      }
    }
    if (MovedOn(before, ReadSessionFile(reader, sessionPath, sessionName), request.created)) {
      return;
    }
    const auto now = reader.SteadyNow();
    if (now >= deadline) return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    const platform::WatchWake wake =
        watch->Wait(std::min(left, watch->Notifies() ? kNotifiedRound : kPollRound));
    if (wake.what == platform::Wake::Stop) return;
    watch->Rearm();
  }
}

}  // namespace

std::string DecisionDocument(Answer answer) {
  return std::string(answer == Answer::Allow ? kAllowDocument : kDenyDocument);
}

bool MovedOn(const std::optional<Session>& before, const std::optional<Session>& now,
             platform::Ticks requested) {
  if (!now) return before.has_value();
  return now->updated && *now->updated >= requested && now->state != "attention";
}

int RunAnswerHook(platform::System& system, platform::ReaderSystem& reader,
                  const std::string& store, std::chrono::milliseconds wait) noexcept {
  try {
    Wait(system, reader, store, wait);
  } catch (...) {
    // Bad input, an unwritable store, no random bytes: silence leaves the
    // host's own prompt to decide.
  }
  return 0;
}

}  // namespace sessions
