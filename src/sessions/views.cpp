/*
 * Turns a snapshot of the store into output: an aligned listing, a screen of limited height, a
 * one-line summary, JSON, and the changes between two snapshots. ListingLines does the layout,
 * ListingView joins its lines, and ScreenLines cuts them to the height under a heading. StateRank
 * is shared by the sort order, the colors and the summary's counts, and staleness is judged by
 * IsStale throughout. Ages come from options.now, so one call measures against a single moment.
 * Recorded text goes through ForTerminal before it enters a listing or a change line.
 */
#include "sessions/views.h"

#include <algorithm>
#include <map>

#include "input/lookup.h"
#include "sessions/json_out.h"
#include "sessions/text.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kDim = "\x1b[2m";
// A hundred years of 366 days, or 3162240000 seconds. It needs 64 bits, and a number of this size
// times 86400 is about 2.7e14, far inside their range.
constexpr std::int64_t kMaxDuration = 100LL * 366 * 86400;

// Lower ranks are listed first. An unknown state is 3 and a missing one 4, so they sort apart,
// though SummaryView counts both as "other" and StateColor gives both one color.
int StateRank(const std::optional<std::string>& state) {
  if (!state) return 4;
  if (*state == "attention") return 0;
  if (*state == "working") return 1;
  if (*state == "done") return 2;
  return 3;
}

const char* StateColor(const std::optional<std::string>& state) {
  switch (StateRank(state)) {
    case 0:
      return "\x1b[1;31m";  // bold red: the user is needed
    case 1:
      return "\x1b[33m";  // yellow: busy
    case 2:
      return "\x1b[32m";  // green: finished
    default:
      return "\x1b[35m";  // magenta: a state this reader does not know
  }
}

// Missing text becomes empty here; callers that want "?" or "-" instead test for it themselves.
std::string Shown(const std::optional<std::string>& text) { return text ? ForTerminal(*text) : ""; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows folders ("C:\...") compare without regard to letter case.
bool SameFolderText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // The form of a decides for both. If only b had the colon, the two would differ at that place
  // anyway.
  const bool windows = a.size() >= 2 && a[1] == ':';
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = windows ? LowerAscii(a[i]) : a[i];
    const char y = windows ? LowerAscii(b[i]) : b[i];
    // On Windows either slash matches the other, so "C:\Work" and "c:/work" are the same folder.
    if (x != y && !(windows && IsSeparator(x) && IsSeparator(y))) return false;
  }
  return true;
}

// The span is a view and not a copy, so the text it points to must outlive the tokens.
struct TokenText {
  input::Token token;
  std::string_view span;
};

std::vector<TokenText> Tokens(const input::Document& document, input::ValueRef value) {
  std::vector<TokenText> tokens;
  input::TokenWalker walker(document, value);
  while (walker.Next()) tokens.push_back({walker.Current(), walker.Span()});
  return tokens;
}

bool Opens(input::Token token) {
  return token == input::Token::BeginObject || token == input::Token::BeginArray;
}
bool Closes(input::Token token) {
  return token == input::Token::EndObject || token == input::Token::EndArray;
}

// A value as short text: strings without quotes, numbers as written,
// objects as "name value, name value" (in braces when nested), arrays in
// brackets.
std::string Flat(const TokenText* begin, const TokenText* end) {
  std::string out;
  // One entry for each object or array now open, true once it has had an item and the next one
  // needs a comma.
  std::vector<bool> hasItems;
  bool afterName = false;
  // Runs before each name and value to place the comma. A value right after its name takes none,
  // since the name has already had it: {"a":1,"b":[2,3]} becomes "a 1, b [2, 3]".
  const auto item = [&] {
    if (afterName) {
      afterName = false;
      return;
    }
    if (hasItems.empty()) return;
    if (hasItems.back()) out += ", ";
    hasItems.back() = true;
  };
  for (const TokenText* t = begin; t != end; ++t) {
    switch (t->token) {
      case input::Token::BeginObject:
        item();
        // Tested before the push, as the end of an object is tested after the pop, so both see the
        // same depth and the outermost object gets neither brace.
        if (!hasItems.empty()) out += '{';
        hasItems.push_back(false);
        break;
      case input::Token::BeginArray:
        item();
        out += '[';
        hasItems.push_back(false);
        break;
      case input::Token::EndObject:
        hasItems.pop_back();
        if (!hasItems.empty()) out += '}';
        break;
      case input::Token::EndArray:
        hasItems.pop_back();
        out += ']';
        break;
      case input::Token::Name:
        item();
        out += DecodeLenient(t->span);
        out += ' ';
        afterName = true;
        break;
      case input::Token::String:
        item();
        out += DecodeLenient(t->span);
        break;
      case input::Token::Number:
        item();
        out += t->span;
        break;
      case input::Token::True:
        item();
        out += "true";
        break;
      case input::Token::False:
        item();
        out += "false";
        break;
      case input::Token::Null:
        item();
        out += "null";
        break;
    }
  }
  return out;
}

// A member that is missing and one that is not a string both give nullopt, so callers treat them
// alike.
std::optional<std::string> Text(const input::Document& document, std::string_view name) {
  const auto value = input::FindMember(document, name);
  if (!value || document.KindOf(*value) != input::Kind::String) return std::nullopt;
  return DecodeLenient(document.StringBody(value->offset));
}

// A width of 0 means no limit.
std::string Fit(std::string line, const ViewOptions& options) {
  return options.width == 0 ? line : FitEnd(line, options.width);
}

std::optional<std::int64_t> SecondsBetween(platform::Ticks from, platform::Ticks to) {
  const platform::Ticks delta = to - from;
  std::int64_t seconds = delta / store::kTicksPerSecond;
  // Division in C++ cuts toward zero, so a negative remainder needs one more step down: -1.5
  // seconds becomes -2 and not -1. A time slightly in the future thus shows as "-1s" rather than
  // "0s".
  if (delta % store::kTicksPerSecond < 0) --seconds;
  return seconds;
}

// The lines of the usage snapshot: a heading with its age and session,
// then one line per member of its rate limits.
void AppendUsage(const input::Document& usage, const ViewOptions& options,
                 std::vector<std::string>& lines) {
  std::string heading = "Usage";
  std::vector<std::string> about;
  // A time that cannot be parsed is shown as it was recorded, instead of an age.
  if (const auto updated = Text(usage, "updatedUtc")) {
    const auto ticks = store::ParseTimestamp(*updated);
    about.push_back(ticks ? AgeText(SecondsBetween(*ticks, options.now)) + " ago"
                          : ForTerminal(*updated));
  }
  if (const auto id = Text(usage, "sessionId")) about.push_back("session " + ForTerminal(*id));
  if (!about.empty()) {
    heading += " (";
    for (std::size_t i = 0; i < about.size(); ++i) heading += (i ? ", " : "") + about[i];
    heading += ")";
  }
  lines.push_back(Fit(heading + ":", options));
  const auto limits = input::FindMember(usage, "rateLimits");
  if (!limits) {
    lines.push_back(Fit("  no rate limits", options));
    return;
  }
  const std::vector<TokenText> tokens = Tokens(usage, *limits);
  const TokenText* const first = tokens.data();
  const TokenText* const last = first + tokens.size();
  // Limits of another kind have no members to split, so the whole value goes on one line.
  if (usage.KindOf(*limits) != input::Kind::Object) {
    lines.push_back(Fit("  " + ForTerminal(Flat(first, last)), options));
    return;
  }
  // One line per member: its name, then its value flat.
  const TokenText* t = first + 1;
  // The first and last tokens are the braces of the limits themselves. Between them t stands on a
  // member's name at the start of each round, and an empty object gives no lines.
  while (t < last - 1) {
    const std::string name = DecodeLenient(t->span);
    const TokenText* const begin = ++t;
    // Finds the end of the member's value. A plain value leaves the depth at 0 and ends after one
    // token; an object or array runs to its own closing token. {"x":{"y":1},"z":2} gives the lines
    // "x: y 1" and "z: 2".
    int depth = 0;
    do {
      if (Opens(t->token)) ++depth;
      if (Closes(t->token)) --depth;
      ++t;
    } while (depth > 0);
    lines.push_back(Fit("  " + ForTerminal(name) + ": " + ForTerminal(Flat(begin, t)), options));
  }
}

}  // namespace

// The pointers lead into the snapshot's own sessions, so the snapshot must outlive the result and
// its sessions must stay where they are.
std::vector<const Session*> Ordered(const StoreSnapshot& snapshot) {
  std::vector<const Session*> order;
  order.reserve(snapshot.sessions.size());
  for (const Session& session : snapshot.sessions) order.push_back(&session);
  std::stable_sort(order.begin(), order.end(), [](const Session* a, const Session* b) {
    const int ra = StateRank(a->state);
    const int rb = StateRank(b->state);
    if (ra != rb) return ra < rb;
    // Two missing times count as equal and go on to the file name. Once the times differ, at most
    // one is missing, and the session that has a time goes first.
    if (a->updated != b->updated) {
      // Most recent first; an unreadable time after every readable one.
      if (!a->updated || !b->updated) return a->updated.has_value();
      return *a->updated > *b->updated;
    }
    // The last tie-break keeps sessions of equal rank and time in the same order from one call to
    // the next.
    return a->file < b->file;
  });
  return order;
}

// Negative when the session was updated after `now`, as can happen when clocks disagree.
std::optional<std::int64_t> AgeSeconds(const Session& session, platform::Ticks now) {
  if (!session.updated) return std::nullopt;
  return SecondsBetween(*session.updated, now);
}

// Gives the largest whole unit and drops the rest: 3599 is "59m" and 90000 is "1d". A negative age
// keeps its sign, so -300 is "-5m".
std::string AgeText(std::optional<std::int64_t> seconds) {
  if (!seconds) return "?";
  const std::int64_t s = *seconds < 0 ? -*seconds : *seconds;
  std::string text;
  if (s < 60) {
    text = std::to_string(s) + "s";
  } else if (s < 3600) {
    text = std::to_string(s / 60) + "m";
  } else if (s < 86400) {
    text = std::to_string(s / 3600) + "h";
  } else {
    text = std::to_string(s / 86400) + "d";
  }
  return *seconds < 0 ? "-" + text : text;
}

// Unlike AgeText this loses nothing: 90061 is "1d1h1m1s", and units that come to zero are left
// out, so 3601 is "1h1s". The argument must not be negative, since no unit would fit and the text
// would be empty.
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

// Adds up pairs of a number and a unit: "1h30m" is 3600 + 1800 = 5400. Units may repeat and come
// in any order. A bare number, an unknown unit, a total of zero or one above the limit gives
// nullopt.
std::optional<std::int64_t> ParseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::int64_t total = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    std::int64_t number = 0;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      number = number * 10 + (text[i] - '0');
      // Checked after each digit, so a long row of digits is refused before the number can
      // overflow.
      if (number > kMaxDuration) return std::nullopt;
      ++i;
    }
    // Either no digits stand before the unit, as in "h", or no unit follows them, as in "90".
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
    // The total was within the limit before this pair, so the sum could not overflow before being
    // tested here.
    if (total > kMaxDuration) return std::nullopt;
  }
  if (total == 0) return std::nullopt;
  return total;
}

// An age equal to the limit is not stale yet, and a session without a readable time is never
// stale.
bool IsStale(const Session& session, const ViewOptions& options) {
  const auto age = AgeSeconds(session, options.now);
  return age && *age > options.staleAfterSeconds;
}

// Shortens a folder at or below home to start with "~": with home "/home/a/", "/home/a/x" becomes
// "~/x". Separators at the end of home are dropped first, but a lone "/" is kept. An empty home
// changes nothing.
std::string ShownFolder(std::string_view folder, std::string_view home) {
  while (home.size() > 1 && IsSeparator(home.back())) home.remove_suffix(1);
  if (home.empty() || folder.size() < home.size() ||
      !SameFolderText(folder.substr(0, home.size()), home)) {
    return std::string(folder);
  }
  if (folder.size() == home.size()) return "~";
  // The match must end at a whole entry, or "/home/ab" would pass for a folder below "/home/a".
  if (!IsSeparator(folder[home.size()])) return std::string(folder);
  return "~" + std::string(folder.substr(home.size()));
}

// Works in two passes: the first makes the text of each row and measures the columns, the second
// lays the rows out in the widths found. The footer, with stale sessions, usage and unreadable
// files, is gathered apart and added last, also when there are no sessions.
std::vector<std::string> ListingLines(const StoreSnapshot& snapshot, const ViewOptions& options) {
  std::vector<std::string> lines;
  const std::string store = ForTerminal(ShownFolder(snapshot.store, options.home));
  if (snapshot.sessions.empty()) {
    lines.push_back(Fit(
        (snapshot.storeExists ? "No sessions in " + store + "."
                              : "No sessions: " + store + " does not exist yet.") +
            " Register lanternfly-indicators as your agent host's hook command to see them here.",
        options));
  }

  struct Row {
    const Session* session;
    bool stale;
    std::string state, age, folder, detail;
  };
  std::vector<Row> rows;
  std::size_t stateWidth = 0, ageWidth = 0, folderWidth = 0, detailWidth = 0;
  std::size_t staleCount = 0;
  for (const Session* session : Ordered(snapshot)) {
    Row row{session,
            IsStale(*session, options),
            session->state ? Shown(session->state) : "?",
            AgeText(AgeSeconds(*session, options.now)),
            session->cwd ? ForTerminal(ShownFolder(*session->cwd, options.home)) : "-",
            Shown(session->detail)};
    // The mark has to be added before the widths are taken, or the state column would be too small
    // for it.
    if (row.stale) {
      row.state += " (stale)";
      ++staleCount;
    }
    stateWidth = std::max(stateWidth, DisplayWidth(row.state));
    ageWidth = std::max(ageWidth, DisplayWidth(row.age));
    folderWidth = std::max(folderWidth, DisplayWidth(row.folder));
    detailWidth = std::max(detailWidth, DisplayWidth(row.detail));
    rows.push_back(std::move(row));
  }

  // The state and age columns stay whole; the folder and the detail share
  // what is left, the folder getting at least half when both do not fit.
  const std::size_t fixed = stateWidth + 2 + ageWidth + 2;
  const bool limited = options.width != 0;
  // Fewer than four columns would be left for the folder and the detail. This also keeps the
  // subtraction of `fixed` below from wrapping, as it is done only when not narrow.
  const bool narrow = limited && fixed + 4 > options.width;
  std::size_t folderColumn = folderWidth;
  std::size_t detailColumn = detailWidth;
  if (limited && !narrow) {
    const std::size_t rest = options.width - fixed;
    // With width 80, states of 9 and ages of 3, 64 columns are left. A folder of 50 and a detail
    // of 40 do not fit: the folder gets max(32, 22) = 32 and the detail 30. With a folder of 60
    // and a detail of 10, the folder gets max(32, 52) = 52 and the detail keeps its 10.
    if (folderWidth + 2 + detailWidth > rest) {
      folderColumn = std::min(
          folderWidth,
          std::max(rest / 2, rest > detailWidth + 2 ? rest - detailWidth - 2 : std::size_t{0}));
      // The comparison comes first because the sizes are unsigned and a plain subtraction could
      // wrap to a huge width.
      detailColumn = rest > folderColumn + 2 ? rest - folderColumn - 2 : 0;
    }
  }
  for (const Row& row : rows) {
    std::string line = PadRight(row.state, stateWidth);
    // The padding is counted from the plain state, because the color codes add characters but no
    // columns. A stale row gets no state color, as the whole line is dimmed below.
    if (options.color && !row.stale) {
      line = StateColor(row.session->state) + row.state + kReset +
             std::string(stateWidth - DisplayWidth(row.state), ' ');
    }
    line += "  " + PadLeft(row.age, ageWidth) + "  ";
    std::string rest = PadRight(narrow ? row.folder : FitMiddle(row.folder, folderColumn),
                                narrow ? 0 : folderColumn);
    // Without a detail no gap is added either.
    if (!row.detail.empty() && (narrow || detailColumn > 0)) {
      rest += "  " + (narrow ? row.detail : FitEnd(row.detail, detailColumn));
    }
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    line += rest;
    // The line is put together again from the plain state, without its color, so the cut cannot
    // fall inside an escape sequence.
    if (narrow) {
      // Too narrow for columns: cut the plain line.
      line =
          FitEnd(PadRight(row.state, stateWidth) + "  " + PadLeft(row.age, ageWidth) + "  " + rest,
                 options.width);
    }
    // Dimmed only after the line has been fitted, so the codes do not count toward the width and
    // the reset is not cut off.
    if (options.color && row.stale) line = kDim + line + kReset;
    lines.push_back(std::move(line));
  }

  std::vector<std::string> footer;
  if (staleCount > 0) {
    footer.push_back(Fit(std::to_string(staleCount) + " stale (no update for more than " +
                             DurationText(options.staleAfterSeconds) +
                             "); lanternfly-sessions --prune removes " +
                             (staleCount == 1 ? "it" : "them") + ".",
                         options));
  }
  if (snapshot.usage) AppendUsage(*snapshot.usage, options, footer);
  // A copy, because the snapshot is constant and the name of an unreadable usage file is listed
  // with the others.
  std::vector<std::string> unreadable = snapshot.unreadable;
  if (snapshot.usageUnreadable) unreadable.push_back("usage.json");
  if (!unreadable.empty()) {
    std::string line = "Unreadable:";
    for (std::size_t i = 0; i < unreadable.size(); ++i) {
      line += (i == 0 ? " " : ", ") + ForTerminal(unreadable[i]);
    }
    footer.push_back(Fit(line, options));
  }
  if (!footer.empty()) {
    // The empty line parts the rows from the footer; without rows there is nothing to part.
    if (!rows.empty()) lines.emplace_back();
    lines.insert(lines.end(), footer.begin(), footer.end());
  }
  return lines;
}

std::string ListingView(const StoreSnapshot& snapshot, const ViewOptions& options) {
  std::string out;
  for (const std::string& line : ListingLines(snapshot, options)) {
    out += line;
    out += '\n';
  }
  return out;
}

// Returns at most `rows` lines, the heading included, and none when `rows` is 0.
std::vector<std::string> ScreenLines(const StoreSnapshot& snapshot, const ViewOptions& options,
                                     std::size_t rows) {
  std::vector<std::string> lines;
  if (rows == 0) return lines;
  lines.push_back(Fit("lanternfly-sessions  " +
                          ForTerminal(ShownFolder(snapshot.store, options.home)) + "  (q to quit)",
                      options));
  // Bold is added after the fitting, for the same reason as the dimming in ListingLines.
  if (options.color) lines.back() = "\x1b[1m" + lines.back() + kReset;
  std::vector<std::string> listing = ListingLines(snapshot, options);
  // With 10 rows and 20 lines of listing, 8 lines are shown and the last row says that 12 more
  // follow: 1 + 8 + 1 = 10. With a single row only the heading is left.
  if (listing.size() + 1 > rows) {
    const std::size_t shown = rows >= 2 ? rows - 2 : 0;
    const std::size_t more = listing.size() - shown;
    listing.resize(shown);
    if (rows >= 2) listing.push_back(Fit("… " + std::to_string(more) + " more lines", options));
  }
  lines.insert(lines.end(), listing.begin(), listing.end());
  return lines;
}

// Returns the complaint about the first unknown placeholder, or nullopt when there is none. The
// names here must match those that SummaryView fills in.
std::optional<std::string> CheckTemplate(std::string_view format) {
  static const std::string_view kKnown[] = {"attention", "working", "done",
                                            "other",     "stale",   "total"};
  std::size_t pos = 0;
  while ((pos = format.find('{', pos)) != std::string_view::npos) {
    const std::size_t end = format.find('}', pos);
    if (end == std::string_view::npos) break;
    const std::string_view name = format.substr(pos + 1, end - pos - 1);
    // Only letters and underscores make a placeholder. Other text in braces, such as "{}" or
    // "{1}", is accepted here, and SummaryView copies it as it stands.
    const bool word = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
    if (word && std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
      return "unknown placeholder {" + std::string(name) +
             "} (known: {attention} {working} {done} {other} {stale} {total})";
    }
    pos = end;
  }
  return std::nullopt;
}

std::string SummaryView(const StoreSnapshot& snapshot, const ViewOptions& options,
                        const std::optional<std::string>& format) {
  // Without sessions the result is wholly empty, without even a line end, whatever the format.
  if (snapshot.sessions.empty()) return {};
  std::size_t counts[4] = {0, 0, 0, 0};  // attention, working, done, other
  std::size_t stale = 0;
  for (const Session& session : snapshot.sessions) {
    if (IsStale(session, options)) {
      ++stale;
    } else {
      // A stale session is counted as stale and not under its state, so the five counts add up to
      // the total. The cap puts a missing state, rank 4, into the last place of the array.
      ++counts[std::min(StateRank(session.state), 3)];
    }
  }
  const std::pair<std::string_view, std::size_t> named[] = {
      {"attention", counts[0]}, {"working", counts[1]}, {"done", counts[2]},
      {"other", counts[3]},     {"stale", stale},       {"total", snapshot.sessions.size()}};
  std::string out;
  if (!format) {
    // Stops before the sixth entry, the total, which only a format can ask for. Counts of zero are
    // left out, as in "1 attention, 2 working".
    for (std::size_t i = 0; i < 5; ++i) {
      if (named[i].second == 0) continue;
      if (!out.empty()) out += ", ";
      out += std::to_string(named[i].second) + " " + std::string(named[i].first);
    }
  } else {
    const std::string& f = *format;
    std::size_t i = 0;
    while (i < f.size()) {
      bool replaced = false;
      if (f[i] == '{') {
        for (const auto& [name, count] : named) {
          // The closing brace must follow at once, so "{done" without it stays plain text. For a
          // "{" at the very end, i + 1 equals the size, a position that compare still accepts.
          if (f.compare(i + 1, name.size(), name) == 0 && i + 1 + name.size() < f.size() &&
              f[i + 1 + name.size()] == '}') {
            out += std::to_string(count);
            // The name and its two braces.
            i += name.size() + 2;
            replaced = true;
            break;
          }
        }
      }
      // Text that is not a known placeholder is copied one character at a time, so a placeholder
      // later in it is still found.
      if (!replaced) out += f[i++];
    }
  }
  out += '\n';
  return out;
}

// Gives the values as recorded: the folder is not shortened to "~" and the text does not go
// through ForTerminal. The sessions come in the same order as in the listing.
std::string JsonView(const StoreSnapshot& snapshot, const ViewOptions& options) {
  JsonOut json(true);
  json.BeginObject();
  json.Name("store");
  json.Text(snapshot.store);
  json.Name("sessions");
  json.BeginArray();
  for (const Session* session : Ordered(snapshot)) {
    json.BeginObject();
    json.Name("file");
    json.Text(session->file);
    json.Name("sessionId");
    json.OptionalText(session->sessionId);
    json.Name("state");
    json.OptionalText(session->state);
    json.Name("cwd");
    json.OptionalText(session->cwd);
    json.Name("transcriptPath");
    json.OptionalText(session->transcriptPath);
    json.Name("event");
    json.OptionalText(session->event);
    json.Name("detail");
    json.OptionalText(session->detail);
    json.Name("updatedUtc");
    json.OptionalText(session->updatedUtc);
    json.Name("ageSeconds");
    // The age is negative for a time in the future, and null when the session has no readable
    // time.
    if (const auto age = AgeSeconds(*session, options.now)) {
      json.Integer(*age);
    } else {
      json.Null();
    }
    json.Name("stale");
    json.Bool(IsStale(*session, options));
    json.EndObject();
  }
  json.EndArray();
  json.Name("unreadable");
  json.BeginArray();
  for (const std::string& file : snapshot.unreadable) json.Text(file);
  json.EndArray();
  json.Name("usage");
  if (snapshot.usage) {
    // The recorded document is copied whole, from its root, so members that the listing does not
    // show are kept too.
    json.Copy(*snapshot.usage, snapshot.usage->Root());
  } else {
    json.Null();
  }
  json.Name("statusLine");
  if (snapshot.statusLine) {
    json.Copy(*snapshot.statusLine, snapshot.statusLine->Root());
  } else {
    json.Null();
  }
  json.EndObject();
  return json.Result() + "\n";
}

bool Change::StateChanged() const {
  // A session that has appeared or gone counts as changed, so both sides exist when the states are
  // compared.
  if (!previous || !current) return true;
  return previous->state != current->state;
}

// Matches sessions by file name: with a and b before and b and c after, a is reported as gone, c
// as new, and b only if it differs. Each change has at least one of its two sides, which
// ChangeLine, ChangeJson and ChangeEnvironment rely on.
std::vector<Change> Changes(const StoreSnapshot& before, const StoreSnapshot& after) {
  // The keys are views of the names inside the snapshots, which outlive the maps; the changes get
  // copies.
  std::map<std::string_view, const Session*> old;
  for (const Session& session : before.sessions) old[session.file] = &session;
  std::map<std::string_view, const Session*> now;
  for (const Session& session : after.sessions) now[session.file] = &session;
  std::vector<Change> changes;
  // Both maps are ordered by file name; merge them.
  auto a = old.begin();
  auto b = now.begin();
  while (a != old.end() || b != now.end()) {
    // The smaller name is missing from the other side. Since both maps are sorted, it cannot turn
    // up there later.
    if (b == now.end() || (a != old.end() && a->first < b->first)) {
      changes.push_back({std::string(a->first), *a->second, std::nullopt});
      ++a;
    } else if (a == old.end() || b->first < a->first) {
      changes.push_back({std::string(b->first), std::nullopt, *b->second});
      ++b;
    } else {
      if (!(*a->second == *b->second)) {
        changes.push_back({std::string(a->first), *a->second, *b->second});
      }
      ++a;
      ++b;
    }
  }
  return changes;
}

// Writes a line such as "done  abc  ~/src  tests pass  (was working)". A session that has gone
// starts with "gone" and takes its name and folder from the previous side.
std::string ChangeLine(const Change& change, const ViewOptions& options) {
  const Session& shown = change.current ? *change.current : *change.previous;
  std::string line =
      change.current ? (change.current->state ? Shown(change.current->state) : "?") : "gone";
  // The file name stands in for a session that recorded no id.
  line += "  " + (shown.sessionId ? Shown(shown.sessionId) : ForTerminal(shown.file));
  if (shown.cwd) line += "  " + ForTerminal(ShownFolder(*shown.cwd, options.home));
  if (change.current && change.current->detail && !change.current->detail->empty()) {
    line += "  " + Shown(change.current->detail);
  }
  if (!change.previous) {
    line += "  (new)";
  } else if (change.StateChanged()) {
    // Also reached for a session that has gone, so its line ends with the last state it had.
    line += "  (was " + (change.previous->state ? Shown(change.previous->state) : "?") + ")";
  }
  return line + "\n";
}

// The id and the folder fall back to the previous side, so a session that has gone can still be
// told; its state, event, detail and time are passed on as missing.
std::string ChangeJson(const Change& change) {
  const Session& shown = change.current ? *change.current : *change.previous;
  const std::optional<std::string> none;
  JsonOut json(false);
  json.BeginObject();
  json.Name("sessionId");
  json.OptionalText(shown.sessionId);
  json.Name("file");
  json.Text(change.file);
  json.Name("previousState");
  json.OptionalText(change.previous ? change.previous->state : none);
  json.Name("state");
  json.OptionalText(change.current ? change.current->state : none);
  json.Name("event");
  json.OptionalText(change.current ? change.current->event : none);
  json.Name("detail");
  json.OptionalText(change.current ? change.current->detail : none);
  json.Name("cwd");
  json.OptionalText(shown.cwd);
  json.Name("updatedUtc");
  json.OptionalText(change.current ? change.current->updatedUtc : none);
  json.EndObject();
  return json.Result() + "\n";
}

std::vector<platform::EnvironmentEntry> ChangeEnvironment(const Change& change) {
  const Session& shown = change.current ? *change.current : *change.previous;
  // Missing and empty text both become an empty value, so the command that gets these variables
  // cannot tell them apart. The six names are set for every change.
  const auto value = [](const std::optional<std::string>& text) { return text.value_or(""); };
  const std::optional<std::string> none;
  return {
      {"LANTERNFLY_SESSION_ID", value(shown.sessionId)},
      {"LANTERNFLY_STATE", value(change.current ? change.current->state : none)},
      {"LANTERNFLY_PREVIOUS_STATE", value(change.previous ? change.previous->state : none)},
      {"LANTERNFLY_EVENT", value(change.current ? change.current->event : none)},
      {"LANTERNFLY_DETAIL", value(change.current ? change.current->detail : none)},
      {"LANTERNFLY_CWD", value(shown.cwd)},
  };
}

}  // namespace sessions
