// The status line command: the run record and the usage snapshot.
#pragma once

#include "app/system.h"
#include "input/json_reader.h"

namespace statusline {

// The usage snapshot document: `updatedUtc`, `sessionId` when the input's
// `session_id` is a string, and `rateLimits`, a copy of `rate_limits`.
// Throws app::Failure(Text) when `session_id` or a string or name inside
// `rate_limits` cannot be decoded.
std::string UsageDocument(const input::Document& input, input::ValueRef rateLimits, app::Ticks now);

class StatusLine {
 public:
  // Reads the status line input from standard input, leaves the run record,
  // and when the input carries a `rate_limits` object replaces the usage
  // snapshot through its temporary file. Handles every failure itself,
  // through the failure report, and returns 0. Never throws.
  static int Run(app::System& system, app::Ticks now) noexcept;
};

}  // namespace statusline
