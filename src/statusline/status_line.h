// The status line command: the run record and the usage snapshot.
#pragma once

#include "input/json_reader.h"
#include "platform/system.h"

namespace statusline {

// The usage snapshot document: `updatedUtc`, `sessionId` when the input's
// `session_id` is a string, and `rateLimits`, a copy of `rate_limits`.
// Throws platform::Failure(Text) when `session_id` or a string or name inside
// `rate_limits` cannot be decoded.
std::string UsageDocument(const input::Document& input, input::ValueRef rateLimits,
                          platform::Ticks now);

class StatusLine {
 public:
  // Reads the status line input from standard input, leaves the run record,
  // and when the input carries a `rate_limits` object replaces the usage
  // snapshot through its temporary file. Handles every failure itself,
  // through the failure report, and returns 0. Never throws.
  static int Run(platform::System& system, platform::Ticks now) noexcept;
};

}  // namespace statusline
