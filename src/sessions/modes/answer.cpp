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

int Refuse(platform::ReaderSystem& reader, const std::string& why) {
  reader.WriteError(std::string(kPrefix) + why + "\n");
  return 1;
}

int Answering(platform::System& system, platform::ReaderSystem& reader, const std::string& store,
              const std::string& target, Answer answer, std::chrono::milliseconds takeWait) {
  std::string session = target;
  std::optional<std::string> named;
  if (const auto colon = target.rfind(':');
      colon != std::string::npos && IsRequestId(std::string_view(target).substr(colon + 1))) {
    session = target.substr(0, colon);
    named = target.substr(colon + 1);
  }
  const std::string shown = ForTerminal(session);
  const char separator = system.Separator();
  const std::string folder = RequestsFolder(store, separator);
  const auto folderFacts = reader.LookAt(folder);
  if (!folderFacts) return Refuse(reader, "nothing is pending for session " + shown);
  if (const auto problem = EntryProblem(folderFacts, platform::EntryKind::Folder, 0)) {
    return Refuse(reader, ForTerminal(folder) + " is refused: " + *problem);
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
      return Refuse(reader, "request " + *named + " is refused: " + read.problem);
    }
    if (!read.request || !OfSession(*read.request, session) ||
        !WaiterAlive(system, *read.request)) {
      std::string why = "request " + *named + " is not pending for session " + shown;
      if (!ofSession.empty()) why += " (pending now: " + ofSession.front().requestId + ")";
      return Refuse(reader, why);
    }
    request = *read.request;
  } else {
    if (ofSession.empty()) {
      std::string why = "nothing is pending for session " + shown;
      if (!pending.refused.empty()) {
        why += " (" + std::to_string(pending.refused.size()) +
               " request file(s) refused, first: " + pending.refused.front() + ")";
      }
      return Refuse(reader, why);
    }
    if (ofSession.size() > 1) {
      return Refuse(reader, std::to_string(ofSession.size()) +
                                " requests are pending for session " + shown +
                                "; name one as SESSION:REQUEST");
    }
    request = ofSession.front();
  }

  const std::string answerPath = AnswerPath(folder, request.requestId, separator);
  const std::string requestPath = RequestPath(folder, request.requestId, separator);
  const auto watch = reader.StartWatch({{folder, ""}}, false);
  if (!reader.CreateExclusive(answerPath, AnswerText(answer))) {
    return Refuse(reader, "request " + request.requestId + " has an answer already");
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
    return Refuse(reader, why);
  };
  const auto deadline = reader.SteadyNow() + takeWait;
  for (;;) {
    const auto now = reader.LookAt(answerPath);
    if (!now || !written || !(now->identity == written->identity)) {
      reader.WriteOutput(std::string(AnswerText(answer)) + " sent to request " + request.requestId +
                         " of session " + shown + " (" + request.tool + ": " + request.summary +
                         ")\n");
      return 0;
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
    const platform::WatchWake wake =
        watch->Wait(std::min(left, watch->Notifies() ? kNotifiedRound : kPollRound));
    if (wake.what == platform::Wake::Stop) return withdraw("ended before the answer was taken");
  }
}

}  // namespace

int RunAnswer(platform::System& system, platform::ReaderSystem& reader, const std::string& store,
              const std::string& target, Answer answer,
              std::chrono::milliseconds takeWait) noexcept {
  try {
    return Answering(system, reader, store, target, answer, takeWait);
  } catch (const std::exception& failure) {
    return Refuse(reader, OneLine(failure.what(), kSummaryColumns));
  } catch (...) {
    return Refuse(reader, "unexpected failure");
  }
}

}  // namespace sessions
