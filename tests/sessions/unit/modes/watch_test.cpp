// The watch loop over an in-memory store and a scripted watch.
#include "sessions/modes/watch.h"

#include <gtest/gtest.h>

#include "sessions/modes/watch_setup.h"
#include "sessions/outputs/command_queue.h"
#include "sessions/sources/requests.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

using platform::Wake;
using platform::WatchWake;

// The store lies two levels below the home folder set in Fixture, so a watch on it must also
// follow `.lanternfly` and `indicators` on the way down, and the screen can shorten its path to
// `~/.lanternfly/indicators`.
const std::string kStore = "/home/user/.lanternfly/indicators";
const std::string kFile = kStore + "/sessions/a.json";

// Both arguments are pasted into the JSON without escaping, so they must hold no quotes or
// backslashes. The fixed update time is one minute before the Fixture clock, which is why the
// screen tests expect an age of `1m`.
std::string SessionJson(const std::string& state, const std::string& detail) {
  return R"({"sessionId":"a","state":")" + state +
         R"(","cwd":"/home/user/src","event":"E","detail":")" + detail +
         R"(","updatedUtc":"2026-12-20T08:59:00Z"})";
}

// Holds the fakes and settings for one run of the watch. Each scripted step runs when the loop
// waits: it may change the store first, and then returns the wake the loop sees. Once the steps
// are used up, the next wait ends the watch and Run returns 0.
struct Fixture {
  testing_support::FakeSystem system;
  sessions_test::FakeReaderSystem reader;
  WatchSettings settings;
  Fixture() {
    system.now = *store::ParseTimestamp("2026-12-20T09:00:00Z");
    settings.store = kStore;
    settings.view.home = "/home/user";
    // An hour between timed refreshes, so a shorter wait seen in a test must come from something
    // else, such as polling or an output's own limit.
    settings.intervalSeconds = 3600;
    // Present before Run, so this is the starting state that the first scripted change is compared
    // with: `working`, with the detail `Bash`.
    reader.AddFile(kFile, SessionJson("working", "Bash"));
  }
  // A step that rewrites the session file, then reports a change.
  void Then(const std::string& state, const std::string& detail) {
    // The strings are captured by value because the step runs later, inside Run. `this` is
    // captured too, so a Fixture must stay where it is once steps have been added.
    reader.watch.steps.push_back([this, state, detail] {
      reader.AddFile(kFile, SessionJson(state, detail));
      return WatchWake{Wake::Changed, 0};
    });
  }
  // Inside the struct this method hides the enum of the same name, so the parameter type is
  // written `platform::Wake`. `Wake::Changed` in Then still compiles, because name lookup before
  // `::` ignores functions.
  void Wake(platform::Wake what, char key = 0) {
    reader.watch.steps.push_back([what, key] { return WatchWake{what, key}; });
  }
  int Run() { return RunWatch(system, reader, settings); }
};

TEST(SessionsWatchLoopTest, LinesAndCommandsForChangesAfterTheStart) {
  Fixture f;
  f.settings.output = WatchOutput::Lines;
  f.settings.onChange = "notify";
  f.Then("working", "Read");          // same state: a line, no command
  f.Then("attention", "Permission");  // state change: a line and a command
  // Removing the file is the third change: it gives an `ended` line that names the last state, and
  // a command as well.
  f.reader.watch.steps.push_back([&f] {
    f.reader.RemoveFile(kFile);
    return WatchWake{Wake::Changed, 0};
  });
  EXPECT_EQ(f.Run(), 0);
  // Above the store only the entry on the way down counts.
  ASSERT_EQ(f.reader.watched.size(), 5u);
  // Each pair is a folder and the one entry in it that matters; an empty entry means the whole
  // folder is watched. The order is checked too: from the outermost folder down to the store, then
  // its subfolders.
  const std::pair<std::string, std::string> expected[] = {{"/home/user", ".lanternfly"},
                                                          {"/home/user/.lanternfly", "indicators"},
                                                          {kStore, ""},
                                                          {kStore + "/sessions", ""},
                                                          {kStore + "/context", ""}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(f.reader.watched[i].path, expected[i].first);
    EXPECT_EQ(f.reader.watched[i].only, expected[i].second);
  }
  EXPECT_FALSE(f.reader.watchedFullScreen);
  EXPECT_EQ(f.reader.output,
            "working  a  ~/src  Read\n"
            "attention  a  ~/src  Permission  (was working)\n"
            "ended  a  ~/src  (was attention)\n");
  ASSERT_EQ(f.reader.commands.size(), 2u);
  EXPECT_EQ(f.reader.commands[0].command, "notify");
  // How a command's output is handled depends on the watch's own output: shared beside plain
  // lines, discarded under the full screen, and sent to standard error beside JSON lines.
  EXPECT_EQ(f.reader.commands[0].output, platform::CommandOutput::Inherit);
  // The index pins the position of the state variable as well as its value, so a variable inserted
  // before it breaks this test. Tests that use Value do not depend on the order.
  EXPECT_EQ(f.reader.commands[0].environment[1],
            (platform::EnvironmentEntry{"LANTERNFLY_STATE", "attention"}));
  // An ended session has no current state, so the command gets the variable set to an empty
  // string, not the former `attention`.
  EXPECT_EQ(f.reader.commands[1].environment[1],
            (platform::EnvironmentEntry{"LANTERNFLY_STATE", ""}));
}

TEST(SessionsWatchLoopTest, ScreenIsRedrawnOnChangesAndEndsOnQ) {
  Fixture f;
  f.settings.output = WatchOutput::Screen;
  f.settings.onChange = "notify";
  f.Wake(Wake::Key, 'x');  // another key is ignored
  f.Then("done", "Finished");
  f.Wake(Wake::Key, 'q');
  // Stays unused when `q` ends the watch at the step before; if the loop went on, this text would
  // show up in the output.
  f.Then("attention", "never seen");
  EXPECT_EQ(f.Run(), 0);
  EXPECT_TRUE(f.reader.watchedFullScreen);
  const std::string first = "working  1m  ~/src  Bash";
  const std::string second = "done  1m  ~/src  Finished";
  EXPECT_NE(f.reader.output.find(first), std::string::npos) << f.reader.output;
  EXPECT_NE(f.reader.output.find(second), std::string::npos) << f.reader.output;
  EXPECT_LT(f.reader.output.find(first), f.reader.output.find(second));
  EXPECT_EQ(f.reader.output.find("never seen"), std::string::npos);
  // With a start position of 0, `rfind` can match only at the very beginning, so this checks that
  // the output starts with the cursor-home sequence.
  EXPECT_EQ(f.reader.output.rfind("\x1b[H", 0), 0u);
  // Commands started from the full screen keep their output off it.
  ASSERT_EQ(f.reader.commands.size(), 1u);
  EXPECT_EQ(f.reader.commands[0].output, platform::CommandOutput::Discard);
  // One frame a wake-up: the start, the ignored key, the change.
  std::size_t frames = 0;
  for (auto at = f.reader.output.find("\x1b[H"); at != std::string::npos;
       at = f.reader.output.find("\x1b[H", at + 1)) {
    ++frames;
  }
  // The `q` wake ends the watch without drawing, so four states of the script give three frames,
  // not four.
  EXPECT_EQ(frames, 3u);
}

TEST(SessionsWatchLoopTest, SummaryIsPrintedWhenItChanges) {
  Fixture f;
  f.settings.output = WatchOutput::Summary;
  f.Then("working", "Read");
  f.Then("done", "Finished");
  f.reader.watch.steps.push_back([&f] {
    f.reader.RemoveFile(kFile);
    return WatchWake{Wake::Changed, 0};
  });
  EXPECT_EQ(f.Run(), 0);
  // The first line is printed at the start. The change to `Read` alters only the detail, so the
  // summary stays `1 working` and is not repeated. With the last session gone the summary is
  // empty, which still prints as a blank line.
  EXPECT_EQ(f.reader.output, "1 working\n1 done\n\n");
}

TEST(SessionsWatchLoopTest, AStoreThatCannotBeReadIsReportedAndTheWatchGoesOn) {
  Fixture f;
  f.settings.output = WatchOutput::JsonLines;
  f.reader.watch.steps.push_back([&f] {
    // From here until Allow, the sessions folder cannot be read. The failed read must leave the
    // last good snapshot in place, or the change after it would have nothing to be compared with.
    f.reader.Deny(kStore + "/sessions");
    return WatchWake{Wake::Changed, 0};
  });
  f.reader.watch.steps.push_back([&f] {
    f.reader.Allow(kStore + "/sessions");
    f.reader.AddFile(kFile, SessionJson("done", "Finished"));
    return WatchWake{Wake::Changed, 0};
  });
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(f.reader.error.rfind("lanternfly-sessions: cannot read the store", 0), 0u)
      << f.reader.error;
  // Once the store can be read again, its changes are printed again.
  EXPECT_NE(f.reader.output.find(R"("state":"done")"), std::string::npos) << f.reader.output;
  // The previous state is the one from before the failure: the unreadable store counted neither as
  // an end of the session nor as a fresh start.
  EXPECT_NE(f.reader.output.find(R"("previousState":"working")"), std::string::npos)
      << f.reader.output;
}

// A session file of its own id, `name`.json.
std::string NamedSession(const std::string& name, const std::string& state,
                         const std::string& detail = "E") {
  return R"({"sessionId":")" + name + R"(","state":")" + state +
         R"(","cwd":"/home/user/src","detail":")" + detail +
         R"(","updatedUtc":"2026-12-20T08:59:00Z"})";
}

// Returns the first entry with this name. A missing variable gives `(unset)`, so a test can tell
// it from one that is set to an empty string.
std::string Value(const std::vector<platform::EnvironmentEntry>& environment,
                  const std::string& name) {
  for (const auto& [key, value] : environment) {
    if (key == name) return value;
  }
  return "(unset)";
}

// One wake brings 4 + 100 + 6 = 110 changes: 4 commands start, 100 wait and 6 are dropped. The
// expected message spells out 4 and 100, so it must change together with the two constants.
TEST(SessionsWatchLoopTest, OnChangeRunsAFewCommandsAtOnceQueuesTheRestAndSaysWhatItDrops) {
  Fixture f;
  f.settings.output = WatchOutput::JsonLines;
  f.settings.onChange = "notify";
  const std::size_t burst = kMostRunningCommands + kMostWaitingCommands + 6;
  // Pads the number to four digits, so 12 becomes `s0012` and the names sort in numeric order;
  // without it, `s10` would come before `s2` and the order check below would fail. The subtraction
  // needs numbers of at most four digits.
  const auto name = [](std::size_t i) {
    std::string text = std::to_string(i);
    return "s" + std::string(4 - text.size(), '0') + text;
  };
  f.reader.watch.steps.push_back([&] {
    for (std::size_t i = 0; i < burst; ++i) {
      f.reader.AddFile(kStore + "/sessions/" + name(i) + ".json", NamedSession(name(i), "done"));
    }
    return WatchWake{Wake::Changed, 0};
  });
  std::size_t startedAtFirst = 0;
  std::string errorAtFirst;
  // A step runs at the wait that follows the previous wake, so the counts taken here show what the
  // loop did with the whole burst.
  f.reader.watch.steps.push_back([&] {
    startedAtFirst = f.reader.commands.size();
    errorAtFirst = f.reader.error;
    // Two commands end: two that waited take their places.
    *f.reader.commands[0].ended = true;
    *f.reader.commands[2].ended = true;
    return WatchWake{Wake::Ended, 0};
  });
  std::size_t startedAfterEnds = 0;
  f.reader.watch.steps.push_back([&] {
    startedAfterEnds = f.reader.commands.size();
    // Flags every command started so far, including the two that have ended already. Four are
    // still running, so four places become free.
    for (const auto& command : f.reader.commands) *command.ended = true;
    return WatchWake{Wake::Ended, 0};
  });
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(startedAtFirst, kMostRunningCommands);
  EXPECT_EQ(errorAtFirst,
            "lanternfly-sessions: --on-change: 6 changes dropped without a command: 4 commands "
            "were running and 100 waiting already\n");
  // Two ends free two places, so 4 + 2 = 6 commands have started by now, and the limit of four
  // running at once still holds.
  EXPECT_EQ(startedAfterEnds, kMostRunningCommands + 2);
  // Commands start in the order of their changes; the last changes are
  // the dropped ones.
  ASSERT_EQ(f.reader.commands.size(), 2 * kMostRunningCommands + 2);
  // Ten commands in all: four at first, two after the first ends, four after the next. The i-th
  // belongs to the i-th session, which shows that the queue is served from its front. The 94 still
  // waiting are not started once the watch ends.
  for (std::size_t i = 0; i < f.reader.commands.size(); ++i) {
    EXPECT_EQ(Value(f.reader.commands[i].environment, "LANTERNFLY_SESSION_ID"), name(i));
    // Beside JSON lines, a command's output goes to standard error.
    EXPECT_EQ(f.reader.commands[i].output, platform::CommandOutput::ToError);
  }
  // Every change still has its line.
  EXPECT_EQ(
      static_cast<std::size_t>(std::count(f.reader.output.begin(), f.reader.output.end(), '\n')),
      burst);
}

// A companion that asks for `count` alert commands at its first snapshot.
class BurstCompanion final : public Output {
 public:
  // The sink is kept by reference, so it must outlive the companion.
  BurstCompanion(std::size_t count, CommandSink& commands) : count_(count), commands_(commands) {}
  bool Take(const WatchUpdate&) noexcept override {
    // Counting the member down to zero makes the burst happen once: a later Take finds nothing
    // left to ask for. The last field of the request is the option that error messages name.
    for (; count_ > 0; --count_) commands_.Run({"alert", {}, "--notify-command"});
    return true;
  }

 private:
  std::size_t count_;
  CommandSink& commands_;
};

// The sink is known only when the watch builds its companions, so this returns a maker. It
// captures the count by value because it is called after this function has returned.
CompanionMaker Burst(std::size_t count) {
  return
      [count](CommandSink& commands) { return std::make_unique<BurstCompanion>(count, commands); };
}

TEST(SessionsWatchLoopTest, DroppedOrFailedAlertCommandsNameTheirOwnOption) {
  Fixture f;
  f.settings.output = WatchOutput::Nothing;
  // 4 + 100 + 3 = 107 requests in a single Take: four start, a hundred wait and three are dropped.
  f.settings.companions.push_back(Burst(kMostRunningCommands + kMostWaitingCommands + 3));
  f.Wake(Wake::Timeout);
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(f.reader.error,
            "lanternfly-sessions: --notify-command: 3 changes dropped without a command: 4 "
            "commands were running and 100 waiting already\n");

  // The second half covers a command that cannot start at all. The message names the companion's
  // option here too, and the watch still ends with 0.
  Fixture refused;
  refused.settings.output = WatchOutput::Nothing;
  refused.settings.companions.push_back(Burst(1));
  refused.reader.refuseCommands = true;
  EXPECT_EQ(refused.Run(), 0);
  EXPECT_EQ(refused.reader.error,
            "lanternfly-sessions: cannot run the --notify-command command: cannot start\n");
}

TEST(SessionsWatchLoopTest, AnIdleWatchWithHostsAndAlertsWaitsForNewsWithoutPolling) {
  // A negative descriptor means there is nothing a wait could listen on for news from the hosts,
  // so the long waits expected below do not apply there.
  if (platform::MakeWakeSignal()->Descriptor() < 0) {
    GTEST_SKIP() << "where the hosts cannot wake the wait, the watch asks them often";
  }
  Fixture f;
  f.settings.output = WatchOutput::Nothing;
  f.settings.hosts.hosts = {"box"};
  // The host's stream ends at once; its listing holds a session whose
  // host process runs there, which that host's own watch looks after.
  f.reader.programResults = {
      {},
      {0, R"({"sessions":[{"file":"r.json","sessionId":"r","state":"working",)"
          R"("updatedUtc":"2026-12-20T08:59:00Z","ageSeconds":60,"alive":true}],"home":"/r"})"}};
  // A companion that asks for no commands: it is there so that the watch runs with alerts
  // attached, while causing no work itself.
  f.settings.companions.push_back(Burst(0));
  for (int i = 0; i < 3; ++i) f.Wake(Wake::Timeout);
  EXPECT_EQ(f.Run(), 0);
  // Without this check, a watch that never waited would pass the loop below with nothing compared.
  ASSERT_FALSE(f.reader.watch.timeouts.empty());
  for (const auto timeout : f.reader.watch.timeouts) {
    EXPECT_GE(timeout, std::chrono::minutes{10});
  }
}

TEST(SessionsWatchLoopTest, OnChangeValuesAreCutAtACharacterToASizeEverySystemStarts) {
  // The detail ends in a two-byte character, so the cut can fall inside it. Were the limit 10, a
  // detail of 11 bytes would be nine `x` and the character in the tenth and eleventh bytes;
  // cutting at 10 would split it, so 9 bytes are given. Far beyond the limit the cut falls between
  // two `x`, and all 10 are used.
  const struct {
    const char* name;
    std::size_t bytes;     // of the detail, all 'x' but for a last "é"
    std::size_t expected;  // bytes given to the command
  } kCases[] = {
      {"fits", kMostVariableBytes, kMostVariableBytes},
      {"cut before a character that does not fit whole", kMostVariableBytes + 1,
       kMostVariableBytes - 1},
      {"cut far beyond", 4 * kMostVariableBytes, kMostVariableBytes},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.settings.onChange = "notify";
    const std::string detail = std::string(c.bytes - 2, 'x') + "\xC3\xA9";
    f.Then("attention", detail);
    EXPECT_EQ(f.Run(), 0);
    ASSERT_EQ(f.reader.commands.size(), 1u);
    const std::string given = Value(f.reader.commands[0].environment, "LANTERNFLY_DETAIL");
    EXPECT_EQ(given.size(), c.expected);
    // Compares inside EXPECT_TRUE, so a failure does not print both long values. The given text
    // must be an exact prefix, with no mark added where it was cut.
    EXPECT_TRUE(given == detail.substr(0, c.expected));
  }
}

TEST(SessionsWatchLoopTest, ACommandThatCannotStartIsSaidAndTheOthersGoOn) {
  Fixture f;
  f.settings.onChange = "notify";
  f.reader.refuseCommands = true;
  f.Then("attention", "Permission");
  f.reader.watch.steps.push_back([&f] {
    // Commands can start again from this change on. The refused one is not tried a second time, so
    // the single recorded command carries the state `done`.
    f.reader.refuseCommands = false;
    f.reader.AddFile(kFile, SessionJson("done", "Finished"));
    return WatchWake{Wake::Changed, 0};
  });
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(f.reader.error,
            "lanternfly-sessions: cannot run the --on-change command: cannot start\n");
  ASSERT_EQ(f.reader.commands.size(), 1u);
  EXPECT_EQ(Value(f.reader.commands[0].environment, "LANTERNFLY_STATE"), "done");
}

TEST(SessionsWatchLoopTest, WithoutNotificationTheStoreIsReadEverySecond) {
  Fixture f;
  f.reader.watch.notifies = false;
  f.settings.output = WatchOutput::Lines;
  // A change that nothing reports: only the poll finds it.
  f.reader.watch.steps.push_back([&f] {
    // The file changes but the wake is a plain timeout, so the loop learns of it only by reading
    // the store again.
    f.reader.AddFile(kFile, SessionJson("done", "Finished"));
    return WatchWake{Wake::Timeout, 0};
  });
  std::string beforeSecondPoll;
  // Runs at the second wait, when the first poll has been handled, so the saved output shows that
  // each poll printed its own change and not both at the end.
  f.reader.watch.steps.push_back([&f, &beforeSecondPoll] {
    beforeSecondPoll = f.reader.output;
    f.reader.AddFile(kFile, SessionJson("attention", "Permission"));
    return WatchWake{Wake::Timeout, 0};
  });
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(beforeSecondPoll, "done  a  ~/src  Finished  (was working)\n");
  EXPECT_EQ(f.reader.output,
            "done  a  ~/src  Finished  (was working)\n"
            "attention  a  ~/src  Permission  (was done)\n");
  // One attempt to set the watch up again for each of the two scripted timeouts.
  EXPECT_EQ(f.reader.watch.rearms, 2);
  ASSERT_GE(f.reader.watch.timeouts.size(), 2u);
  // The one-second poll wins over the hour set in Fixture, because without notification nothing
  // else would end the wait early.
  EXPECT_EQ(f.reader.watch.timeouts[0], std::chrono::milliseconds(1000));
  EXPECT_EQ(f.reader.watch.timeouts[1], std::chrono::milliseconds(1000));
}

TEST(SessionsWatchLoopTest, AVeryLongIntervalWaitsAtMostAnHourAtATime) {
  Fixture f;
  f.settings.output = WatchOutput::Screen;
  // 3,153,600,000 seconds, more than a signed 32-bit integer can hold; the `LL` suffix keeps the
  // multiplication in 64 bits.
  f.settings.intervalSeconds = 100LL * 365 * 24 * 3600;
  f.Wake(Wake::Timeout);
  f.Wake(Wake::Timeout);
  EXPECT_EQ(f.Run(), 0);
  // Two scripted timeouts and the last wait, which finds no step and ends the watch.
  ASSERT_EQ(f.reader.watch.timeouts.size(), 3u);
  for (const auto timeout : f.reader.watch.timeouts) {
    EXPECT_EQ(timeout, std::chrono::milliseconds(3600 * 1000));
  }
}

// A store path that names a file is refused before anything is drawn or waited for: status 1, one
// message and no output, not even the screen's escape sequences. A store that does not exist yet
// is accepted, as the test with differently separated paths shows.
TEST(SessionsWatchLoopTest, AStoreThatIsNoFolderIsSaidAtOnce) {
  for (const WatchOutput output : {WatchOutput::Screen, WatchOutput::Lines}) {
    SCOPED_TRACE(static_cast<int>(output));
    testing_support::FakeSystem system;
    sessions_test::FakeReaderSystem reader;
    reader.AddFile("/home/user/file", "not a store");
    WatchSettings settings;
    settings.store = "/home/user/file";
    settings.output = output;
    // Gives a watch that wrongly went on something to wake to; the empty list of timeouts shows
    // that it is not used.
    reader.watch.steps.push_back([] { return WatchWake{Wake::Changed, 0}; });
    EXPECT_EQ(RunWatch(system, reader, settings), 1);
    EXPECT_EQ(reader.error, "lanternfly-sessions: cannot read the store: no folder\n");
    EXPECT_EQ(reader.output, "");
    EXPECT_EQ(reader.watch.timeouts.size(), 0u);
  }
}

// The frame as the terminal shows it: its rows, without escape sequences.
std::vector<std::string> LastFrameRows(const std::string& output) {
  // Starts after the last cursor-home sequence, which is three bytes long, so the output must hold
  // at least one frame.
  const std::string frame = output.substr(output.rfind("\x1b[H") + 3);
  std::vector<std::string> rows;
  std::string row;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    // Drops only the two erase sequences. Others, such as the inverse video around the selected
    // session, stay in the row, and the expected rows include them.
    if (frame.compare(i, 3, "\x1b[K") == 0 || frame.compare(i, 3, "\x1b[J") == 0) {
      // Together with the loop's own increment this skips the three bytes of the sequence.
      i += 2;
    } else if (frame.compare(i, 2, "\r\n") == 0) {
      rows.push_back(row);
      row.clear();
      ++i;
    } else {
      row += frame[i];
    }
  }
  // The last row has no line break after it, so it is added here: `a`, a line break and `b` give
  // two rows.
  rows.push_back(row);
  return rows;
}

TEST(SessionsWatchLoopTest, TheScreenShowsWhatFitsAndSaysHowManyMoreLinesThereAre) {
  // The keys under the title; the first session is selected.
  const std::string kKeys = "\xE2\x86\x91\xE2\x86\x93 or j/k select, Enter focus, a attention";
  // The title and the keys take two rows, leaving five for the five sessions in the first case.
  // With four rows in all, two are left; the notice needs one of them, so one session is shown and
  // 5 - 1 = 4 are counted as hidden.
  const struct {
    const char* name;
    int rows;
    std::vector<std::string> expected;
  } kCases[] = {
      {"all fit",
       7,
       {"lanternfly-sessions  ~/.lanternfly/indicators  (q to quit)", kKeys,
        "\x1b[7mworking  1m  ~/src  Bash\x1b[0m", "done     1m  ~/src  b", "done     1m  ~/src  c",
        "done     1m  ~/src  d", "done     1m  ~/src  e"}},
      {"four rows for five lines",
       4,
       {"lanternfly-sessions  ~/.lanternfly/indicators  (q to quit)", kKeys,
        "\x1b[7mworking  1m  ~/src  Bash\x1b[0m", "\xE2\x80\xA6 4 more lines"}},
      {"a terminal that reports no rows gets the default",
       0,
       {"lanternfly-sessions  ~/.lanternfly/indicators  (q to quit)", kKeys,
        "\x1b[7mworking  1m  ~/src  Bash\x1b[0m", "done     1m  ~/src  b", "done     1m  ~/src  c",
        "done     1m  ~/src  d", "done     1m  ~/src  e"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.settings.output = WatchOutput::Screen;
    for (const char* name : {"b", "c", "d", "e"}) {
      // Four sessions beside the one from Fixture. Each has its name as its detail, so the
      // expected rows show which session is where.
      f.reader.AddFile(kStore + "/sessions/" + name + ".json", NamedSession(name, "done", name));
    }
    f.reader.terminalSize = platform::TerminalSize{80, c.rows};
    EXPECT_EQ(f.Run(), 0);
    EXPECT_EQ(LastFrameRows(f.reader.output), c.expected) << f.reader.output;
  }
}

TEST(SessionsWatchLoopTest, TheScreenFormatsOnlyTheRowsItShows) {
  Fixture f;
  f.settings.output = WatchOutput::Screen;
  f.reader.AddFile(kStore + "/sessions/b.json", NamedSession("b", "done", "b"));
  // Below the shown rows: a long state of its own and a stale session,
  // which would widen the state column.
  f.reader.AddFile(kStore + "/sessions/z.json", NamedSession("z", "a-state-of-its-own", "z"));
  // Last updated eight hours before the Fixture clock, while the other sessions are one minute
  // old, so this one counts as stale.
  f.reader.AddFile(kStore + "/sessions/s.json",
                   R"({"sessionId":"s","state":"done","updatedUtc":"2026-12-20T01:00:00Z"})");
  // Title, keys, two sessions and the notice fill the five rows. The state column is as wide as
  // `working`, the longest state shown; the longer hidden state must not widen it.
  f.reader.terminalSize = platform::TerminalSize{80, 5};
  EXPECT_EQ(f.Run(), 0);
  // Hidden: the stale and the other session, a blank line and the stale
  // count, which counts the hidden session.
  EXPECT_EQ(
      LastFrameRows(f.reader.output),
      (std::vector<std::string>{"lanternfly-sessions  ~/.lanternfly/indicators  (q to quit)",
                                "\xE2\x86\x91\xE2\x86\x93 or j/k select, Enter focus, a attention",
                                "\x1b[7mworking  1m  ~/src  Bash\x1b[0m", "done     1m  ~/src  b",
                                "\xE2\x80\xA6 4 more lines"}))
      << f.reader.output;
}

TEST(SessionsWatchLoopTest, AnOutputThatFailsIsSaidUnlessItIsAClosedPipe) {
  const struct {
    const char* name;
    WatchOutput output;
    std::string failure;  // empty: a closed pipe
    int status;
    std::string error;
  } kCases[] = {
      {"lines on a closed pipe", WatchOutput::Lines, "", 0, ""},
      {"lines on a full device", WatchOutput::Lines, "No space left on device", 1,
       "lanternfly-sessions: cannot write the output: No space left on device\n"},
      {"the summary at the start", WatchOutput::Summary, "No space left on device", 1,
       "lanternfly-sessions: cannot write the output: No space left on device\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.settings.output = c.output;
    f.reader.outputFailure = c.failure;
    f.Then("done", "Finished");
    f.Then("attention", "never reached");
    EXPECT_EQ(f.Run(), c.status);
    EXPECT_EQ(f.reader.error, c.error);
    // The watch ends at the first output that fails.
    EXPECT_EQ(f.reader.watch.steps.size(), c.output == WatchOutput::Summary ? 2u : 1u);
  }
}

TEST(SessionsWatchLoopTest, AboveTheStoreTheEntryOnTheWayDownIsNamedWhateverTheSeparators) {
  using Folders = std::vector<std::pair<std::string, std::string>>;
  // Paths stay as they were written, but a trailing separator is not doubled when a subfolder is
  // added, and a double one does not end up in the parent's name. A relative path of one part has
  // no parent to watch.
  const struct {
    const char* store;
    Folders expected;
  } kCases[] = {
      {"/data/x/",
       {{"/data", "x"}, {"/data/x/", ""}, {"/data/x/sessions", ""}, {"/data/x/context", ""}}},
      {"/data//x",
       {{"/data", "x"}, {"/data//x", ""}, {"/data//x/sessions", ""}, {"/data//x/context", ""}}},
      {"x", {{"x", ""}, {"x/sessions", ""}, {"x/context", ""}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.store);
    testing_support::FakeSystem system;
    sessions_test::FakeReaderSystem reader;
    WatchSettings settings;
    settings.store = c.store;
    EXPECT_EQ(RunWatch(system, reader, settings), 0);
    Folders watched;
    for (const auto& folder : reader.watched) watched.emplace_back(folder.path, folder.only);
    EXPECT_EQ(watched, c.expected);
  }
}

// An output that notes what each wake hands it, and asks for a wait and a
// descriptor of its own.
class NotingOutput final : public Output {
 public:
  // An empty wait means that this output sets no limit of its own.
  NotingOutput(std::optional<std::chrono::milliseconds> wait, int descriptor)
      : wait_(wait), descriptor_(descriptor) {}
  bool Take(const WatchUpdate& update) noexcept override {
    std::string note = update.loaded ? "loaded" : "wake";
    for (const Change& change : update.changes) {
      // A session that has ended and one without a state both show as `-`.
      note += " " + change.file + ":" + change.current.value_or(Session{}).state.value_or("-");
    }
    notes.push_back(note);
    // Returns false once the notes reach the limit: with a limit of 2, the first Take goes on and
    // the second ends the watch. Notes about keys count too.
    return notes.size() < endAfter;
  }
  std::optional<std::chrono::milliseconds> WaitAtMost(platform::Ticks) noexcept override {
    return wait_;
  }
  std::vector<int> WakeDescriptors() noexcept override { return {descriptor_}; }
  void TakeKeys(std::string_view keys, const StoreSnapshot&) noexcept override {
    notes.push_back("keys " + std::string(keys));
  }
  std::vector<std::string> notes;
  std::size_t endAfter = 100;

 private:
  std::optional<std::chrono::milliseconds> wait_;
  int descriptor_;
};

TEST(SessionsWatchLoopTest, EveryOutputIsHandedTheSameChangesAndTheWaitIsTheUnionOfTheirs) {
  Fixture f;
  NotingOutput first(std::chrono::milliseconds(250), 7);
  NotingOutput second(std::nullopt, 9);
  f.Then("attention", "Permission");
  f.Wake(Wake::Key, 'x');
  f.Wake(Wake::Timeout);
  // The order matters: outputs take their turns in it, and their descriptors are listed in it.
  Output* const outputs[] = {&first, &second};
  ErrorLines problems(f.reader);
  WatchLoopSettings settings;
  settings.store = kStore;
  EXPECT_EQ(RunWatchLoop(f.system, f.reader, settings, outputs, problems), 0);
  // The start, the change, the key and the timeout. A key makes two notes, because the keys are
  // handed over first and an ordinary Take without a newly loaded store follows.
  const std::vector<std::string> expected = {"loaded", "loaded a.json:attention", "keys x", "wake",
                                             "wake"};
  EXPECT_EQ(first.notes, expected);
  EXPECT_EQ(second.notes, expected);
  // No output owns the terminal: the watch takes no keys of its own.
  EXPECT_FALSE(f.reader.watchedFullScreen);
  EXPECT_EQ(f.reader.watch.inputs, (std::vector<int>{7, 9}));
  for (const auto timeout : f.reader.watch.timeouts) {
    // The shortest limit among the outputs decides; the second output sets none and so does not
    // lengthen the wait.
    EXPECT_EQ(timeout, std::chrono::milliseconds(250));
  }

  // An output that loses its output ends the watch, before the next
  // output's turn.
  Fixture ends;
  NotingOutput gone(std::nullopt, -1);
  NotingOutput after(std::nullopt, -1);
  gone.endAfter = 2;
  ends.reader.outputFailure = "";  // a closed pipe
  ends.Then("done", "Finished");
  ends.Then("attention", "never reached");
  Output* const both[] = {&gone, &after};
  ErrorLines said(ends.reader);
  EXPECT_EQ(RunWatchLoop(ends.system, ends.reader, settings, both, said), 0);
  EXPECT_EQ(gone.notes, (std::vector<std::string>{"loaded", "loaded a.json:done"}));
  // The first output gave up during the change, so this one has a note of the start alone, and the
  // second scripted change is not reached.
  EXPECT_EQ(after.notes, (std::vector<std::string>{"loaded"}));
}

// The request of the first session in each snapshot handed on.
class RequestNotes final : public Output {
 public:
  // The notes belong to the test and are kept by reference, since the watch owns the companion and
  // the test reads them after the run.
  explicit RequestNotes(std::vector<std::string>& notes) : notes_(notes) {}
  bool Take(const WatchUpdate& update) noexcept override {
    // Skips wakes that loaded nothing, so there is one note for each loaded snapshot that has a
    // session.
    if (update.loaded && !update.snapshot.sessions.empty()) {
      const auto& request = update.snapshot.sessions.front().request;
      notes_.push_back(request ? request->id : "none");
    }
    return true;
  }

 private:
  std::vector<std::string>& notes_;
};

TEST(SessionsWatchLoopTest, RequestsForTheAlertsAreNoNewsToTheLines) {
  const std::string id = "0123456789abcdef0123456789abcdef";
  const std::string requests = kStore + "/requests";
  PendingRequest request;
  request.requestId = id;
  request.sessionId = "a";
  request.tool = "Bash";
  request.summary = "make";
  request.created = *store::ParseTimestamp("2026-12-20T09:00:00Z");
  request.pid = 77;
  request.processStart = "5000";
  Fixture f;
  // The same process number and start time as in the request, so the process that made it is found
  // to be running.
  f.system.AddProcess(77, 1, "lanternfly-sessions", "5000");
  f.settings.output = WatchOutput::Lines;
  f.settings.onChange = "notify";
  f.settings.alertRequests = true;
  std::vector<std::string> seen;
  f.settings.companions.push_back(
      [&seen](CommandSink&) { return std::make_unique<RequestNotes>(seen); });
  f.Then("attention", "Permission");
  // The request comes, and goes: the lines and the commands hear nothing.
  f.reader.watch.steps.push_back([&] {
    f.reader.AddFile(requests + "/" + id + ".json", RequestDocument(request));
    return WatchWake{Wake::Changed, 0};
  });
  f.reader.watch.steps.push_back([&] {
    f.reader.RemoveFile(requests + "/" + id + ".json");
    return WatchWake{Wake::Changed, 0};
  });
  EXPECT_EQ(f.Run(), 0);
  // One note per snapshot: the start, the permission change, the request's arrival and its
  // removal. The companion sees the request come and go, while the output below has a single line.
  EXPECT_EQ(seen, (std::vector<std::string>{"none", "none", id, "none"}));
  EXPECT_EQ(f.reader.watched.back().path, requests);
  EXPECT_EQ(f.reader.output, "attention  a  ~/src  Permission  (was working)\n");
  // The one command is for the change to `attention`; neither the arrival nor the removal of the
  // request starts another.
  EXPECT_EQ(f.reader.commands.size(), 1u);
}

}  // namespace
}  // namespace sessions
