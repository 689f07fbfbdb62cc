// lanternfly-sessions --answer-hook: the command registered on the host's
// permission requests, which records the request and waits for an answer.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "sessions/model/snapshot.h"
#include "sessions/sources/requests.h"

namespace sessions {

// How long the hook waits for an answer by default: a little under the
// host's own default time limit for a hook command (60 s), so that the
// hook ends by itself, its request removed, before the host kills it.
inline constexpr std::chrono::seconds kDefaultAnswerWait{55};

// The exact decision document that the host reads for `answer`: allow this
// once, or deny with a fixed message. Nothing in it comes from any input.
std::string DecisionDocument(Answer answer);

// True when the session file read now (`now`, nullopt when it is missing)
// shows that the host's own prompt was answered after the request was made
// at `requested`: a state other than attention stored at or after that
// time, or a session file that was there (`before`) and is gone. A state
// stored before the request, and the attention that the indicator hook
// stores for the same request, are no such sign.
bool MovedOn(const std::optional<Session>& before, const std::optional<Session>& now,
             platform::Ticks requested);

// Reads the event from standard input, records a request in the store's
// requests folder and waits up to `wait` for its answer, for the session to
// move on, or for a request to end (SIGTERM, SIGHUP). Prints the decision
// document of an answer taken, and nothing in every other case. Removes its
// request however it ends. Returns 0; never fails.
int RunAnswerHook(platform::System& system, platform::ReaderSystem& reader,
                  const std::string& store, std::chrono::milliseconds wait) noexcept;

}  // namespace sessions
