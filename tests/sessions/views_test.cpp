// The views as pure functions of a snapshot and the clock.
#include "sessions/views.h"

#include <gtest/gtest.h>

#include "sessions/text.h"
#include "store/timestamp.h"

namespace sessions {
namespace {

const platform::Ticks kNow = *store::ParseTimestamp("2026-12-20T09:00:00Z");

// A session file as the hook writes it, with the members given.
Session Make(const std::string& file, const std::string& state, const std::string& updated,
             const std::string& cwd = "/home/dev/src/app", const std::string& detail = "Bash") {
  const std::string json = R"({"sessionId":")" + file.substr(0, file.size() - 5) +
                           R"(","state":")" + state + R"(","cwd":")" + cwd +
                           R"(","transcriptPath":null,"event":"PreToolUse","detail":")" + detail +
                           R"(","updatedUtc":")" + updated + R"("})";
  auto session = ReadSession(file, json);
  EXPECT_TRUE(session.has_value()) << json;
  return *session;
}

ViewOptions Options(std::size_t width = 0) {
  ViewOptions options;
  options.now = kNow;
  options.width = width;
  options.home = "/home/dev";
  return options;
}

StoreSnapshot Sample() {
  StoreSnapshot snapshot;
  snapshot.store = "/home/dev/.lanternfly/indicators";
  snapshot.storeExists = true;
  snapshot.sessions = {
      Make("d1.json", "done", "2026-12-20T08:58:00Z", "/home/dev/old", "Finished"),
      Make("w1.json", "working", "2026-12-20T08:59:48Z"),
      Make("a1.json", "attention", "2026-12-20T06:00:00Z", "/srv/x", "Permission: Bash"),
      Make("w2.json", "working", "2026-12-20T08:59:59.9Z", "/home/dev", ""),
      Make("z1.json", "paused", "2026-12-20T09:00:05Z", "/tmp", "future"),
      Make("s1.json", "working", "2026-12-19T09:00:00Z", "/home/dev/gone", "Read"),
  };
  snapshot.unreadable = {"broken.json"};
  return snapshot;
}

TEST(SessionsViewsTest, OrderIsByStateThenMostRecentFirst) {
  const StoreSnapshot snapshot = Sample();
  std::vector<std::string> files;
  for (const Session* session : Ordered(snapshot)) files.push_back(session->file);
  EXPECT_EQ(files, (std::vector<std::string>{"a1.json", "w2.json", "w1.json", "s1.json", "d1.json",
                                             "z1.json"}));
}

TEST(SessionsViewsTest, ListingShowsEachSessionStaleCountAndUnreadableFiles) {
  EXPECT_EQ(ListingView(Sample(), Options()),
            "attention         3h  /srv/x     Permission: Bash\n"
            "working           0s  ~\n"
            "working          12s  ~/src/app  Bash\n"
            "working (stale)   1d  ~/gone     Read\n"
            "done              2m  ~/old      Finished\n"
            "paused           -5s  /tmp       future\n"
            "\n"
            "1 stale (no update for more than 6h); lanternfly-sessions --prune removes it.\n"
            "Unreadable: broken.json\n");
}

TEST(SessionsViewsTest, ListingFitsTheWidthShorteningFoldersInTheMiddle) {
  StoreSnapshot snapshot;
  snapshot.store = "/s";
  snapshot.storeExists = true;
  snapshot.sessions = {Make("a.json", "working", "2026-12-20T08:59:00Z",
                            "/home/dev/projects/very/deep/folder/of/work",
                            "A rather long detail that goes on")};
  const auto lines = ListingLines(snapshot, Options(40));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0],
            "working  1m  ~/proj\xE2\x80\xA6"
            "f/work  A rather lo\xE2\x80\xA6");
  for (std::size_t width : {10u, 20u, 30u, 50u, 80u}) {
    for (const std::string& line : ListingLines(Sample(), Options(width))) {
      EXPECT_LE(DisplayWidth(line), width) << line;
    }
  }
}

TEST(SessionsViewsTest, ListingColoursStatesAndDimsStaleSessions) {
  ViewOptions options = Options();
  options.color = true;
  const auto lines = ListingLines(Sample(), options);
  EXPECT_EQ(lines[0].rfind("\x1b[1;31mattention\x1b[0m", 0), 0u) << lines[0];
  EXPECT_EQ(lines[3].rfind("\x1b[2mworking (stale)", 0), 0u) << lines[3];
}

TEST(SessionsViewsTest, HostileTextReachesTheListingEscaped) {
  StoreSnapshot snapshot;
  snapshot.store = "/s";
  snapshot.storeExists = true;
  snapshot.sessions = {Make("a.json", "working\\u001b[2J", "2026-12-20T08:59:00Z",
                            "/x\\u001b]52;c;aGk=\\u0007\\u202e", "\\u009b31mred\\r")};
  EXPECT_EQ(ListingView(snapshot, Options()),
            "working\\x1B[2J  1m  /x\\x1B]52;c;aGk=\\x07\\u202E  \\u009B31mred\\r\n");
}

TEST(SessionsViewsTest, EmptyStoresSayHowToRegisterTheHook) {
  StoreSnapshot missing;
  missing.store = "/home/dev/.lanternfly/indicators";
  EXPECT_EQ(ListingView(missing, Options()),
            "No sessions: ~/.lanternfly/indicators does not exist yet. Register "
            "lanternfly-indicators as your agent host's hook command to see them here.\n");
  EXPECT_EQ(SummaryView(missing, Options(), std::nullopt), "");
  EXPECT_EQ(SummaryView(missing, Options(), std::string("{total}")), "");
}

TEST(SessionsViewsTest, SummaryCountsByStateWithStaleApart) {
  const StoreSnapshot snapshot = Sample();
  const struct {
    std::optional<std::string> format;
    std::string line;
  } kCases[] = {
      {std::nullopt, "1 attention, 2 working, 1 done, 1 other, 1 stale\n"},
      {"{attention}!{working}~{done} {other}/{stale}={total}", "1!2~1 1/1=6\n"},
      {"{unknown} {total", "{unknown} {total\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SummaryView(snapshot, Options(), c.format), c.line);
  }
  EXPECT_EQ(CheckTemplate("{attention} {x y} {}"), std::nullopt);
  EXPECT_NE(CheckTemplate("{atention}"), std::nullopt);
}

TEST(SessionsViewsTest, JsonHasTheMembersInOrderAndEscapesByJsonRules) {
  StoreSnapshot snapshot;
  snapshot.store = "/s\\\"";
  snapshot.storeExists = true;
  auto odd = ReadSession(
      "o.json", R"({"state":"done","cwd":7,"detail":"tab\t\u001b\u00e9","updatedUtc":"x"})");
  ASSERT_TRUE(odd);
  snapshot.sessions = {*odd, Make("w.json", "working", "2026-12-20T09:00:01.5Z")};
  snapshot.unreadable = {"bad\xFF.json"};
  EXPECT_EQ(JsonView(snapshot, Options()),
            "{\n"
            "  \"store\": \"/s\\\\\\\"\",\n"
            "  \"sessions\": [\n"
            "    {\n"
            "      \"file\": \"w.json\",\n"
            "      \"sessionId\": \"w\",\n"
            "      \"state\": \"working\",\n"
            "      \"cwd\": \"/home/dev/src/app\",\n"
            "      \"transcriptPath\": null,\n"
            "      \"event\": \"PreToolUse\",\n"
            "      \"detail\": \"Bash\",\n"
            "      \"updatedUtc\": \"2026-12-20T09:00:01.5Z\",\n"
            "      \"ageSeconds\": -2,\n"
            "      \"stale\": false\n"
            "    },\n"
            "    {\n"
            "      \"file\": \"o.json\",\n"
            "      \"sessionId\": null,\n"
            "      \"state\": \"done\",\n"
            "      \"cwd\": null,\n"
            "      \"transcriptPath\": null,\n"
            "      \"event\": null,\n"
            "      \"detail\": \"tab\\t\\u001b\xC3\xA9\",\n"
            "      \"updatedUtc\": \"x\",\n"
            "      \"ageSeconds\": null,\n"
            "      \"stale\": false\n"
            "    }\n"
            "  ],\n"
            "  \"unreadable\": [\n"
            "    \"bad\xEF\xBF\xBD.json\"\n"
            "  ],\n"
            "  \"usage\": null,\n"
            "  \"statusLine\": null\n"
            "}\n");
}

TEST(SessionsViewsTest, ChangesReportAppearingChangedAndGoneSessions) {
  StoreSnapshot before;
  before.sessions = {Make("a.json", "working", "2026-12-20T08:00:00Z"),
                     Make("b.json", "working", "2026-12-20T08:00:00Z"),
                     Make("c.json", "done", "2026-12-20T08:00:00Z")};
  StoreSnapshot after;
  after.sessions = {
      Make("a.json", "attention", "2026-12-20T08:00:01Z", "/home/dev/src/app", "Permission: Bash"),
      Make("b.json", "working", "2026-12-20T08:00:02Z", "/home/dev/src/app", "Read"),
      Make("d.json", "done", "2026-12-20T08:00:03Z")};
  const std::vector<Change> changes = Changes(before, after);
  ASSERT_EQ(changes.size(), 4u);
  std::string lines, json;
  for (const Change& change : changes) {
    lines += ChangeLine(change, Options());
    json += ChangeJson(change);
  }
  EXPECT_EQ(lines,
            "attention  a  ~/src/app  Permission: Bash  (was working)\n"
            "working  b  ~/src/app  Read\n"
            "gone  c  ~/src/app  (was done)\n"
            "done  d  ~/src/app  Bash  (new)\n");
  EXPECT_EQ(json,
            R"({"sessionId":"a","file":"a.json","previousState":"working","state":"attention",)"
            R"("event":"PreToolUse","detail":"Permission: Bash","cwd":"/home/dev/src/app",)"
            R"("updatedUtc":"2026-12-20T08:00:01Z"})"
            "\n"
            R"({"sessionId":"b","file":"b.json","previousState":"working","state":"working",)"
            R"("event":"PreToolUse","detail":"Read","cwd":"/home/dev/src/app",)"
            R"("updatedUtc":"2026-12-20T08:00:02Z"})"
            "\n"
            R"({"sessionId":"c","file":"c.json","previousState":"done","state":null,)"
            R"("event":null,"detail":null,"cwd":"/home/dev/src/app","updatedUtc":null})"
            "\n"
            R"({"sessionId":"d","file":"d.json","previousState":null,"state":"done",)"
            R"("event":"PreToolUse","detail":"Bash","cwd":"/home/dev/src/app",)"
            R"("updatedUtc":"2026-12-20T08:00:03Z"})"
            "\n");
  EXPECT_TRUE(changes[0].StateChanged());
  EXPECT_FALSE(changes[1].StateChanged());
  EXPECT_TRUE(changes[2].StateChanged());
  EXPECT_EQ(ChangeEnvironment(changes[0]),
            (std::vector<platform::EnvironmentEntry>{{"LANTERNFLY_SESSION_ID", "a"},
                                                     {"LANTERNFLY_STATE", "attention"},
                                                     {"LANTERNFLY_PREVIOUS_STATE", "working"},
                                                     {"LANTERNFLY_EVENT", "PreToolUse"},
                                                     {"LANTERNFLY_DETAIL", "Permission: Bash"},
                                                     {"LANTERNFLY_CWD", "/home/dev/src/app"}}));
}

TEST(SessionsViewsTest, DurationsAgesAndFolders) {
  const struct {
    const char* text;
    std::optional<std::int64_t> seconds;
  } kDurations[] = {{"90s", 90},     {"30m", 1800}, {"6h", 21600}, {"2d", 172800},
                    {"1h30m", 5400}, {"0s", {}},    {"5", {}},     {"5x", {}},
                    {"", {}},        {"h", {}},     {"-5m", {}},   {"99999999999d", {}}};
  for (const auto& c : kDurations) EXPECT_EQ(ParseDuration(c.text), c.seconds) << c.text;

  const struct {
    std::optional<std::int64_t> seconds;
    const char* text;
  } kAges[] = {{0, "0s"},      {59, "59s"},   {60, "1m"},  {3599, "59m"},  {3600, "1h"},
               {86399, "23h"}, {86400, "1d"}, {-1, "-1s"}, {-7200, "-2h"}, {{}, "?"}};
  for (const auto& c : kAges) EXPECT_EQ(AgeText(c.seconds), c.text);
  EXPECT_EQ(DurationText(5400), "1h30m");

  const struct {
    const char* folder;
    const char* home;
    const char* shown;
  } kFolders[] = {{"/home/dev/src", "/home/dev", "~/src"},
                  {"/home/dev", "/home/dev/", "~"},
                  {"/home/developer", "/home/dev", "/home/developer"},
                  {"c:\\users\\Dev\\src", "C:\\Users\\dev", "~\\src"},
                  {"/x", "", "/x"}};
  for (const auto& c : kFolders) EXPECT_EQ(ShownFolder(c.folder, c.home), c.shown);
}

}  // namespace
}  // namespace sessions
