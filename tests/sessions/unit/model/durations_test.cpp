// Ages and durations, as shown and as given in options.
#include "sessions/model/durations.h"

#include <gtest/gtest.h>

namespace sessions {
namespace {

// Checks both directions of the duration texts: option values parsed to seconds, with an empty
// optional for refused input such as zero, a missing unit or a huge count, and seconds turned back
// into text.
TEST(SessionsDurationsTest, DurationsAndAges) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } kDurations[] = {{"90s", 90},     {"30m", 1800}, {"6h", 21600}, {"2d", 172800},
                    {"1h30m", 5400}, {"0s", {}},    {"5", {}},     {"5x", {}},
                    {"", {}},        {"h", {}},     {"-5m", {}},   {"99999999999d", {}}};
  for (const auto& c : kDurations) EXPECT_EQ(ParseDuration(c.text), c.seconds) << c.text;

  // Ages keep the largest unit, rounded down: 3599 seconds are 59m, not 1h. DurationText keeps the
  // rest as well, so 5400 gives 1h30m.
  const struct {
    std::optional<std::int64_t> seconds;
    const char* text;
  } kAges[] = {{0, "0s"},     {59, "59s"},           {60, "1m"},
               {3599, "59m"}, {3600, "1h"},          {86399, "23h"},
               {86400, "1d"}, {-1, "in the future"}, {-7200, "in the future"},
               {{}, "?"}};
  for (const auto& c : kAges) EXPECT_EQ(AgeText(c.seconds), c.text);
  EXPECT_EQ(DurationText(5400), "1h30m");
}

}  // namespace
}  // namespace sessions
