// Ages and durations: as shown in the views and as given in options.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/ticks.h"
#include "sessions/model/snapshot.h"

namespace sessions {

// Whole seconds from `from` to `to`, rounded down (negative when `to` is
// earlier).
std::int64_t SecondsBetween(platform::Ticks from, platform::Ticks to);

// Whole seconds from updatedUtc to `now` (rounded down, negative for a
// future time), or nullopt when updatedUtc cannot be read.
std::optional<std::int64_t> AgeSeconds(const Session& session, platform::Ticks now);

// "12s", "4m", "3h", "2d"; "in the future" for a future time; "?" when
// unknown.
std::string AgeText(std::optional<std::int64_t> seconds);

// A duration in its largest whole units: "90s" is "1m30s", "6h" is "6h".
std::string DurationText(std::int64_t seconds);

// Reads "90s", "30m", "6h", "2d" or a sequence of them ("1h30m"); nullopt
// for anything else, for zero and for more than 100 years.
std::optional<std::int64_t> ParseDuration(std::string_view text);

}  // namespace sessions
