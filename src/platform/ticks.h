// The program's time unit: 100-nanosecond intervals since 0001-01-01 UTC.
#pragma once

#include <cstdint>

namespace platform {

// 100-nanosecond intervals since 0001-01-01T00:00:00 UTC.
using Ticks = std::int64_t;

}  // namespace platform
