// The screen alone: fed snapshots and keys, over the fake reader system.
#include "sessions/outputs/screen.h"

#include <gtest/gtest.h>

#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

const std::string kStore = "/home/user/.lanternfly/indicators";

Session Made(const std::string& id, const std::string& state, std::optional<bool> alive = {},
             std::optional<std::string> remote = {}) {
  Session session;
  session.file = id + ".json";
  session.sessionId = id;
  session.state = state;
  session.updated = *store::ParseTimestamp("2026-12-20T08:59:00Z");
  session.updatedUtc = "2026-12-20T08:59:00Z";
  session.alive = alive;
  session.remote = std::move(remote);
  return session;
}

struct Screen {
  testing_support::FakeSystem system;
  sessions_test::FakeReaderSystem reader;
  ScreenOutput screen{system, reader, ViewOptions{}, 60};
  StoreSnapshot snapshot;
  Screen() {
    system.now = *store::ParseTimestamp("2026-12-20T09:00:00Z");
    snapshot.store = kStore;
    reader.terminalSize = platform::TerminalSize{80, 10};
  }
  // The last row of the frame drawn now.
  std::string LastRow() {
    reader.output.clear();
    const std::vector<Change> none;
    EXPECT_TRUE(screen.Take({snapshot, nullptr, none, false, system.now}));
    const std::string frame = reader.output.substr(0, reader.output.rfind("\x1b[K\x1b[J"));
    return frame.substr(frame.rfind("\r\n") + 2);
  }
};

TEST(SessionsScreenTest, AFocusKeyThatCannotFocusSaysWhyOnTheLastLine) {
  const struct {
    const char* name;
    Session session;
    std::string keys;
    std::string shown;
  } kCases[] = {
      {"another machine", Made("r", "attention", true, "box"), "\r",
       "cannot focus: session r runs on box"},
      {"gone", Made("g", "attention", false), "\r",
       "cannot focus: session g is gone (its host process has ended)"},
      {"no context file", Made("p", "done"), "\n",
       "cannot focus: session p has no terminal pane (no context file)"},
      {"no attention session", Made("w", "working"), "a",
       "cannot focus: no live session needs attention"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Screen s;
    s.snapshot.sessions = {c.session};
    s.screen.TakeKeys(c.keys, s.snapshot);
    EXPECT_EQ(s.LastRow(), c.shown);
    EXPECT_TRUE(s.reader.programs.empty());
  }
}

TEST(SessionsScreenTest, TheSelectionMovesWithTheKeysAndTheProblemShowsUntilItPasses) {
  Screen s;
  s.snapshot.sessions = {Made("a", "working"), Made("b", "working")};
  EXPECT_TRUE(s.screen.OwnsTerminal());
  // Down past the end stays on the last one; Up comes back to it.
  s.screen.TakeKeys("jjj\x1b[Ak\x1b[B", s.snapshot);
  s.screen.TakeKeys("\r", s.snapshot);
  EXPECT_EQ(s.LastRow(), "cannot focus: session b has no terminal pane (no context file)");
  s.screen.Say("cannot read the store: denied");
  EXPECT_EQ(s.LastRow(), "cannot read the store: denied");
  s.screen.Passed();
  EXPECT_EQ(s.LastRow(), "cannot focus: session b has no terminal pane (no context file)");
}

TEST(SessionsScreenTest, TheAgesAreRedrawnEveryInterval) {
  Screen s;
  // Nothing to wait for before the first frame.
  EXPECT_EQ(s.screen.WaitAtMost(s.system.now), std::nullopt);
  s.LastRow();
  EXPECT_EQ(s.screen.WaitAtMost(s.system.now), std::chrono::seconds(60));
  s.reader.watch.now += std::chrono::seconds(61);
  EXPECT_EQ(s.screen.WaitAtMost(s.system.now), std::chrono::milliseconds(0));
  // A frame after the deadline sets the next one, skipping none passed.
  s.LastRow();
  EXPECT_EQ(s.screen.WaitAtMost(s.system.now), std::chrono::seconds(59));
}

}  // namespace
}  // namespace sessions
