#include "sessions/modes/answer.h"

#include <algorithm>
#include <optional>

#include "platform/failure.h"
#include "sessions/model/text.h"
#include "store/locations.h"

namespace sessions {

namespace {

constexpr const char* kPrefix = "lanternfly-sessions: --answer: ";
constexpr std::chrono::milliseconds kNotifiedRound{500};
constexpr std::chrono::milliseconds kPollRound{50};

// True when the request belongs to the session named `session`: its id, or
// the name of its session file.
bool OfSession(const PendingRequest& request, const std::string& session) {
  return request.sessionId == session ||
         store::SafeFileName(request.sessionId) + ".json" == session;
}

// The longest line carried back from another host's reader.
constexpr std::size_t kRemoteLineColumns = 512;

AnswerOutcome Refuse(const std::string& why) { return AnswerOutcome{1, why}; }

// Writes the outcome: what was sent on standard output, why not on
// standard error.
int Tell(platform::ReaderSystem& reader, const AnswerOutcome& outcome) {
  if (outcome.exitCode == 0) {
    reader.WriteOutput(outcome.message + "\n");
  } else {
    reader.WriteError(std::string(kPrefix) + outcome.message + "\n");
  }
  return outcome.exitCode;
}

AnswerOutcome Answering(platform::System& system, platform::ReaderSystem& reader,
                        const std::string& store, const std::string& target, Answer answer,
                        std::chrono::milliseconds takeWait, const AnswerPause& pause) {
  const auto [session, named] = SplitAnswerTarget(target);
  const std::string shown = ForTerminal(session);
  const char separator = system.Separator();
  const std::string folder = RequestsFolder(store, separator);
  const auto folderFacts = reader.LookAt(folder);
  if (!folderFacts) return Refuse("nothing is pending for session " + shown);
  if (const auto problem = EntryProblem(folderFacts, platform::EntryKind::Folder, 0)) {
    return Refuse(ForTerminal(folder) + " is refused: " + *problem);
  }

  const PendingList pending = PendingRequests(system, reader, store);
  std::vector<PendingRequest> ofSession;
  for (const PendingRequest& request : pending.requests) {
    if (OfSession(request, session)) ofSession.push_back(request);
  }
  PendingRequest request;
  if (named) {
    const RequestRead read = ReadRequest(reader, RequestPath(folder, *named, separator), *named);
    if (!read.request && !read.gone) {
      return Refuse("request " + *named + " is refused: " + read.problem);
    }
    if (!read.request || !OfSession(*read.request, session) ||
        !WaiterAlive(system, *read.request)) {
      std::string why = "request " + *named + " is not pending for session " + shown;
      if (!ofSession.empty()) why += " (pending now: " + ofSession.front().requestId + ")";
      return Refuse(why);
    }
    request = *read.request;
  } else {
    if (ofSession.empty()) {
      std::string why = "nothing is pending for session " + shown;
      if (!pending.refused.empty()) {
        why += " (" + std::to_string(pending.refused.size()) +
               " request file(s) refused, first: " + pending.refused.front() + ")";
      }
      return Refuse(why);
    }
    if (ofSession.size() > 1) {
      return Refuse(std::to_string(ofSession.size()) + " requests are pending for session " +
                    shown + "; name one as SESSION:REQUEST");
    }
    request = ofSession.front();
  }

  const std::string answerPath = AnswerPath(folder, request.requestId, separator);
  const std::string requestPath = RequestPath(folder, request.requestId, separator);
  // The watch is started before the answer is written, so that no change
  // after it is missed.
  std::unique_ptr<platform::Watch> watch;
  if (!pause) watch = reader.StartWatch({{folder, ""}}, false);
  if (!reader.CreateExclusive(answerPath, AnswerText(answer))) {
    return Refuse("request " + request.requestId + " has an answer already");
  }
  const auto written = reader.LookAt(answerPath);
  // Takes back an answer that no waiter took, so none is left behind.
  const auto withdraw = [&](const std::string& why) {
    if (written) {
      try {
        static_cast<void>(reader.RemoveIfSame(answerPath, written->identity));
      } catch (const platform::Failure&) {
      }
    }
    return Refuse(why);
  };
  const auto deadline = reader.SteadyNow() + takeWait;
  for (;;) {
    const auto now = reader.LookAt(answerPath);
    if (!now || !written || !(now->identity == written->identity)) {
      return AnswerOutcome{0, std::string(AnswerText(answer)) + " sent to request " +
                                  request.requestId + " of session " + shown + " (" + request.tool +
                                  ": " + request.summary + ")"};
    }
    const RequestRead still = ReadRequest(reader, requestPath, request.requestId);
    if (!still.request || !WaiterAlive(system, *still.request)) {
      return withdraw("request " + request.requestId + " ended before it took the answer");
    }
    const auto at = reader.SteadyNow();
    if (at >= deadline) {
      return withdraw("request " + request.requestId + " did not take the answer in time");
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - at);
    if (pause) {
      if (!pause(std::min(left, kPollRound))) return withdraw("ended before the answer was taken");
      continue;
    }
    const platform::WatchWake wake =
        watch->Wait(std::min(left, watch->Notifies() ? kNotifiedRound : kPollRound));
    if (wake.what == platform::Wake::Stop) return withdraw("ended before the answer was taken");
  }
}

}  // namespace

std::pair<std::string, std::optional<std::string>> SplitAnswerTarget(const std::string& target) {
  if (const auto colon = target.rfind(':');
      colon != std::string::npos && IsRequestId(std::string_view(target).substr(colon + 1))) {
    return {target.substr(0, colon), target.substr(colon + 1)};
  }
  return {target, std::nullopt};
}

AnswerOutcome AnswerRequest(platform::System& system, platform::ReaderSystem& reader,
                            const std::string& store, const std::string& target, Answer answer,
                            std::chrono::milliseconds takeWait, const AnswerPause& pause) noexcept {
  try {
    return Answering(system, reader, store, target, answer, takeWait, pause);
  } catch (const std::exception& failure) {
    return Refuse(OneLine(failure.what(), kSummaryColumns));
  } catch (...) {
    return Refuse("unexpected failure");
  }
}

int RunAnswer(platform::System& system, platform::ReaderSystem& reader, const std::string& store,
              const std::string& target, Answer answer,
              std::chrono::milliseconds takeWait) noexcept {
  return Tell(reader, AnswerRequest(system, reader, store, target, answer, takeWait));
}

AnswerOutcome AnswerRemote(platform::ReaderSystem& reader, const HostSettings& hosts,
                           const Session& session, const std::optional<std::string>& requestId,
                           Answer answer) noexcept {
  try {
    const std::string host = OneLine(session.remote.value_or(""), kRemoteLineColumns);
    const std::string id = session.sessionId.value_or(session.file);
    const std::string shown = ForTerminal(id);
    std::string request;
    if (requestId) {
      request = *requestId;
    } else if (session.request) {
      request = session.request->id;
    } else {
      return Refuse("nothing is pending for session " + shown + " on " + host);
    }
    // The remote reader waits for its waiter to take the answer: the
    // host's time limit covers that wait too.
    HostSettings one = hosts;
    one.hosts = {session.remote.value_or("")};
    one.timeoutSeconds += std::chrono::ceil<std::chrono::seconds>(kTakeWait).count();
    HostQuery query(reader, one, {"--answer", id + ":" + request, std::string(AnswerText(answer))});
    const HostRun run = query.Finish().front();
    if (!run.started) return Refuse(host + ": " + OneLine(run.startFailure, kRemoteLineColumns));
    if (run.timedOut) {
      return Refuse(host + ": no answer within " + std::to_string(one.timeoutSeconds) + "s");
    }
    std::string line = FirstLine(run.exitCode == 0 ? run.output : run.errorOutput);
    // The remote reader's own reason reads as this one's, without its
    // program and option named twice.
    if (line.rfind(kPrefix, 0) == 0) line.erase(0, std::string_view(kPrefix).size());
    if (run.exitCode == 0) return AnswerOutcome{0, host + ": " + OneLine(line, kRemoteLineColumns)};
    if (line.empty())
      return Refuse(host + ": ssh ended with status " + std::to_string(run.exitCode));
    return Refuse(host + ": " + OneLine(line, kRemoteLineColumns));
  } catch (const std::exception& failure) {
    return Refuse(OneLine(failure.what(), kSummaryColumns));
  } catch (...) {
    return Refuse("unexpected failure");
  }
}

int RunAnswerWithHosts(platform::System& system, platform::ReaderSystem& reader,
                       const std::string& store, const StoreSnapshot& snapshot,
                       const HostSettings& hosts, const std::string& target,
                       Answer answer) noexcept {
  const auto [name, named] = SplitAnswerTarget(target);
  std::vector<const Session*> found;
  for (const Session& session : snapshot.sessions) {
    if (session.sessionId == name || session.file == name || session.file == name + ".json") {
      found.push_back(&session);
    }
  }
  const bool remote = std::any_of(found.begin(), found.end(),
                                  [](const Session* session) { return session->remote; });
  if (found.size() > 1 && remote) {
    return Tell(reader, Refuse("session " + ForTerminal(name) +
                               " is listed by more than one machine; answer it on its own"));
  }
  if (!remote) return RunAnswer(system, reader, store, target, answer);
  return Tell(reader, AnswerRemote(reader, hosts, *found.front(), named, answer));
}

}  // namespace sessions
