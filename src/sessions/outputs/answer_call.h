// An answer to a permission request on its way to its waiter, which an
// output polls beside its other work, so that the watch never waits for it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "sessions/sources/requests.h"

namespace sessions {

// How an answer ended: taken by its waiter or not, and one neutralised line
// saying what was sent, or why nothing was.
struct AnswerResult {
  bool taken = false;
  std::string message;
};

// An answer written for its waiter to take. Destroying it before its end
// takes the answer back, so that none is left behind.
class AnswerCall {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~AnswerCall() = default;
  // The result once there is one (taken, refused, ended, or not taken by
  // the deadline); nullopt while the waiter may still take it. Never
  // throws or waits.
  virtual std::optional<AnswerResult> Poll() noexcept = 0;
  // When Poll gives up waiting for the waiter.
  virtual TimePoint Deadline() const noexcept = 0;
};

// Answers the request that `target` names (SESSION:REQUEST), only while it
// is pending: a call whose result is known at once when the answer was
// refused, null only when out of memory. Never throws or waits.
using AnswerStarter =
    std::function<std::unique_ptr<AnswerCall>(const std::string& target, Answer answer)>;

}  // namespace sessions
