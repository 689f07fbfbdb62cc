// The run timestamp as text, and the reading of stored timestamp texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/ticks.h"

namespace store {

inline constexpr platform::Ticks kTicksPerSecond = 10000000;

// The 28-character text "YYYY-MM-DDTHH:MM:SS.FFFFFFFZ" of a UTC time, with
// the exact seven-digit tick remainder. `ticks` must lie in years 1 to 9999.
std::string TimestampText(platform::Ticks ticks);

// Reads a stored date and time and returns its ticks, or nullopt when the
// text is not one. Accepted: "YYYY-MM-DD", optionally followed by "T" or a
// blank and "HH:MM", optional ":SS" and an optional fraction of any length
// (read to the nearest tick); then optionally "Z" or "z" (UTC), or an offset
// "+HH:MM", "-HH:MM", "+HHMM" or "+HH" of at most 14 hours, which names the
// UTC instant that it states. A text without a zone is taken as it stands.
// TimestampText's output reads back to exactly its ticks.
[[nodiscard]] std::optional<platform::Ticks> ParseTimestamp(std::string_view text);

}  // namespace store
