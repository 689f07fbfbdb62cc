// The program's time unit: 100-nanosecond intervals since 0001-01-01 UTC.
#pragma once

#include <cstdint>

namespace platform {

// 100-nanosecond intervals since 0001-01-01T00:00:00 UTC.
using Ticks = std::int64_t;

// Ticks from 0001-01-01 to the Unix epoch, 1970-01-01T00:00:00 UTC.
inline constexpr Ticks kUnixEpochTicks = 621355968000000000LL;

}  // namespace platform
