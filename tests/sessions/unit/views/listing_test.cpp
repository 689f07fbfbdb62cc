// The listing and the full-screen frame as pure functions of a snapshot and the clock.
#include "sessions/views/listing.h"

#include <gtest/gtest.h>

#include "sessions/model/text.h"
#include "support/sessions/view_samples.h"

namespace sessions {
namespace {

using namespace samples;

TEST(SessionsListingTest, ShowsEachSessionStaleCountAndUnreadableFiles) {
  EXPECT_EQ(ListingView(Sample(), Options()),
            "attention                   3h  /srv/x     Permission: Bash\n"
            "working                     0s  ~\n"
            "working                    12s  ~/src/app  Bash\n"
            "working (stale)             1d  ~/gone     Read\n"
            "done                        2m  ~/old      Finished\n"
            "paused           in the future  /tmp       future\n"
            "\n"
            "1 stale (no update for more than 6h); lanternfly-sessions --prune removes it.\n"
            "Unreadable: broken.json\n");
}

TEST(SessionsListingTest, FitsTheWidthShorteningFoldersInTheMiddle) {
  StoreSnapshot snapshot;
  snapshot.store = "/s";
  snapshot.storeExists = true;
  snapshot.sessions = {Make("a.json", "working", "2026-12-20T08:59:00Z",
                            "/home/dev/projects/very/deep/folder/of/work",
                            "A rather long detail that goes on")};
  // At width 40 the state and age columns with their gaps take 13 columns, the folder 13, the gap
  // 2 and the detail 12. At 20 the detail is dropped and the folder gets the remaining 7; at 14
  // just the ellipsis is left. The literals are split after the ellipsis because a following "f"
  // would be read as part of the \xA6 escape.
  const struct {
    std::size_t width;
    std::string line;
  } kCases[] = {
      {40,
       "working  1m  ~/proj\xE2\x80\xA6"
       "f/work  A rather lo\xE2\x80\xA6"},
      // Too little room for a detail worth reading: the folder takes it.
      {20,
       "working  1m  ~/p\xE2\x80\xA6"
       "ork"},
      {14, "working  1m  \xE2\x80\xA6"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ListingLines(snapshot, Options(c.width)), std::vector<std::string>{c.line})
        << c.width;
  }
  // The limit is in display columns, not bytes: an ellipsis is three bytes but one column. It
  // holds for the lines below the sessions too, and for widths smaller than the state column.
  for (std::size_t width : {10u, 20u, 30u, 50u, 80u}) {
    for (const std::string& line : ListingLines(Sample(), Options(width))) {
      EXPECT_LE(DisplayWidth(line), width) << line;
    }
  }
}

TEST(SessionsListingTest, ColoursStatesAndDimsStaleSessions) {
  ViewOptions options = Options();
  options.color = true;
  const auto lines = ListingLines(Sample(), options);
  // rfind with position 0 tests for a prefix. The reset right after "attention" shows that the
  // colour covers the state alone, while a stale line is dimmed from its start.
  EXPECT_EQ(lines[0].rfind("\x1b[1;31mattention\x1b[0m", 0), 0u) << lines[0];
  EXPECT_EQ(lines[3].rfind("\x1b[2mworking (stale)", 0), 0u) << lines[3];
}

// The selected line is in reverse video from end to end: after each reset
// of the colours within it the reverse is taken up again. The other lines
// stay as they are.
TEST(SessionsListingTest, SelectedLineStaysReversedAcrossItsColours) {
  const auto plain = ListingLines(Sample(), Options());
  // The colour codes wrap just the state word, so the expected line needs the rest of the plain
  // line separately.
  const std::string attentionRest = plain[0].substr(std::string_view("attention").size());
  const struct {
    bool color;
    std::size_t selected;  // 0: the attention session, 3: the stale one
    std::string line;
  } kCases[] = {
      {false, 0, "\x1b[7m" + plain[0] + "\x1b[0m"},
      {false, 3, "\x1b[7m" + plain[3] + "\x1b[0m"},
      {true, 0, "\x1b[7m\x1b[1;31mattention\x1b[0m\x1b[7m" + attentionRest + "\x1b[0m"},
      {true, 3, "\x1b[7m\x1b[2m" + plain[3] + "\x1b[0m\x1b[7m\x1b[0m"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.selected) + (c.color ? " in colour" : ""));
    ViewOptions options = Options();
    options.color = c.color;
    // Taken before the highlight is set, so the two listings differ in nothing but the selection.
    const auto unselected = ListingLines(Sample(), options);
    options.highlight = c.selected;
    auto lines = ListingLines(Sample(), options);
    EXPECT_EQ(lines[c.selected], c.line);
    // With the selected line put back, comparing the whole vectors shows that no other line
    // changed and none was added.
    lines[c.selected] = unselected[c.selected];
    EXPECT_EQ(lines, unselected);
  }
}

TEST(SessionsListingTest, HostileTextReachesTheListingEscaped) {
  StoreSnapshot snapshot;
  snapshot.store = "/s";
  snapshot.storeExists = true;
  snapshot.sessions = {Make("a.json", "working\\u001b[2J", "2026-12-20T08:59:00Z",
                            "/x\\u001b]52;c;aGk=\\u0007\\u202e", "\\u009b31mred\\r")};
  EXPECT_EQ(ListingView(snapshot, Options()),
            "working\\x1B[2J  1m  /x\\x1B]52;c;aGk=\\x07\\u202E  \\u009B31mred\\r\n");
}

TEST(SessionsListingTest, UsageShowsEachRateLimitOrSaysThereAreNone) {
  // 1766214000 is 25200 seconds, or 7 hours, after midnight UTC of 2025-12-20. Numbers keep their
  // spelling, as 37.50 does, an update time that cannot be parsed is shown as it stands, and
  // missing parts of the heading are left out.
  const struct {
    const char* usage;
    std::vector<std::string> lines;
  } kCases[] = {
      {R"({"updatedUtc":"2026-12-20T08:58:00Z","sessionId":"s","rateLimits":{"five_hour":)"
       R"({"used_percentage":37.50,"resets_at":1766214000},"tags":["a",{"b":null}]}})",
       {"Usage (2m ago, session s):",
        "  five_hour: used_percentage 37.50, resets_at 2025-12-20 07:00 UTC",
        "  tags: [a, {b null}]"}},
      {R"({"updatedUtc":"2026-12-20T09:00:30Z","rateLimits":{}})",
       {"Usage (in the future):", "  no rate limits"}},
      {R"({"updatedUtc":"soon","rateLimits":[1,"x"]})", {"Usage (soon):", "  [1, x]"}},
      // Only a whole number of seconds is a reset time.
      {R"({"rateLimits":{"a":{"resets_at":1.5},"b":{"resets_at":"x"},"c":{"resets_at":-1}}})",
       {"Usage:", "  a: resets_at 1.5", "  b: resets_at x", "  c: resets_at -1"}},
      {R"({})", {"Usage:", "  no rate limits"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.usage);
    StoreSnapshot snapshot;
    snapshot.store = "/s";
    snapshot.storeExists = true;
    snapshot.sessions = {Make("a.json", "working", "2026-12-20T08:59:00Z", "/w", "")};
    snapshot.usage = input::Document::Parse(platform::ByteBuffer(std::string(c.usage)));
    // The usage block follows the sessions after one empty line. The empty detail leaves no
    // trailing spaces on the session line.
    std::vector<std::string> lines = {"working  1m  /w", ""};
    lines.insert(lines.end(), c.lines.begin(), c.lines.end());
    EXPECT_EQ(ListingLines(snapshot, Options()), lines);
  }
}

TEST(SessionsListingTest, EmptyStoresSayHowToRegisterTheHook) {
  // The store is named but holds nothing; its path is shortened with ~ like a session folder.
  StoreSnapshot missing;
  missing.store = "/home/dev/.lanternfly/indicators";
  EXPECT_EQ(ListingView(missing, Options()),
            "No sessions: ~/.lanternfly/indicators does not exist yet. Register "
            "lanternfly-indicators as your agent host's hook command to see them here.\n");
}

}  // namespace
}  // namespace sessions
