/*
 * These tests fix the mapping between tick counts and timestamp text in both directions. Text
 * written by TimestampText has one fixed form and must parse back to the same ticks, while
 * ParseTimestamp also accepts looser forms and answers nullopt for the rest. Tick 0 is the start
 * of year 1, and expected values are built as offsets from the Unix epoch.
 */
#include "store/timestamp.h"

#include <gtest/gtest.h>

namespace store {
namespace {

constexpr platform::Ticks kUnixEpoch = platform::kUnixEpochTicks;
// A tick is 100 nanoseconds, which is why the text carries seven fraction digits.
constexpr platform::Ticks kSecond = 10000000;
constexpr platform::Ticks kDay = 86400 * kSecond;

// The first and last rows are the ends of the range, from year 1 to the final tick of year 9999.
TEST(TimestampTextTest, Table) {
  const struct {
    platform::Ticks ticks;
    const char* text;
  } kCases[] = {
      {0, "0001-01-01T00:00:00.0000000Z"},
      {kUnixEpoch, "1970-01-01T00:00:00.0000000Z"},
      {kUnixEpoch + 1, "1970-01-01T00:00:00.0000001Z"},
      {kUnixEpoch + 9 * 3600 * kSecond + 5 * 60 * kSecond + 7 * kSecond + 1230000,
       "1970-01-01T09:05:07.1230000Z"},
      // 2000-02-29 is a leap day; 1900 had none.
      {kUnixEpoch + 11016 * kDay + kSecond - 1, "2000-02-29T00:00:00.9999999Z"},
      {kUnixEpoch - 25508 * kDay, "1900-03-01T00:00:00.0000000Z"},
      {3155378975999999999, "9999-12-31T23:59:59.9999999Z"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TimestampText(c.ticks), c.text);
    EXPECT_EQ(ParseTimestamp(c.text), c.ticks);
  }
}

TEST(TimestampTextTest, EveryTextReadsBackToItsTicks) {
  // Walk across many days, hours and tick remainders.
  for (platform::Ticks t = 0; t < 3155378975999999999; t += 7777777777777777) {
    const std::string text = TimestampText(t);
    ASSERT_EQ(text.size(), 28u);
    ASSERT_EQ(ParseTimestamp(text), t) << text;
  }
}

// Digits past the seventh are rounded to the nearest tick: an eighth digit of 5 adds one, 4 adds
// none, and 11:59:59.99999999 carries over to noon. An offset is subtracted, so 14:00+02:00 is
// 12:00Z. Offsets of 14 hours pass and 15 fail. The last row is rejected because its instant lies
// an hour before tick 0.
TEST(ParseTimestampTest, OtherForms) {
  const platform::Ticks noon = kUnixEpoch + 12 * 3600 * kSecond;
  const struct {
    const char* text;
    std::optional<platform::Ticks> ticks;
  } kCases[] = {
      {"1970-01-01T12:00:00.0000000z", noon},
      {"1970-01-01T12:00:00Z", noon},
      {"1970-01-01T12:00Z", noon},
      {"1970-01-01 12:00:00", noon},
      {"1970-01-01T12:00:00", noon},
      {"1970-01-01", kUnixEpoch},
      {"1970-01-01T12:00:00.5Z", noon + kSecond / 2},
      {"1970-01-01T12:00:00.00000005Z", noon + 1},
      {"1970-01-01T12:00:00.00000004Z", noon},
      {"1970-01-01T11:59:59.99999999Z", noon},
      // An offset names the UTC instant it states.
      {"1970-01-01T14:00:00+02:00", noon},
      {"1970-01-01T14:00:00+0200", noon},
      {"1970-01-01T14:00:00+02", noon},
      {"1970-01-01T07:30:00-04:30", noon},
      {"1970-01-01T12:00:00+00:00", noon},
      {"1970-01-01T12:00:00.0000000+14:00", noon - 14 * 3600 * kSecond},
      {"", std::nullopt},
      {"yesterday", std::nullopt},
      {"1970-13-01", std::nullopt},
      {"1970-02-29", std::nullopt},
      {"1970-01-32", std::nullopt},
      {"0000-01-01", std::nullopt},
      {"1970-01-01T24:00:00Z", std::nullopt},
      {"1970-01-01T12:60:00Z", std::nullopt},
      {"1970-01-01T12:00:60Z", std::nullopt},
      {"1970-01-01T12:00:00.Z", std::nullopt},
      {"1970-01-01T12:00:00ZZ", std::nullopt},
      {"1970-01-01T12:00:00+15:00", std::nullopt},
      {"1970-01-01T12:00:00 Z", std::nullopt},
      {" 1970-01-01", std::nullopt},
      {"70-01-01", std::nullopt},
      {"0001-01-01T00:00:00+01:00", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseTimestamp(c.text), c.ticks);
  }
}

}  // namespace
}  // namespace store
