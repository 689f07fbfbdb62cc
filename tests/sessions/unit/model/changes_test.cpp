// The changes between two snapshots: lines, JSON and environment.
#include "sessions/model/changes.h"

#include <gtest/gtest.h>

#include "store/timestamp.h"
#include "support/sessions/view_samples.h"

namespace sessions {
namespace {

using namespace samples;

// A context file's content for a session in tmux pane `pane`.
store::SessionContext InPane(const std::string& pane) {
  // Fixed values everywhere but in the pane, so two contexts made here differ by their pane alone
  // and a mismatch in a test below points at the pane.
  store::SessionContext context;
  context.machine = "fakebox";
  context.platform = "linux";
  context.tmux = "/tmp/tmux-1000/default,1,0";
  context.tmuxPane = pane;
  return context;
}

// One pair of snapshots covers five outcomes, and sessions are matched by their file. a changes
// state, b keeps its state but has a newer time, c is only in the earlier snapshot, d is only in
// the later one, and e moves from the sessions to the unreadable files. The changes are expected
// in file order across both snapshots, so the ended c comes between b and d rather than after the
// sessions that are still there.
TEST(SessionsChangesTest, ChangesReportAppearingChangedEndedAndUnreadableSessions) {
  StoreSnapshot before;
  before.sessions = {Make("a.json", "working", "2026-12-20T08:00:00Z"),
                     Make("b.json", "working", "2026-12-20T08:00:00Z"),
                     Make("c.json", "done", "2026-12-20T08:00:00Z"),
                     Make("e.json", "working", "2026-12-20T08:00:00Z")};
  StoreSnapshot after;
  after.sessions = {
      Make("a.json", "attention", "2026-12-20T08:00:01Z", "/home/dev/src/app", "Permission: Bash"),
      Make("b.json", "working", "2026-12-20T08:00:02Z", "/home/dev/src/app", "Read"),
      Make("d.json", "done", "2026-12-20T08:00:03Z")};
  // c.json was removed (its session ended); e.json is still there but no
  // longer reads as a session.
  after.unreadable = {"e.json"};
  const std::vector<Change> changes = Changes(before, after);
  // An assertion that stops the test, because the checks at the end index into the list.
  ASSERT_EQ(changes.size(), 5u);
  std::string lines, json;
  for (const Change& change : changes) {
    // The expected texts need Options() to set the time to 09:00:00Z and the home folder to
    // /home/dev: a, updated at 08:00:01Z, is then 3599 seconds old, and its folder is shown as
    // ~/src/app.
    lines += ChangeLine(change, Options());
    json += ChangeJson(change, Options());
  }
  // The ending in parentheses tells what the state was, or that the session is new. b has none,
  // since working stayed working and only its detail and time moved on. The lines for c and e have
  // no current session to draw on, so they show the folder known from before and no detail.
  EXPECT_EQ(lines,
            "attention  a  ~/src/app  Permission: Bash  (was working)\n"
            "working  b  ~/src/app  Read\n"
            "ended  c  ~/src/app  (was done)\n"
            "done  d  ~/src/app  Bash  (new)\n"
            "unreadable  e  ~/src/app  (was working)\n");
  // Each change is one object on a line of its own. c and e both have a null state and a null
  // session, with the cwd taken from the earlier snapshot; only "ended" tells them apart, true for
  // the removed file and false for the unreadable one. The values that are absent are written as
  // null, not left out.
  EXPECT_EQ(
      json,
      R"({"sessionId":"a","file":"a.json","previousState":"working","state":"attention",)"
      R"("event":"PreToolUse","detail":"Permission: Bash","cwd":"/home/dev/src/app",)"
      R"("updatedUtc":"2026-12-20T08:00:01Z","remote":null,"host":null,"alive":null,"title":null,)"
      R"("ended":false,)"
      R"("session":{"file":"a.json","sessionId":"a","state":"attention","cwd":"/home/dev/src/app",)"
      R"("transcriptPath":null,"event":"PreToolUse","detail":"Permission: Bash","updatedUtc":"2026-12-20T08:00:01Z",)"
      R"("ageSeconds":3599,"stale":false,"host":null,"alive":null,"title":null,"tmuxPane":null,)"
      R"("remote":null,"extra":{}}})"
      "\n"
      R"({"sessionId":"b","file":"b.json","previousState":"working","state":"working",)"
      R"("event":"PreToolUse","detail":"Read","cwd":"/home/dev/src/app",)"
      R"("updatedUtc":"2026-12-20T08:00:02Z","remote":null,"host":null,"alive":null,"title":null,)"
      R"("ended":false,)"
      R"("session":{"file":"b.json","sessionId":"b","state":"working","cwd":"/home/dev/src/app",)"
      R"("transcriptPath":null,"event":"PreToolUse","detail":"Read","updatedUtc":"2026-12-20T08:00:02Z",)"
      R"("ageSeconds":3598,"stale":false,"host":null,"alive":null,"title":null,"tmuxPane":null,)"
      R"("remote":null,"extra":{}}})"
      "\n"
      R"({"sessionId":"c","file":"c.json","previousState":"done","state":null,)"
      R"("event":null,"detail":null,"cwd":"/home/dev/src/app","updatedUtc":null,)"
      R"("remote":null,"host":null,"alive":null,"title":null,"ended":true,"session":null})"
      "\n"
      R"({"sessionId":"d","file":"d.json","previousState":null,"state":"done",)"
      R"("event":"PreToolUse","detail":"Bash","cwd":"/home/dev/src/app",)"
      R"("updatedUtc":"2026-12-20T08:00:03Z","remote":null,"host":null,"alive":null,"title":null,)"
      R"("ended":false,)"
      R"("session":{"file":"d.json","sessionId":"d","state":"done","cwd":"/home/dev/src/app",)"
      R"("transcriptPath":null,"event":"PreToolUse","detail":"Bash","updatedUtc":"2026-12-20T08:00:03Z",)"
      R"("ageSeconds":3597,"stale":false,"host":null,"alive":null,"title":null,"tmuxPane":null,)"
      R"("remote":null,"extra":{}}})"
      "\n"
      R"({"sessionId":"e","file":"e.json","previousState":"working","state":null,)"
      R"("event":null,"detail":null,"cwd":"/home/dev/src/app","updatedUtc":null,)"
      R"("remote":null,"host":null,"alive":null,"title":null,"ended":false,"session":null})"
      "\n");
  // A change need not be a change of state: b is reported for its newer time, yet working to
  // working gives false. Ending counts as a change of state.
  EXPECT_TRUE(changes[0].StateChanged());
  EXPECT_FALSE(changes[1].StateChanged());
  EXPECT_TRUE(changes[2].StateChanged());
  // Absent values are passed as empty strings instead of being dropped, so each name is set on
  // each run. Comparing vectors also pins the order of the entries.
  EXPECT_EQ(ChangeEnvironment(changes[0]),
            (std::vector<platform::EnvironmentEntry>{{"LANTERNFLY_SESSION_ID", "a"},
                                                     {"LANTERNFLY_STATE", "attention"},
                                                     {"LANTERNFLY_PREVIOUS_STATE", "working"},
                                                     {"LANTERNFLY_EVENT", "PreToolUse"},
                                                     {"LANTERNFLY_DETAIL", "Permission: Bash"},
                                                     {"LANTERNFLY_CWD", "/home/dev/src/app"},
                                                     {"LANTERNFLY_REMOTE", ""},
                                                     {"LANTERNFLY_TITLE", ""},
                                                     {"LANTERNFLY_HOST", ""}}));
}

// The two sessions differ in liveness alone, with the same file time and the same stored state, so
// the change can come from nothing but alive going from true to false.
TEST(SessionsChangesTest, AHostThatDiesIsAChangeToGone) {
  Session live = Make("a.json", "working", "2026-12-20T08:00:00Z", "/home/dev/src/app", "Bash");
  live.host = "box";
  live.title = "Fix `it`";
  live.alive = true;
  Session dead = live;
  dead.alive = false;
  StoreSnapshot before;
  before.sessions = {live};
  StoreSnapshot after;
  after.sessions = {dead};
  const std::vector<Change> changes = Changes(before, after);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_TRUE(changes[0].StateChanged());
  EXPECT_EQ(ChangeLine(changes[0], Options()), "gone  a  ~/src/app  Bash  (was working)\n");
  // "gone" is the state of the change, derived from the dead host. The nested session keeps the
  // stored state, "working", next to "alive":false, so a reader of the JSON can see both.
  EXPECT_EQ(
      ChangeJson(changes[0], Options()),
      R"({"sessionId":"a","file":"a.json","previousState":"working","state":"gone",)"
      R"("event":"PreToolUse","detail":"Bash","cwd":"/home/dev/src/app",)"
      R"("updatedUtc":"2026-12-20T08:00:00Z","remote":null,"host":"box","alive":false,)"
      R"("title":"Fix `it`","ended":false,)"
      R"("session":{"file":"a.json","sessionId":"a","state":"working","cwd":"/home/dev/src/app",)"
      R"("transcriptPath":null,"event":"PreToolUse","detail":"Bash","updatedUtc":"2026-12-20T08:00:00Z",)"
      R"("ageSeconds":3600,"stale":false,"host":"box","alive":false,"title":"Fix `it`","tmuxPane":null,)"
      R"("remote":null,"extra":{}}})"
      "\n");
  const auto environment = ChangeEnvironment(changes[0]);
  // Looks a variable up by name. The fallback text keeps a missing variable distinct from one that
  // is set to an empty string.
  const auto value = [&](const std::string& name) {
    for (const auto& [key, text] : environment) {
      if (key == name) return text;
    }
    return std::string("(unset)");
  };
  EXPECT_EQ(value("LANTERNFLY_STATE"), "gone");
  EXPECT_EQ(value("LANTERNFLY_PREVIOUS_STATE"), "working");
  EXPECT_EQ(value("LANTERNFLY_TITLE"), "Fix `it`");
  EXPECT_EQ(value("LANTERNFLY_HOST"), "box");
  // A liveness that cannot be told any more is no change of state.
  after.sessions[0].alive = std::nullopt;
  // The entry is still there to index, since alive went from true to unknown, but the shown state
  // stays working. Only a host known to be dead turns a session into gone.
  EXPECT_FALSE(Changes(before, after)[0].StateChanged());
}

// The times decide. The session file is from 08:00:00 and its context from 07:59:00; the next
// context is from 08:01:00, later than the session file read with it. Until a session file of
// 08:01:00 arrives, the new title, liveness and pane must not be told as if they belonged to the
// older state.
TEST(SessionsChangesTest, AContextAheadOfItsFileWaitsForThatFile) {
  // A live session at work, its context from the prompt that started it.
  Session working = Make("a.json", "working", "2026-12-20T08:00:00Z");
  working.title = "Old prompt";
  working.alive = true;
  working.contextUpdated = *store::ParseTimestamp("2026-12-20T07:59:00Z");
  working.context = InPane("%1");
  StoreSnapshot before;
  before.sessions = {working};
  // A later prompt's context is read, its session file is not there yet.
  const auto ahead = [&](const std::string& state, const std::string& updated) {
    Session session = Make("a.json", state, updated);
    session.title = "New prompt";
    session.alive = std::nullopt;
    session.contextUpdated = *store::ParseTimestamp("2026-12-20T08:01:00Z");
    session.context = InPane("%2");
    return session;
  };
  struct {
    const char* name;
    Session current;
    // How many changes are expected against the earlier snapshot. The first case differs from it
    // in title, liveness and context, and must still give none.
    std::size_t changes;
  } kCases[] = {
      {"the same file: no change yet", ahead("working", "2026-12-20T08:00:00Z"), 0},
      {"a turn's end meanwhile: told as of its own context", ahead("done", "2026-12-20T08:00:30Z"),
       1},
  };
  for (auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StoreSnapshot after;
    after.sessions = {c.current};
    const std::vector<Change> changes = Changes(before, after);
    ASSERT_EQ(changes.size(), c.changes);
    // The first case ends here; what follows needs a change to look at.
    if (changes.empty()) continue;
    EXPECT_EQ(ShownState(*changes[0].current), "done");
    // The done of 08:00:30 belongs to the old prompt, so the change takes title, liveness and
    // context from the earlier snapshot, although the later one holds the new values.
    EXPECT_EQ(changes[0].current->title, "Old prompt");
    EXPECT_EQ(changes[0].current->alive, true);
    EXPECT_EQ(changes[0].current->context, InPane("%1"));
    // Once the prompt's own file comes, its change carries its context.
    StoreSnapshot prompt;
    prompt.sessions = {ahead("working", "2026-12-20T08:01:00Z")};
    // The snapshot before this one already holds the new context, so the change has to come from
    // the session file going from done at 08:00:30 to working at 08:01:00. Holding the context
    // back earlier must not lose it now.
    const std::vector<Change> next = Changes(after, prompt);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(ShownState(*next[0].current), "working");
    EXPECT_EQ(next[0].current->title, "New prompt");
    EXPECT_EQ(next[0].current->context, InPane("%2"));
  }
}

// The counterpart of the case above: here the context, from 07:59:00, is older than its session
// file of 08:00:00, so nothing is held back and a different pane counts at once.
TEST(SessionsChangesTest, AContextOfTheSameRunIsNoChangeAndAMovedPaneIsOne) {
  const auto snapshot = [](const std::string& pane) {
    Session session = Make("a.json", "working", "2026-12-20T08:00:00Z");
    session.contextUpdated = *store::ParseTimestamp("2026-12-20T07:59:00Z");
    session.context = InPane(pane);
    StoreSnapshot one;
    one.sessions = {session};
    return one;
  };
  // Two snapshots built separately from the same values compare as unchanged, which makes the pane
  // the sole cause of the change below.
  EXPECT_TRUE(Changes(snapshot("%1"), snapshot("%1")).empty());
  // A context whose time is the same, rewritten for another pane: focus
  // goes there now.
  const std::vector<Change> changes = Changes(snapshot("%1"), snapshot("%2"));
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].current->context, InPane("%2"));
}

}  // namespace
}  // namespace sessions
