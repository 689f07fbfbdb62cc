/*
 * Turns pressed keys into a wake and cuts long waits into slices for the watches.
 */
#include "platform/watch_portable.h"

#include <algorithm>

namespace platform {

WatchWake KeysWake(std::string_view keys) {
  for (const char key : keys) {
    if (IsStopKey(static_cast<unsigned char>(key))) return {Wake::Key, 'q'};
  }
  if (keys.empty()) return {Wake::Key, 0};
  return {Wake::Key, keys.front(), std::string(keys)};
}

std::chrono::milliseconds NextSlice(std::chrono::steady_clock::time_point deadline,
                                    std::chrono::steady_clock::time_point now,
                                    std::chrono::milliseconds longest) noexcept {
  if (now >= deadline) return std::chrono::milliseconds{0};
  // Rounding up matters: 0.4 ms left becomes 1, not 0, which would have the caller poll without
  // pause until the deadline.
  return std::min(std::chrono::ceil<std::chrono::milliseconds>(deadline - now), longest);
}

}  // namespace platform
