#include "sessions/views/listing.h"

#include <algorithm>

#include "input/lookup.h"
#include "input/token_copy.h"
#include "sessions/model/durations.h"
#include "sessions/model/text.h"
#include "sessions/sources/host_lines.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kDim = "\x1b[2m";
constexpr const char* kReverse = "\x1b[7m";
// The live view's keys, in its title line.
constexpr const char* kKeysHelp =
    "\xE2\x86\x91\xE2\x86\x93 or j/k select, Enter focus, a attention";
// Between a session's folder and its title.
constexpr const char* kTitleMark = " \xC2\xB7 ";  // U+00B7
// A cut detail keeps at least this many columns (three characters and "…").
constexpr std::size_t kMinDetailColumns = 4;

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

// A reset time as the host gives it, seconds since 1970, as a UTC time
// ("2025-12-20 07:00 UTC"); nullopt for anything else.
std::optional<std::string> ResetTime(std::string_view number) {
  // At most eleven digits: years up to 5138, which the timestamp text holds.
  if (number.empty() || number.size() > 11 ||
      number.find_first_not_of("0123456789") != std::string_view::npos) {
    return std::nullopt;
  }
  platform::Ticks seconds = 0;
  for (const char c : number) seconds = seconds * 10 + (c - '0');
  const std::string text =
      store::TimestampText(platform::kUnixEpochTicks + seconds * store::kTicksPerSecond);
  return text.substr(0, 10) + " " + text.substr(11, 5) + " UTC";
}

// The rate limits as short lines. For an object, one line per member: its
// name, then its value flat; for any other value, one flat line. Flat means
// strings without quotes, numbers as written, objects as "name value, name
// value" (in braces when nested), arrays in brackets, and a reset time
// ("resets_at") as a time.
class RateLimitLines {
 public:
  void Item(bool first, std::size_t depth) {
    if (depth == 1 && perMember_) {
      lines_.emplace_back();
    } else if (!first) {
      Current() += ", ";
    }
  }
  void Open(bool object, std::size_t depth) {
    lastName_.clear();
    depth_ = depth;
    if (depth == 1) {
      perMember_ = object;
      if (object) return;  // its members are the lines
    }
    if (!object) {
      Current() += '[';
    } else if (depth != FlatRoot()) {
      Current() += '{';
    }
  }
  void Close(bool object, std::size_t depth, bool) {
    depth_ = depth - 1;
    if (depth == 1 && object) return;
    if (!object) {
      Current() += ']';
    } else if (depth != FlatRoot()) {
      Current() += '}';
    }
  }
  void Name(std::string_view body) {
    lastName_ = DecodeLenient(body);
    Current() += lastName_ + (depth_ == 1 && perMember_ ? ": " : " ");
  }
  void String(std::string_view body) {
    lastName_.clear();
    Current() += DecodeLenient(body);
  }
  void Literal(std::string_view text) {
    const auto time = lastName_ == "resets_at" ? ResetTime(text) : std::nullopt;
    lastName_.clear();
    Current() += time ? *time : std::string(text);
  }

  const std::vector<std::string>& Lines() const { return lines_; }

 private:
  // The depth of the objects shown without braces: each member's value, or
  // the whole value when it is no object.
  std::size_t FlatRoot() const { return perMember_ ? 2 : 1; }
  std::string& Current() {
    if (lines_.empty()) lines_.emplace_back();
    return lines_.back();
  }

  std::vector<std::string> lines_;
  std::string lastName_;
  std::size_t depth_ = 0;
  bool perMember_ = false;
};

std::optional<std::string> Text(const input::Document& document, std::string_view name) {
  return input::LookupText(document, name, input::IllFormed::ReplaceAll);
}

std::string Fit(std::string line, const ViewOptions& options) {
  return options.width == 0 ? line : FitEnd(line, options.width);
}

// The lines of the usage snapshot: a heading with its age and session,
// then one line per member of its rate limits.
void AppendUsage(const input::Document& usage, const ViewOptions& options,
                 std::vector<std::string>& lines) {
  std::string heading = "Usage";
  std::vector<std::string> about;
  if (const auto updated = Text(usage, "updatedUtc")) {
    const auto ticks = store::ParseTimestamp(*updated);
    if (!ticks) {
      about.push_back(ForTerminal(*updated));
    } else if (const std::int64_t age = SecondsBetween(*ticks, options.now); age < 0) {
      about.push_back(AgeText(age));
    } else {
      about.push_back(AgeText(age) + " ago");
    }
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
  RateLimitLines flat;
  input::CopyValue(usage, *limits, flat);
  if (flat.Lines().empty()) lines.push_back(Fit("  no rate limits", options));
  for (const std::string& line : flat.Lines())
    lines.push_back(Fit("  " + ForTerminal(line), options));
}

// The line in place of the sessions when there are none; nothing when
// there are.
std::optional<std::string> NoSessionsLine(const StoreSnapshot& snapshot,
                                          const ViewOptions& options) {
  if (!snapshot.sessions.empty()) return std::nullopt;
  const std::string store = ForTerminal(ShownFolder(snapshot.store, options.home));
  if (!snapshot.unreadable.empty()) {
    // The hook is writing here; what it wrote cannot be read (listed below).
    return Fit("No readable sessions in " + store + ".", options);
  }
  return Fit((snapshot.storeExists ? "No sessions in " + store + "."
                                   : "No sessions: " + store + " does not exist yet.") +
                 " Register lanternfly-indicators as your agent host's hook command to see "
                 "them here.",
             options);
}

// One session's cells, made safe for the terminal.
struct Row {
  const Session* session;
  bool stale;
  std::string state, age, folder, detail, host, title;
};

// The rows of the sessions in listing order, at most `most`, and the width
// of each column over them.
struct Rows {
  std::vector<Row> rows;
  std::size_t stateWidth = 0, ageWidth = 0, folderWidth = 0, detailWidth = 0, hostWidth = 0;
};

Rows RowsUpTo(const StoreSnapshot& snapshot, const ViewOptions& options, std::size_t most) {
  Rows table;
  for (const Session* session : Ordered(snapshot, most)) {
    Row row{session,
            IsStale(*session, options),
            IsGone(*session) ? "gone"
            : session->state ? Shown(session->state)
                             : "?",
            AgeText(AgeSeconds(*session, options.now)),
            session->cwd ? ForTerminal(ShownFolder(*session->cwd, SessionHome(*session, options)))
                         : "-",
            options.requests && session->request
                ? "asks: " + ForTerminal(session->request->tool) + ": " +
                      ForTerminal(session->request->summary) + " (y allow once, n deny)"
                : Shown(session->detail),
            snapshot.withHosts ? HostName(*session) : "",
            Shown(session->title)};
    if (!row.title.empty()) row.folder += kTitleMark + row.title;
    if (row.stale) row.state += " (stale)";
    table.stateWidth = std::max(table.stateWidth, DisplayWidth(row.state));
    table.ageWidth = std::max(table.ageWidth, DisplayWidth(row.age));
    table.folderWidth = std::max(table.folderWidth, DisplayWidth(row.folder));
    table.detailWidth = std::max(table.detailWidth, DisplayWidth(row.detail));
    table.hostWidth = std::max(table.hostWidth, DisplayWidth(row.host));
    table.rows.push_back(std::move(row));
  }
  return table;
}

// How wide the folder and the detail are shown; `narrow` when even the
// fixed columns leave no room, and each line is then cut as a whole.
struct Columns {
  bool narrow = false;
  std::size_t folder = 0;
  std::size_t detail = 0;
};

Columns ColumnsFor(const Rows& table, bool withHosts, std::size_t width) {
  // The state and age columns stay whole; the folder and the detail share
  // what is left, the folder getting at least half when both do not fit.
  const std::size_t hostGap = withHosts ? 2 : 0;
  const std::size_t fixed = table.hostWidth + hostGap + table.stateWidth + 2 + table.ageWidth + 2;
  const bool limited = width != 0;
  Columns columns{limited && fixed + 4 > width, table.folderWidth, table.detailWidth};
  if (!limited || columns.narrow) return columns;
  const std::size_t rest = width - fixed;
  if (table.folderWidth + 2 + table.detailWidth <= rest) return columns;
  columns.folder = std::min(table.folderWidth, std::max(rest / 2, rest > table.detailWidth + 2
                                                                      ? rest - table.detailWidth - 2
                                                                      : std::size_t{0}));
  columns.detail = rest > columns.folder + 2 ? rest - columns.folder - 2 : 0;
  if (columns.detail < kMinDetailColumns) {
    // Too little for a detail worth reading: the folder takes it all.
    columns.folder = std::min(table.folderWidth, rest);
    columns.detail = 0;
  }
  return columns;
}

// The folder with the title after it: when both do not fit, the title
// stays whole in place of the folder's tail, as far as it fits itself.
std::string FitPlace(const Row& row, std::size_t width) {
  if (DisplayWidth(row.folder) <= width || row.title.empty()) {
    return FitMiddle(row.folder, width);
  }
  const std::size_t titleWidth = DisplayWidth(row.title) + DisplayWidth(kTitleMark);
  if (titleWidth + 4 > width) return FitEnd(row.title, width);
  const std::string folder = row.folder.substr(
      0, row.folder.size() - row.title.size() - std::string_view(kTitleMark).size());
  return FitEnd(folder, width - titleWidth) + kTitleMark + row.title;
}

// Reverse video over the whole line, taken up again after each reset of
// the colours within it.
std::string Highlighted(const std::string& line) {
  std::string shown = kReverse;
  for (std::size_t at = 0;;) {
    const std::size_t reset = line.find(kReset, at);
    shown += line.substr(at, reset - at);
    if (reset == std::string::npos) break;
    shown += std::string(kReset) + kReverse;
    at = reset + std::string_view(kReset).size();
  }
  return shown + kReset;
}

// One session's line: its columns fitted, coloured by state (dimmed when
// stale or gone) and highlighted when selected.
std::string SessionLine(const Row& row, const Rows& table, const Columns& columns, bool withHosts,
                        bool highlighted, const ViewOptions& options) {
  const std::string host = withHosts ? PadRight(row.host, table.hostWidth) + "  " : "";
  std::string line = host + PadRight(row.state, table.stateWidth);
  const bool dimmed = row.stale || IsGone(*row.session);
  if (options.color && !dimmed) {
    line = host + StateColor(row.session->state) + row.state + kReset +
           std::string(table.stateWidth - DisplayWidth(row.state), ' ');
  }
  line += "  " + PadLeft(row.age, table.ageWidth) + "  ";
  std::string rest = PadRight(columns.narrow ? row.folder : FitPlace(row, columns.folder),
                              columns.narrow ? 0 : columns.folder);
  if (!row.detail.empty() && (columns.narrow || columns.detail > 0)) {
    rest += "  " + (columns.narrow ? row.detail : FitEnd(row.detail, columns.detail));
  }
  while (!rest.empty() && rest.back() == ' ') rest.pop_back();
  line += rest;
  if (columns.narrow) {
    // Too narrow for columns: cut the plain line.
    line = FitEnd(host + PadRight(row.state, table.stateWidth) + "  " +
                      PadLeft(row.age, table.ageWidth) + "  " + rest,
                  options.width);
  }
  if (options.color && dimmed) line = kDim + line + kReset;
  if (highlighted) line = Highlighted(line);
  return line;
}

// The lines below the sessions: the hosts that could not be asked, the
// stale count (of all sessions, shown or not), the usage snapshot and the
// unreadable files.
std::vector<std::string> FooterLines(const StoreSnapshot& snapshot, const ViewOptions& options) {
  std::vector<std::string> footer;
  for (const RemoteStatus& status : snapshot.remotes) {
    if (!status.ok) footer.push_back(Fit(UnreachableLine(status), options));
  }
  const auto staleCount = static_cast<std::size_t>(
      std::count_if(snapshot.sessions.begin(), snapshot.sessions.end(),
                    [&](const Session& session) { return IsStale(session, options); }));
  if (staleCount > 0) {
    footer.push_back(Fit(std::to_string(staleCount) + " stale (no update for more than " +
                             DurationText(options.staleAfterSeconds) +
                             "); lanternfly-sessions --prune removes " +
                             (staleCount == 1 ? "it" : "them") + ".",
                         options));
  }
  if (snapshot.usage) AppendUsage(*snapshot.usage, options, footer);
  if (!snapshot.unreadable.empty()) {
    std::string line = "Unreadable:";
    for (std::size_t i = 0; i < snapshot.unreadable.size(); ++i) {
      const std::string& file = snapshot.unreadable[i];
      line += (i == 0 ? " " : ", ") + ForTerminal(file);
      if (std::find(snapshot.tooLarge.begin(), snapshot.tooLarge.end(), file) !=
          snapshot.tooLarge.end()) {
        line += " (too large)";
      }
    }
    footer.push_back(Fit(line, options));
  }
  return footer;
}

// The listing with at most `most` session rows formatted, the columns
// fitted to those; `left` is the number of session rows left out.
struct Listing {
  std::vector<std::string> lines;
  std::size_t left = 0;
};

Listing ListingUpTo(const StoreSnapshot& snapshot, const ViewOptions& options, std::size_t most) {
  std::vector<std::string> lines;
  if (auto line = NoSessionsLine(snapshot, options)) lines.push_back(std::move(*line));
  const Rows table = RowsUpTo(snapshot, options, most);
  const Columns columns = ColumnsFor(table, snapshot.withHosts, options.width);
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    lines.push_back(SessionLine(table.rows[i], table, columns, snapshot.withHosts,
                                options.highlight == i, options));
  }
  const std::vector<std::string> footer = FooterLines(snapshot, options);
  if (!footer.empty()) {
    if (!snapshot.sessions.empty()) lines.emplace_back();
    lines.insert(lines.end(), footer.begin(), footer.end());
  }
  return {std::move(lines), snapshot.sessions.size() - table.rows.size()};
}

}  // namespace

std::vector<std::string> ListingLines(const StoreSnapshot& snapshot, const ViewOptions& options) {
  return ListingUpTo(snapshot, options, snapshot.sessions.size()).lines;
}

std::string ListingView(const StoreSnapshot& snapshot, const ViewOptions& options) {
  std::string out;
  for (const std::string& line : ListingLines(snapshot, options)) {
    out += line;
    out += '\n';
  }
  return out;
}

std::vector<std::string> ScreenLines(const StoreSnapshot& snapshot, const ViewOptions& options,
                                     std::size_t rows) {
  std::vector<std::string> lines;
  if (rows == 0) return lines;
  lines.push_back(Fit("lanternfly-sessions  " +
                          ForTerminal(ShownFolder(snapshot.store, options.home)) + "  (q to quit)",
                      options));
  if (options.color) lines.back() = "\x1b[1m" + lines.back() + kReset;
  // The keys, under the title, while a session line still fits below.
  if (!snapshot.sessions.empty() && rows >= 3) {
    const bool asked =
        options.requests && std::any_of(snapshot.sessions.begin(), snapshot.sessions.end(),
                                        [](const Session& session) { return session.request; });
    lines.push_back(Fit(std::string(kKeysHelp) + (asked ? ", y/n answer" : ""), options));
    if (options.color) lines.back() = kDim + lines.back() + kReset;
  }
  // Only the session rows that can be shown are formatted: the room below
  // the title, less the line that says how many more there are.
  const std::size_t room = rows - lines.size();
  Listing listing = ListingUpTo(snapshot, options, room > 0 ? room - 1 : 0);
  std::size_t total = listing.lines.size() + listing.left;
  if (total <= room && listing.left > 0) {
    // Everything fits after all, the last session row too.
    listing = ListingUpTo(snapshot, options, room);
    total = listing.lines.size();
  }
  if (total > room) {
    const std::size_t shown = room > 0 ? room - 1 : 0;
    listing.lines.resize(shown);
    if (room > 0) {
      listing.lines.push_back(Fit("… " + std::to_string(total - shown) + " more lines", options));
    }
  }
  lines.insert(lines.end(), listing.lines.begin(), listing.lines.end());
  return lines;
}

}  // namespace sessions
