// The hosts of a watch over an in-memory reader system: how a host's
// lines are applied.
#include "sessions/sources/remote_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/timestamp.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

using std::chrono::milliseconds;

// A host's sessions as a listing left them, with a line of its watch
// applied to them.
TEST(SessionsRemoteWatchTest, LinesOfAHostsWatchAreAppliedAsTheyAre) {
  // The moment the host's answer is taken to have come, on the local clock. Ages in a line are
  // counted back from it: 30 seconds gives 08:59:30 here.
  const platform::Ticks answered = *store::ParseTimestamp("2026-12-20T09:00:00Z");
  Session known;
  known.file = "a.json";
  known.sessionId = "a";
  known.state = "working";
  known.updatedUtc = "2026-12-20T08:59:00Z";
  // Sixty seconds before the answer, so it agrees with the 08:59:00 in updatedUtc. No title is
  // set, which is why the cases that leave this session alone expect none.
  known.updated = answered - 60 * store::kTicksPerSecond;
  known.remote = "box";
  known.remoteHome = "/home/r";
  // The session of a line as the host's reader writes it.
  const auto line = [](const std::string& file, const std::string& session) {
    // The outer members deliberately disagree with the session inside: sessionId is "x" and state
    // is "done" whatever is passed. A result that took its values from the outer object would
    // show. The session text goes in unquoted, so a case can pass an object, null or a bare
    // string.
    return R"({"sessionId":"x","file":")" + file +
           R"(","previousState":null,"state":"done","event":null,"detail":null,"cwd":null,)"
           R"("updatedUtc":null,"remote":null,"host":null,"alive":null,"title":null,)"
           R"("ended":false,"session":)" +
           session + "}";
  };
  // The ages fit the answer time: 08:59:30 is 30 seconds before 09:00:00, and the request is 5
  // seconds old. The host's "remote" is null, so the name "box" expected later can come from the
  // caller alone.
  const std::string done =
      R"({"file":"a.json","sessionId":"a","state":"done","cwd":"/r","transcriptPath":null,)"
      R"("event":"Stop","detail":null,"updatedUtc":"2026-12-20T08:59:30Z","ageSeconds":30,)"
      R"("stale":false,"host":"h","alive":true,"title":"T","tmuxPane":"%1","remote":null,)"
      R"("extra":{"model":"m"},"request":{"id":"0123456789abcdef0123456789abcdef",)"
      R"("tool":"Bash","summary":"ls","ageSeconds":5}})";
  // Three kinds of line are applied: a session that replaces a known one, one for a file not yet
  // known, and a null session that removes its file. The others must return false, among them a
  // null session when the line also carries a "remote" of the host's own.
  const struct {
    const char* name;
    std::string line;
    bool applied;
    std::vector<std::string> files;    // the host's sessions after it
    std::optional<std::string> state;  // of a.json after it
    std::optional<std::string> title;
  } kCases[] = {
      {"state change", line("a.json", done), true, {"a.json"}, "done", "T"},
      {"title change",
       line("a.json", R"({"file":"a.json","state":"working","title":"New"})"),
       true,
       {"a.json"},
       "working",
       "New"},
      {"new session",
       line("b.json", R"({"file":"b.json","state":"working"})"),
       true,
       {"a.json", "b.json"},
       "working",
       std::nullopt},
      {"ended", line("a.json", "null"), true, {}, std::nullopt, std::nullopt},
      {"session of another file",
       line("b.json", R"({"file":"a.json","state":"x"})"),
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"no session member (an older reader)",
       R"({"file":"a.json","state":"done"})",
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"session no object",
       line("a.json", R"("done")"),
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"a host's news",
       R"({"remote":"b","hostState":"connected","file":"a.json","session":null})",
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"a session of the host's own host",
       R"({"file":"a.json","remote":"other","ended":true,"session":null})",
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"garbled",
       R"({"file":"a.json","session":{"file":"a.js)",
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"no JSON object", "[1,2]", false, {"a.json"}, "working", std::nullopt},
      {"empty", "", false, {"a.json"}, "working", std::nullopt},
  };
  // Each case starts from a fresh copy of the one known session, so no line sees the effect of an
  // earlier one.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Session> sessions = {known};
    EXPECT_EQ(ApplyWatchLine(sessions, c.line, "box", "/home/r", answered), c.applied);
    std::vector<std::string> files;
    // Points into the vector, which is not changed again in this pass, so it stays valid for the
    // checks below.
    const Session* a = nullptr;
    for (const Session& session : sessions) {
      files.push_back(session.file);
      // Both values are the caller's arguments and appear in no applied line, so the new b.json
      // shows that they are set on added sessions too.
      EXPECT_EQ(session.remote, "box");
      EXPECT_EQ(session.remoteHome, "/home/r");
      if (session.file == "a.json") a = &session;
    }
    EXPECT_EQ(files, c.files);
    // After the "ended" case no a.json is left. Its removal is already proved by the list of
    // files, and there is no state or title to compare.
    if (!a) continue;
    EXPECT_EQ(a->state, c.state);
    EXPECT_EQ(a->title, c.title);
    // A refused line must change nothing at all, so the whole session is compared and not just its
    // state and title.
    if (!c.applied) {
      EXPECT_EQ(*a, known);
    }
  }
  // A line carries all that a listing says of the session: its time on the
  // local clock, its context, the members passed on and its request.
  std::vector<Session> sessions = {known};
  ASSERT_TRUE(ApplyWatchLine(sessions, line("a.json", done), "box", "/home/r", answered));
  const Session& a = sessions.front();
  // Derived from the age of 30 seconds and the answer time, which gives 08:59:30.
  EXPECT_EQ(a.updated, answered - 30 * store::kTicksPerSecond);
  EXPECT_EQ(a.event, "Stop");
  EXPECT_EQ(a.cwd, "/r");
  EXPECT_EQ(a.host, "h");
  EXPECT_EQ(a.alive, true);
  EXPECT_EQ(a.tmuxPane, "%1");
  // A member of "extra" keeps its value as JSON text, so the string m comes with its quotes.
  EXPECT_EQ(a.extra, (std::vector<std::pair<std::string, std::string>>{{"model", "\"m\""}}));
  ASSERT_TRUE(a.request);
  EXPECT_EQ(a.request->tool, "Bash");
  // The request carries an age and no time, so its creation is the answer time less 5 seconds:
  // 08:59:55.
  EXPECT_EQ(a.request->created, answered - 5 * store::kTicksPerSecond);
  // A line written again from the same stored time keeps the time known.
  sessions.front().updated = answered - 31 * store::kTicksPerSecond;
  // The line's age would give 30 seconds before the answer. Since updatedUtc is the same 08:59:30
  // as in the session already held, the known 31 seconds must survive; otherwise rounding of ages
  // would make an unchanged session seem to move.
  ASSERT_TRUE(ApplyWatchLine(sessions, line("a.json", done), "box", "/home/r", answered));
  EXPECT_EQ(sessions.front().updated, answered - 31 * store::kTicksPerSecond);
}

}  // namespace
}  // namespace sessions
