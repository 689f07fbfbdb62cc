/*
 * Converts between ticks counted from 0001-01-01 and date texts. TimestampText splits the ticks
 * into a day number and a rest, and CivilFromDays turns the day number into a date. ParseTimestamp
 * goes the other way: a Reader moves left to right over the text while the date, clock and
 * fraction are added up and the zone offset is taken off. Both day conversions count years from
 * March and are each other's inverse.
 */
#include "store/timestamp.h"

#include <cstdint>

namespace store {

namespace {

constexpr platform::Ticks kTicksPerMinute = 60 * kTicksPerSecond;
constexpr platform::Ticks kTicksPerDay = 24 * 60 * kTicksPerMinute;
// 0001-01-01 to 9999-12-31 inclusive.
constexpr std::int64_t kDaysInRange = 3652059;

// Days from 0001-01-01 to the given proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // Shift the year to begin in March so that the leap day comes last.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are first lowered by 399 to round down: year
  // -1 belongs to era -1.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // (153 * m + 2) / 5 is the number of days before month m counted from March: 0, 31, 61, 92. For
  // 0001-01-01 the year becomes 0 and m is 10, giving day 306, which the final subtraction turns
  // into 0.
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // 306 days from 0000-03-01 to 0001-01-01.
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 306;
}

struct Civil {
  std::int64_t year;
  unsigned month;
  unsigned day;
};

Civil CivilFromDays(std::int64_t days) {
  days += 306;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto dayOfEra = static_cast<unsigned>(days - era * 146097);
  // The corrections take out leap days before dividing by 365. Day 1460 is the 29 February that
  // ends the fourth year; without them it would give year 4 instead of 3.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const unsigned mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = dayOfYear - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close the March-based year, so they belong to the next calendar year.
  const std::int64_t year = static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

bool IsLeap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(std::int64_t year, unsigned month) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` must be 1 to 12, since it indexes the table.
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

void AppendDigits(std::string& out, std::int64_t value, int width) {
  char digits[20];
  // Filling from the right gives leading zeros: 7 in width 2 is "07". A value too wide for the
  // field would lose its high digits.
  for (int i = width - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  out.append(digits, static_cast<std::size_t>(width));
}

// A cursor over the text being read.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool AtEnd() const { return pos_ == text_.size(); }
  // The position moves only on a match, so callers can try alternatives one after another.
  bool Take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool PeekDigit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Exactly `width` digits.
  std::optional<unsigned> Digits(int width) {
    unsigned value = 0;
    for (int i = 0; i < width; ++i) {
      // Digits already read stay consumed on failure, so the caller must give up rather than try
      // another form.
      if (!PeekDigit()) return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text_[pos_++] - '0');
    }
    return value;
  }
  // Ticks of a fraction of any length, rounded half up to the nearest tick.
  platform::Ticks Fraction() {
    platform::Ticks ticks = 0;
    int count = 0;
    bool roundUp = false;
    while (PeekDigit()) {
      const int digit = text_[pos_++] - '0';
      // Seven digits make whole ticks, the eighth decides the rounding, and later ones are just
      // consumed. "99999999" yields 10000000, a full second, which carries correctly because the
      // caller adds it to a plain count.
      if (count < 7) {
        ticks = ticks * 10 + digit;
      } else if (count == 7) {
        roundUp = digit >= 5;
      }
      ++count;
    }
    // Short fractions are scaled up: "5" becomes 5000000 ticks.
    for (; count < 7; ++count) ticks *= 10;
    return ticks + (roundUp ? 1 : 0);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

}  // namespace

std::string TimestampText(platform::Ticks ticks) {
  const std::int64_t days = ticks / kTicksPerDay;
  platform::Ticks rest = ticks % kTicksPerDay;
  const Civil date = CivilFromDays(days);
  std::string out;
  out.reserve(28);
  AppendDigits(out, date.year, 4);
  out += '-';
  AppendDigits(out, date.month, 2);
  out += '-';
  AppendDigits(out, date.day, 2);
  out += 'T';
  AppendDigits(out, rest / (60 * kTicksPerMinute), 2);
  rest %= 60 * kTicksPerMinute;
  out += ':';
  AppendDigits(out, rest / kTicksPerMinute, 2);
  rest %= kTicksPerMinute;
  out += ':';
  AppendDigits(out, rest / kTicksPerSecond, 2);
  out += '.';
  AppendDigits(out, rest % kTicksPerSecond, 7);
  out += 'Z';
  return out;
}

std::optional<platform::Ticks> ParseTimestamp(std::string_view text) {
  Reader in(text);
  const auto year = in.Digits(4);
  if (!year || !in.Take('-')) return std::nullopt;
  const auto month = in.Digits(2);
  if (!month || !in.Take('-')) return std::nullopt;
  const auto day = in.Digits(2);
  // The month is tested before DaysInMonth is called, which relies on it.
  if (!day || *year < 1 || *month < 1 || *month > 12 || *day < 1 ||
      *day > DaysInMonth(*year, *month)) {
    return std::nullopt;
  }
  platform::Ticks ticks = DaysFromCivil(*year, *month, *day) * kTicksPerDay;

  if (in.Take('T') || in.Take('t') || in.Take(' ')) {
    const auto hour = in.Digits(2);
    if (!hour || !in.Take(':')) return std::nullopt;
    const auto minute = in.Digits(2);
    if (!minute || *hour > 23 || *minute > 59) return std::nullopt;
    ticks += (*hour * 60 + *minute) * kTicksPerMinute;
    if (in.Take(':')) {
      const auto second = in.Digits(2);
      if (!second || *second > 59) return std::nullopt;
      ticks += *second * kTicksPerSecond;
      if (in.Take('.')) {
        // Fraction would accept zero digits and return 0, so a bare point is refused here.
        if (!in.PeekDigit()) return std::nullopt;
        ticks += in.Fraction();
      }
    }
  }

  if (in.Take('Z') || in.Take('z')) {
    // UTC: the clock reading stands.
  } else if (!in.AtEnd()) {
    int sign;
    if (in.Take('+'))
      sign = 1;
    else if (in.Take('-'))
      sign = -1;
    else
      return std::nullopt;
    const auto hours = in.Digits(2);
    if (!hours) return std::nullopt;
    unsigned minutes = 0;
    if (!in.AtEnd()) {
      // The colon is optional, and "+HH" alone leaves the minutes at 0.
      in.Take(':');
      const auto m = in.Digits(2);
      if (!m || *m > 59) return std::nullopt;
      minutes = *m;
    }
    if (*hours * 60 + minutes > 14 * 60) return std::nullopt;
    // The text is a local reading at that offset; the instant it names is
    // that reading minus the offset.
    ticks -= sign * static_cast<platform::Ticks>(*hours * 60 + minutes) * kTicksPerMinute;
  }
  if (!in.AtEnd()) return std::nullopt;
  // The offset or the rounding can push a valid date out of range: "0001-01-01T00:00+01:00" falls
  // an hour before tick 0, and "9999-12-31T23:59:59.99999999" rounds up to the excluded end.
  if (ticks < 0 || ticks >= kDaysInRange * kTicksPerDay) return std::nullopt;
  return ticks;
}

}  // namespace store
