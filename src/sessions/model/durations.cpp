#include "sessions/model/durations.h"

#include "store/timestamp.h"

namespace sessions {

namespace {

constexpr std::int64_t kMaxDuration = 100LL * 366 * 86400;

}  // namespace

std::int64_t SecondsBetween(platform::Ticks from, platform::Ticks to) {
  const platform::Ticks delta = to - from;
  std::int64_t seconds = delta / store::kTicksPerSecond;
  if (delta % store::kTicksPerSecond < 0) --seconds;
  return seconds;
}

std::optional<std::int64_t> AgeSeconds(const Session& session, platform::Ticks now) {
  if (!session.updated) return std::nullopt;
  return SecondsBetween(*session.updated, now);
}

std::string AgeText(std::optional<std::int64_t> seconds) {
  if (!seconds) return "?";
  // The writer's clock was ahead; how far says nothing useful.
  if (*seconds < 0) return "in the future";
  const std::int64_t s = *seconds;
  if (s < 60) return std::to_string(s) + "s";
  if (s < 3600) return std::to_string(s / 60) + "m";
  if (s < 86400) return std::to_string(s / 3600) + "h";
  return std::to_string(s / 86400) + "d";
}

std::string DurationText(std::int64_t seconds) {
  if (seconds == 0) return "0s";
  static const std::pair<std::int64_t, char> kUnits[] = {
      {86400, 'd'}, {3600, 'h'}, {60, 'm'}, {1, 's'}};
  std::string text;
  for (const auto& [size, letter] : kUnits) {
    if (seconds >= size) {
      text += std::to_string(seconds / size);
      text += letter;
      seconds %= size;
    }
  }
  return text;
}

std::optional<std::int64_t> ParseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t total = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::int64_t number = 0;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + (text[i] - '0');
      if (number > kMaxDuration) return std::nullopt;
      ++i;
    }
    if (i == digits || i == text.size()) return std::nullopt;
    std::int64_t unit;
    switch (text[i]) {
      case 's':
        unit = 1;
        break;
      case 'm':
        unit = 60;
        break;
      case 'h':
        unit = 3600;
        break;
      case 'd':
        unit = 86400;
        break;
      default:
        return std::nullopt;
    }
    ++i;
    total += number * unit;
    if (total > kMaxDuration) return std::nullopt;
  }
  if (total == 0) return std::nullopt;
  return total;
}

}  // namespace sessions
