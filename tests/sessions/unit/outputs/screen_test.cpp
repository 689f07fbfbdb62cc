// The screen alone: fed snapshots and keys, over the fake reader system.
#include "sessions/outputs/screen.h"

#include <gtest/gtest.h>

#include "sessions/modes/answer.h"
#include "sessions/sources/requests.h"
#include "store/context_file.h"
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
  ScreenOutput screen;
  StoreSnapshot snapshot;
  explicit Screen(ScreenOutput::Answerer answer = {}, ViewOptions view = {})
      : screen(system, reader, view, 60, std::move(answer)) {
    system.now = *store::ParseTimestamp("2026-12-20T09:00:00Z");
    snapshot.store = kStore;
    reader.terminalSize = platform::TerminalSize{80, 10};
  }
  // The frame drawn now.
  std::string Frame() {
    reader.output.clear();
    const std::vector<Change> none;
    EXPECT_TRUE(screen.Take({snapshot, nullptr, none, false, system.now}));
    return reader.output;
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

// Long enough for a thread to end once what holds it is let go.
constexpr std::chrono::seconds kEndWait{30};

// A session on this machine in a tmux pane whose host (77) runs under a
// shell (60) in that pane.
void InTmuxPane(Screen& s, const std::string& id) {
  s.system.AddProcess(77, 60, "node", "500");
  s.system.AddProcess(60, 1, "bash", "400");
  store::SessionContext context;
  context.sessionId = id;
  context.machine = "fakebox";
  context.platform = "linux";
  context.bootId = "boot-1";
  context.host = store::HostProcess{77, "node", "500"};
  context.tmux = "/tmp/tmux-1000/default,9,0";
  context.tmuxPane = "%3";
  s.snapshot.sessions = {Made(id, "working", true)};
  s.snapshot.sessions.front().context = context;
}

TEST(SessionsScreenTest, AFocusWhoseTmuxHangsLeavesTheScreenLiveUntilItsOutcome) {
  const struct {
    const char* name;
    bool pastLimit;  // the clock passes the focus's limit while tmux hangs
    std::string outcome;
  } kCases[] = {
      {"tmux answers at last", false, "cannot focus: session s: tmux failed: no server"},
      {"tmux is still silent at the limit", true, "cannot focus: no answer within 30 s"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Screen s;
    InTmuxPane(s, "s");
    auto gate = std::make_shared<sessions_test::ProgramGate>();
    s.reader.programResults = {{0, "60\n", "", gate}, {1, "", "no server\n", nullptr}};
    s.screen.TakeKeys("\r", s.snapshot);
    EXPECT_EQ(s.LastRow(), "focusing\u2026");
    ASSERT_TRUE(gate->AwaitHeld(kEndWait));
    // While tmux hangs the screen takes every wake: a change shows, and
    // the loop is woken when the focus ends (a descriptor, else a look
    // every 50 ms) and at its limit at the latest.
    s.snapshot.sessions.front().state = "attention";
    EXPECT_NE(s.Frame().find("attention"), std::string::npos);
    EXPECT_EQ(s.LastRow(), "focusing\u2026");
    const auto wait = s.screen.WaitAtMost(s.system.now);
    ASSERT_TRUE(wait.has_value());
    EXPECT_LE(*wait, kScreenFocusLimit);
    EXPECT_EQ(s.screen.WakeDescriptors().empty(), platform::MakeWakeSignal()->Descriptor() < 0);
    // A second focus meanwhile is refused, and says so.
    s.screen.TakeKeys("\r", s.snapshot);
    EXPECT_EQ(s.LastRow(), "focusing\u2026 (one at a time: this key is refused)");
    if (c.pastLimit) {
      s.reader.watch.now += kScreenFocusLimit;
      EXPECT_EQ(s.LastRow(), c.outcome);
      // Its late end changes nothing.
      gate->Open();
      ASSERT_TRUE(s.screen.AwaitWork(kEndWait));
      EXPECT_EQ(s.LastRow(), c.outcome);
    } else {
      gate->Open();
      ASSERT_TRUE(s.screen.AwaitWork(kEndWait));
      EXPECT_EQ(s.LastRow(), c.outcome);
    }
    // Past the limit the focus's own wait for tmux has run out too, so it
    // asks tmux nothing more.
    EXPECT_EQ(s.reader.programs.size(), c.pastLimit ? 1u : 2u);
    EXPECT_TRUE(s.screen.WakeDescriptors().empty());
  }
}

TEST(SessionsScreenTest, AnAnswerWhoseWaiterNeverTakesItLeavesTheScreenLive) {
  const std::string folder = kStore + "/requests";
  const std::string id = "0123456789abcdef0123456789abcdef";
  auto gate = std::make_shared<sessions_test::ProgramGate>();
  // The answer's pauses are held at the gate, so the test knows where the
  // answer is while the screen goes on.
  testing_support::FakeSystem* system = nullptr;
  sessions_test::FakeReaderSystem* reader = nullptr;
  ViewOptions view;
  view.requests = true;
  Screen s(
      [&system, &reader, gate](const std::string& target, Answer answer) {
        const AnswerPause pause = [gate](std::chrono::milliseconds) {
          return gate->Pass(kEndWait);
        };
        return AnswerRequest(*system, *reader, kStore, target, answer, kTakeWait, pause).message;
      },
      view);
  system = &s.system;
  reader = &s.reader;
  PendingRequest request;
  request.requestId = id;
  request.sessionId = "s";
  request.tool = "Bash";
  request.summary = "make";
  request.created = s.system.now;
  request.pid = 88;
  request.processStart = "5000";
  s.system.AddProcess(88, 1, "lanternfly-sessions", "5000");
  s.reader.AddFile(folder + "/" + id + ".json", RequestDocument(request));
  Session asking = Made("s", "attention", true);
  asking.request = SessionRequest{id, "Bash", "make", s.system.now};
  s.snapshot.sessions = {asking};
  s.screen.TakeKeys("y", s.snapshot);
  s.screen.TakeKeys("y", s.snapshot);
  EXPECT_EQ(s.LastRow(), "answering\u2026");
  ASSERT_TRUE(gate->AwaitHeld(kEndWait));
  EXPECT_TRUE(s.reader.Has(folder + "/" + id + ".answer"));
  // The screen goes on while the answer waits; the waiter's time runs out.
  s.snapshot.sessions.push_back(Made("t", "working"));
  s.snapshot.sessions.back().title = "newcomer";
  EXPECT_NE(s.Frame().find("newcomer"), std::string::npos);
  EXPECT_EQ(s.LastRow(), "answering\u2026");
  s.reader.watch.now += kTakeWait;
  gate->Open();
  ASSERT_TRUE(s.screen.AwaitWork(kEndWait));
  EXPECT_EQ(s.LastRow(), "request " + id + " did not take the answer in time");
  EXPECT_FALSE(s.reader.Has(folder + "/" + id + ".answer"));
}

}  // namespace
}  // namespace sessions
