// lanternfly-sessions --answer: answers the pending permission request of a
// session, allow once or deny, and waits until its waiter has taken it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/snapshot.h"
#include "sessions/outputs/answer_call.h"
#include "sessions/sources/remote_hosts.h"
#include "sessions/sources/requests.h"

namespace sessions {

// How long the answer waits for the waiting process to take it.
inline constexpr std::chrono::milliseconds kTakeWait{5000};

// How an answer went: the exit status (0: taken by its waiter) and one
// neutralised line saying what was sent, or why nothing was.
struct AnswerOutcome {
  int exitCode = 1;
  std::string message;
};

// `target` as SESSION and, when it ends in ":" and a request id, that id.
std::pair<std::string, std::optional<std::string>> SplitAnswerTarget(const std::string& target);

// Waits at most `most` between two looks at whether the answer was taken;
// false when the wait is to end now (the answer is then taken back).
using AnswerPause = std::function<bool(std::chrono::milliseconds most)>;

// Answers the request that `target` names, as RunAnswer does, and returns
// the outcome in place of writing it. Without `pause` it waits on a watch
// of the requests folder, which takes the program's stop signals for that
// time; with it, it looks every 50 ms and pauses in between, as a thread
// beside another watch must. Never throws.
AnswerOutcome AnswerRequest(platform::System& system, platform::ReaderSystem& reader,
                            const std::string& store, const std::string& target, Answer answer,
                            std::chrono::milliseconds takeWait = kTakeWait,
                            const AnswerPause& pause = {}) noexcept;

// Answers the request that `target` names, as AnswerRequest does, without
// waiting: the answer file is written now, and the call's Poll tells
// whether its waiter took it within `takeWait`. Null only when out of
// memory. Never throws.
std::unique_ptr<AnswerCall> StartAnswer(platform::System& system, platform::ReaderSystem& reader,
                                        const std::string& store, const std::string& target,
                                        Answer answer,
                                        std::chrono::milliseconds takeWait = kTakeWait) noexcept;

// Answers the request of `session`, a session of another host, through
// that host's reader: runs `<remote reader> --answer SESSION:REQUEST
// allow|deny` there over ssh, the words quoted for the remote shell.
// REQUEST is `requestId` when given, else the request the host listed for
// the session; with neither nothing is run. The outcome carries the
// remote reader's status (0 or 1) and its one line, neutralised and
// prefixed with the host. Never throws.
AnswerOutcome AnswerRemote(platform::ReaderSystem& reader, const HostSettings& hosts,
                           const Session& session, const std::optional<std::string>& requestId,
                           Answer answer) noexcept;

// --answer over a snapshot with the hosts' sessions merged: a session of
// another host is answered there (AnswerRemote), any other here
// (RunAnswer). A session id that names sessions of more than one machine
// is refused. Writes the outcome and returns the exit status. Never
// throws.
int RunAnswerWithHosts(platform::System& system, platform::ReaderSystem& reader,
                       const std::string& store, const StoreSnapshot& snapshot,
                       const HostSettings& hosts, const std::string& target,
                       Answer answer) noexcept;

// Answers the request that `target` names: SESSION (the one request pending
// for that session id or session file name) or SESSION:REQUEST (that
// request, only while it is pending). Writes the answer file, then waits up
// to `takeWait` for the waiter to take it. Returns 0 once it was taken;
// otherwise says why in one line on standard error, leaves no answer behind
// and returns 1: nothing pending, the request named not the one pending, a
// request file or folder that fails its checks, a request that ended, or
// one not taken in time. Never throws.
int RunAnswer(platform::System& system, platform::ReaderSystem& reader, const std::string& store,
              const std::string& target, Answer answer,
              std::chrono::milliseconds takeWait = kTakeWait) noexcept;

}  // namespace sessions
