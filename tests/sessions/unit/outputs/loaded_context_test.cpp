// Focus from the live view, an alert's click and the alerts' "is the pane
// in front?" go by the context that loading the store kept on the session,
// over the fake reader system.
#include <gtest/gtest.h>

#include <algorithm>

#include "sessions/outputs/alerter.h"
#include "sessions/outputs/screen.h"
#include "sessions/sources/local_store.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

const std::string kStore = "/home/user/.lanternfly/indicators";
const std::string kSessionFile = kStore + "/sessions/a1.json";
const std::string kContextFile = kStore + "/context/a1.json";
const std::string kSocket = "/tmp/tmux-1000/default";

// A store of one session in tmux pane %7 whose host (process 10) runs,
// loaded once.
struct LoadedStore {
  testing_support::FakeSystem system;
  sessions_test::FakeReaderSystem reader;
  StoreSnapshot snapshot;
  LoadedStore() {
    system.now = *store::ParseTimestamp("2026-12-20T09:00:00Z");
    system.AddProcess(10, 1, "node", "100");
    reader.AddFile(kSessionFile, R"({"sessionId": "a1", "state": "attention", "cwd": "/w",)"
                                 R"( "updatedUtc": "2026-12-20T08:59:00Z"})");
    reader.AddFile(kContextFile, R"({"sessionId": "a1", "machine": "fakebox", "platform": "linux",)"
                                 R"( "bootId": "boot-1", "hostPid": 10, "hostName": "node",)"
                                 R"( "hostStarted": "100", "tmux": ")" +
                                     kSocket +
                                     R"(,1,0", "tmuxPane": "%7", "title": "Fix it",)"
                                     R"( "updatedUtc": "2026-12-20T08:58:00Z"})");
    snapshot = LoadSnapshot(system, reader, kStore);
  }
  const Session& Only() const { return snapshot.sessions.at(0); }
  // The pane's first process is the host; one client is attached.
  void ScriptFocus() {
    reader.programResults.push_back({0, "10\n", ""});
    reader.programResults.push_back({0, "100 51 /dev/pts/1\n", ""});
  }
};

std::vector<std::string> Tmux(std::vector<std::string> words) {
  std::vector<std::string> command = {"tmux", "-S", kSocket};
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

const std::vector<std::string> kSelect =
    Tmux({"select-window", "-t", "%7", ";", "select-pane", "-t", "%7", ";", "switch-client", "-c",
          "/dev/pts/1", "-t", "%7"});

TEST(SessionsLoadedContextTest, TheSessionKeepsItsWholeContextReadOnce) {
  LoadedStore s;
  ASSERT_EQ(s.snapshot.sessions.size(), 1u);
  ASSERT_TRUE(s.Only().context.has_value());
  const store::SessionContext& context = *s.Only().context;
  EXPECT_EQ(context.tmux, kSocket + ",1,0");
  EXPECT_EQ(context.tmuxPane, "%7");
  ASSERT_TRUE(context.host.has_value());
  EXPECT_EQ(context.host->pid, 10u);
  EXPECT_EQ(s.Only().title, "Fix it");
  EXPECT_EQ(s.Only().alive, true);
  EXPECT_EQ(std::count(s.reader.reads.begin(), s.reader.reads.end(), kContextFile), 1);
}

TEST(SessionsLoadedContextTest, FocusFromTheLiveViewReadsNoFile) {
  LoadedStore s;
  s.reader.reads.clear();
  s.ScriptFocus();
  ScreenOutput screen{s.system, s.reader, ViewOptions{}, 60};
  s.reader.terminalSize = platform::TerminalSize{80, 10};
  screen.TakeKeys("\r", s.snapshot);
  // The focus runs beside the watch; its end is waited for here.
  ASSERT_TRUE(screen.AwaitWork(std::chrono::seconds(30)));
  EXPECT_TRUE(s.reader.reads.empty());
  ASSERT_EQ(s.reader.programs.size(), 3u);
  EXPECT_EQ(s.reader.programs[0], Tmux({"display-message", "-p", "-t", "%7", "#{pane_pid}"}));
  EXPECT_EQ(s.reader.programs[2], kSelect);
  EXPECT_EQ(s.reader.error, "");
}

TEST(SessionsLoadedContextTest, TheAlertsPaneQuestionAndClickReadNoFile) {
  LoadedStore s;
  s.reader.reads.clear();
  PaneFocus focus{s.system, s.reader};
  // Asked, then answered: the pane is active in the attached session and
  // still runs the host.
  s.reader.programResults.push_back({0, "1 1 1 10\n", ""});
  EXPECT_EQ(focus.LookedAt(s.Only()), std::nullopt);
  ASSERT_EQ(s.reader.programs.size(), 1u);
  EXPECT_EQ(s.reader.programs[0],
            Tmux({"display-message", "-p", "-t", "%7",
                  "#{pane_active} #{window_active} #{session_attached} #{pane_pid}"}));
  focus.Poll();
  EXPECT_EQ(focus.LookedAt(s.Only()), true);
  // A click on the alert brings the pane forward.
  s.ScriptFocus();
  focus.Focus(s.Only());
  ASSERT_TRUE(focus.AwaitFocus(std::chrono::seconds(30)));
  EXPECT_EQ(s.reader.programs.back(), kSelect);
  EXPECT_TRUE(s.reader.reads.empty());
  EXPECT_EQ(s.reader.error, "");
}

}  // namespace
}  // namespace sessions
