// lanternfly-sessions --answer: answers the pending permission request of a
// session, allow once or deny, and waits until its waiter has taken it.
#pragma once

#include <chrono>
#include <string>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/sources/requests.h"

namespace sessions {

// How long the answer waits for the waiting process to take it.
inline constexpr std::chrono::milliseconds kTakeWait{5000};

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
