/*
 * Answers a pending permission request by creating an answer file for the process that waits on
 * it, then looks until that file is taken. Start resolves the target and builds an AnswerInFlight,
 * whose constructor writes the file and whose Poll decides between taken, still waiting and
 * withdrawn. AnswerRequest drives the polling to its end, while StartAnswer hands the call to a
 * caller that polls for itself. A session of another host is answered by running the same option
 * there over ssh, and the line that comes back is turned into the same kind of outcome. The
 * noexcept entry points turn failures into refusals.
 */
#include "sessions/modes/answer.h"

#include <algorithm>
#include <optional>

#include "platform/failure.h"
#include "sessions/model/text.h"
#include "store/locations.h"

namespace sessions {

namespace {

// Tell writes this before a refusal, and AnswerRemote strips it from the line of a remote reader.
// A change of wording makes the prefix show twice for hosts that still use the other one.
constexpr const char* kPrefix = "lanternfly-sessions: --answer: ";
// The longest wait when the watch reports changes. It still has an end because Poll also looks for
// a dead waiter, which need not change the folder.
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
  // A remote caller depends on this split: AnswerRemote reads standard output on status 0 and
  // standard error otherwise.
  if (outcome.exitCode == 0) {
    reader.WriteOutput(outcome.message + "\n");
  } else {
    reader.WriteError(std::string(kPrefix) + outcome.message + "\n");
  }
  return outcome.exitCode;
}

// An answer written for its waiter: taken once its file is gone or
// replaced (the waiter takes it by removing it), taken back when the
// request ends, at the deadline, or when the call is given up.
class AnswerInFlight final : public AnswerCall {
 public:
  // Refused before anything was written.
  explicit AnswerInFlight(platform::ReaderSystem& reader, std::string why)
      : reader_(reader), result_(AnswerResult{false, std::move(why)}) {}
  // The paths are built from request_, not from the parameter, which has been moved from by then.
  // This needs request_ to stay declared before answerPath_ and requestPath_.
  AnswerInFlight(platform::System& system, platform::ReaderSystem& reader, PendingRequest request,
                 std::string folder, std::string shown, Answer answer,
                 std::chrono::milliseconds takeWait)
      : reader_(reader),
        system_(&system),
        request_(std::move(request)),
        shown_(std::move(shown)),
        answer_(answer),
        answerPath_(AnswerPath(folder, request_.requestId, system.Separator())),
        requestPath_(RequestPath(folder, request_.requestId, system.Separator())) {
    // Exclusive creation lets the first answer win. On failure written_ stays empty, so the file
    // of the other answer is not removed by this call.
    if (!reader.CreateExclusive(answerPath_, AnswerText(answer))) {
      result_ = AnswerResult{false, "request " + request_.requestId + " has an answer already"};
      return;
    }
    // Remembers which file was written, so that Poll can tell it from a later one at the same
    // path. If a quick waiter has already removed it this is empty, which Poll counts as taken.
    written_ = reader.LookAt(answerPath_);
    deadline_ = reader.SteadyNow() + takeWait;
  }
  AnswerInFlight(const AnswerInFlight&) = delete;
  AnswerInFlight& operator=(const AnswerInFlight&) = delete;
  ~AnswerInFlight() override {
    // A call dropped before it was settled takes its answer back, so that a waiter does not act on
    // it later.
    if (!result_) Withdraw("ended before the answer was taken");
  }

  std::optional<AnswerResult> Poll() noexcept override {
    // Once settled, the result stays the same however often the call is polled, and no file is
    // looked at again.
    if (result_) return result_;
    try {
      // Looked at before the request and the deadline, so an answer found taken counts as sent
      // even when the time is already up.
      const auto now = reader_.LookAt(answerPath_);
      if (!now || !written_ || !(now->identity == written_->identity)) {
        result_ = AnswerResult{true, std::string(AnswerText(answer_)) + " sent to request " +
                                         request_.requestId + " of session " + shown_ + " (" +
                                         request_.tool + ": " + request_.summary + ")"};
        return result_;
      }
      // A request that can no longer be read, or whose waiter is dead, has nobody left to take the
      // answer, so waiting for the deadline would be pointless.
      const RequestRead still = ReadRequest(reader_, requestPath_, request_.requestId);
      if (!still.request || !WaiterAlive(*system_, *still.request)) {
        return Withdraw("request " + request_.requestId + " ended before it took the answer");
      }
      if (reader_.SteadyNow() >= deadline_) {
        return Withdraw("request " + request_.requestId + " did not take the answer in time");
      }
      return std::nullopt;
    } catch (const std::exception& failure) {
      return Withdraw(OneLine(failure.what(), kSummaryColumns));
    } catch (...) {
      return Withdraw("unexpected failure");
    }
  }

  TimePoint Deadline() const noexcept override { return deadline_; }

  // Takes back the answer that no waiter took, so none is left behind,
  // and ends the call with `why`.
  AnswerResult Withdraw(const std::string& why) noexcept {
    if (written_) {
      try {
        // Removes the file only if it is still the one written here; another one at the same path
        // stays. A failed removal is ignored so that the reason for withdrawing is still reported.
        static_cast<void>(reader_.RemoveIfSame(answerPath_, written_->identity));
      } catch (...) {
      }
      // Makes a second withdrawal leave the path alone.
      written_.reset();
    }
    try {
      result_ = AnswerResult{false, why};
    } catch (...) {
      // Copying the reason can run out of memory. A default result still settles the call, so the
      // return below has a value to read.
      result_ = AnswerResult{};
    }
    return *result_;
  }

 private:
  platform::ReaderSystem& reader_;
  // Null in a call refused from the start. Poll returns the stored result there before it would
  // use the pointer.
  platform::System* system_ = nullptr;
  PendingRequest request_;
  std::string shown_;
  Answer answer_ = Answer::Deny;
  std::string answerPath_;
  std::string requestPath_;
  // The file as it was right after writing. Empty when nothing was written, when it was taken
  // before that look, and after a withdrawal.
  std::optional<platform::EntryFacts> written_;
  TimePoint deadline_{};
  // Empty while the answer is in flight; a value ends the call, and Poll and the destructor test
  // it first.
  std::optional<AnswerResult> result_;
};

// Finds the request that `target` names and writes its answer, or says why
// not. Throws what the store's reads throw.
std::unique_ptr<AnswerInFlight> Start(platform::System& system, platform::ReaderSystem& reader,
                                      const std::string& store, const std::string& target,
                                      Answer answer, std::chrono::milliseconds takeWait) {
  const auto [session, named] = SplitAnswerTarget(target);
  const std::string shown = ForTerminal(session);
  // A refusal is a call that is already settled, not a null pointer, so callers get the reason
  // through Poll like any other result.
  const auto refuse = [&reader](const std::string& why) {
    return std::make_unique<AnswerInFlight>(reader, why);
  };
  const char separator = system.Separator();
  const std::string folder = RequestsFolder(store, separator);
  const auto folderFacts = reader.LookAt(folder);
  // Without the folder no request can be pending, which is an ordinary answer and not a failed
  // check.
  if (!folderFacts) return refuse("nothing is pending for session " + shown);
  if (const auto problem = EntryProblem(folderFacts, platform::EntryKind::Folder, 0)) {
    return refuse(ForTerminal(folder) + " is refused: " + *problem);
  }

  // Listed even when the request is named, since the refusal below can then say which one is
  // pending now.
  const PendingList pending = PendingRequests(system, reader, store);
  std::vector<PendingRequest> ofSession;
  for (const PendingRequest& request : pending.requests) {
    if (OfSession(request, session)) ofSession.push_back(request);
  }
  PendingRequest request;
  if (named) {
    const RequestRead read = ReadRequest(reader, RequestPath(folder, *named, separator), *named);
    // A file that is there but fails its checks is reported with its problem. One that is gone
    // falls through to the "not pending" refusal.
    if (!read.request && !read.gone) {
      return refuse("request " + *named + " is refused: " + read.problem);
    }
    // Naming a request is not enough: it must also belong to the named session and have a living
    // waiter. The first test guards the two that read the request.
    if (!read.request || !OfSession(*read.request, session) ||
        !WaiterAlive(system, *read.request)) {
      std::string why = "request " + *named + " is not pending for session " + shown;
      if (!ofSession.empty()) why += " (pending now: " + ofSession.front().requestId + ")";
      return refuse(why);
    }
    request = *read.request;
  } else {
    if (ofSession.empty()) {
      std::string why = "nothing is pending for session " + shown;
      // Refused files may be why nothing was found, so their number and the first problem go into
      // the message.
      if (!pending.refused.empty()) {
        why += " (" + std::to_string(pending.refused.size()) +
               " request file(s) refused, first: " + pending.refused.front() + ")";
      }
      return refuse(why);
    }
    // With two or more pending, picking one could allow something the user did not mean, so the
    // target has to name it.
    if (ofSession.size() > 1) {
      return refuse(std::to_string(ofSession.size()) + " requests are pending for session " +
                    shown + "; name one as SESSION:REQUEST");
    }
    request = ofSession.front();
  }
  // The answer file is written by this constructor, so everything that can refuse the target has
  // to come before it.
  return std::make_unique<AnswerInFlight>(system, reader, std::move(request), folder, shown, answer,
                                          takeWait);
}

AnswerOutcome OutcomeOf(const AnswerResult& result) {
  return AnswerOutcome{result.taken ? 0 : 1, result.message};
}

AnswerOutcome Answering(platform::System& system, platform::ReaderSystem& reader,
                        const std::string& store, const std::string& target, Answer answer,
                        std::chrono::milliseconds takeWait, const AnswerPause& pause) {
  const auto call = Start(system, reader, store, target, answer, takeWait);
  // Settles refusals and answers taken at once, before any pause or watch begins.
  if (const auto result = call->Poll()) return OutcomeOf(*result);
  if (pause) {
    // Beside another watch: no watch of its own, which would take the
    // program's stop signals, but a look every round.
    for (;;) {
      // Rounded up, because 0.4 ms left would otherwise become a wait of 0 and the loop would spin
      // until the deadline.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(call->Deadline() - reader.SteadyNow());
      // With 5000 ms left this pauses 50 ms, with 20 ms left 20 ms. Past the deadline the time
      // left is negative and becomes 0, and the next Poll withdraws the answer.
      if (!pause(std::clamp(left, std::chrono::milliseconds{0}, kPollRound))) {
        return OutcomeOf(call->Withdraw("ended before the answer was taken"));
      }
      if (const auto result = call->Poll()) return OutcomeOf(*result);
    }
  }
  // Started after the answer was written and before the next look, so that
  // the waiter's taking it is either seen by that look or wakes the wait.
  const auto watch = reader.StartWatch({{RequestsFolder(store, system.Separator()), ""}}, false);
  for (;;) {
    if (const auto result = call->Poll()) return OutcomeOf(*result);
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(call->Deadline() - reader.SteadyNow());
    // Whatever else ends the wait, the loop goes back to Poll, which alone decides whether the
    // answer was taken.
    const platform::WatchWake wake = watch->Wait(std::clamp(
        left, std::chrono::milliseconds{0}, watch->Notifies() ? kNotifiedRound : kPollRound));
    if (wake.what == platform::Wake::Stop) {
      return OutcomeOf(call->Withdraw("ended before the answer was taken"));
    }
  }
}

}  // namespace

std::pair<std::string, std::optional<std::string>> SplitAnswerTarget(const std::string& target) {
  // Splits at the last colon, and only when a request id follows it, so a session name may contain
  // colons itself. Otherwise the whole target is the session.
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

std::unique_ptr<AnswerCall> StartAnswer(platform::System& system, platform::ReaderSystem& reader,
                                        const std::string& store, const std::string& target,
                                        Answer answer,
                                        std::chrono::milliseconds takeWait) noexcept {
  try {
    return Start(system, reader, store, target, answer, takeWait);
  } catch (const std::exception& failure) {
    return std::make_unique<AnswerInFlight>(reader, OneLine(failure.what(), kSummaryColumns));
  } catch (...) {
    // Without memory even for the refusal, the null call is the caller's
    // to treat as one.
  }
  try {
    // The second try needs only a fixed message; null is returned when even that cannot be built.
    return std::make_unique<AnswerInFlight>(reader, "unexpected failure");
  } catch (...) {
    return nullptr;
  }
}

int RunAnswer(platform::System& system, platform::ReaderSystem& reader, const std::string& store,
              const std::string& target, Answer answer,
              std::chrono::milliseconds takeWait) noexcept {
  // Passes no pause, so the wait runs on a watch of its own and a stop signal takes the answer
  // back.
  return Tell(reader, AnswerRequest(system, reader, store, target, answer, takeWait));
}

AnswerOutcome AnswerRemote(platform::ReaderSystem& reader, const HostSettings& hosts,
                           const Session& session, const std::optional<std::string>& requestId,
                           Answer answer) noexcept {
  try {
    // For messages only; the host's name goes to the query unchanged further down.
    const std::string host = OneLine(session.remote.value_or(""), kRemoteLineColumns);
    // The file name stands in for a missing id, which the remote side accepts too, as OfSession
    // matches either.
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
    // Works on a copy, so that the query reaches this host alone and the longer limit does not
    // carry over to other queries.
    one.hosts = {session.remote.value_or("")};
    // kTakeWait adds 5 seconds: a limit of 10 becomes 15.
    one.timeoutSeconds += std::chrono::ceil<std::chrono::seconds>(kTakeWait).count();
    // The request is always named, even when it comes from the listing. If it has ended since, the
    // remote reader refuses instead of answering a newer request that the user has not seen.
    HostQuery query(reader, one, {"--answer", id + ":" + request, std::string(AnswerText(answer))});
    const HostRun run = query.Finish().front();
    // A run that did not start or timed out is handled first, as its exit status and output would
    // not tell how the answer went.
    if (!run.started) return Refuse(host + ": " + OneLine(run.startFailure, kRemoteLineColumns));
    if (run.timedOut) {
      return Refuse(host + ": no answer within " + std::to_string(one.timeoutSeconds) + "s");
    }
    std::string line = FirstLine(run.exitCode == 0 ? run.output : run.errorOutput);
    // The remote reader's own reason reads as this one's, without its
    // program and option named twice.
    if (line.rfind(kPrefix, 0) == 0) line.erase(0, std::string_view(kPrefix).size());
    if (run.exitCode == 0) return AnswerOutcome{0, host + ": " + OneLine(line, kRemoteLineColumns)};
    // Without a line there is no reason to pass on, so the status is all that can be reported.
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
    // Accepts the id, the session file name, or that name without ".json".
    if (session.sessionId == name || session.file == name || session.file == name + ".json") {
      found.push_back(&session);
    }
  }
  const bool remote = std::any_of(found.begin(), found.end(),
                                  [](const Session* session) { return session->remote; });
  // The same name on two machines could mean either session, so nothing is sent. Several matches
  // that are all local go on to RunAnswer, which looks at the pending requests itself.
  if (found.size() > 1 && remote) {
    return Tell(reader, Refuse("session " + ForTerminal(name) +
                               " is listed by more than one machine; answer it on its own"));
  }
  // Also taken when the snapshot has no such session: RunAnswer reads the store afresh and may
  // find a request, or says that nothing is pending.
  if (!remote) return RunAnswer(system, reader, store, target, answer);
  // Exactly one session is left here, and it is a remote one.
  return Tell(reader, AnswerRemote(reader, hosts, *found.front(), named, answer));
}

}  // namespace sessions
