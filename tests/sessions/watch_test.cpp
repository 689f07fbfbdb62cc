// The watch loop over an in-memory store and a scripted watch.
#include "sessions/watch.h"

#include <gtest/gtest.h>

#include "sessions/fake_reader_system.h"
#include "store/timestamp.h"
#include "support/fake_system.h"

namespace sessions {
namespace {

using platform::Wake;
using platform::WatchWake;

// Runs RunWatch against a store in memory, with each wake-up scripted as a function that first
// changes the store and then says what woke the loop. The Fixture holds the fake systems, the
// settings and one session in state "working", so the loop has a known start to compare with. A
// test queues its steps, calls Run once, and then reads the output, errors and commands that the
// fake reader recorded. Run returns when the script is used up or a step ends the loop.
const std::string kStore = "/home/user/.lanternfly/indicators";
const std::string kFile = kStore + "/sessions/a.json";

// The arguments are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
// The fixed time is one minute before the fixture's clock, hence the "1m" on the screen.
std::string SessionJson(const std::string& state, const std::string& detail) {
  return R"({"sessionId":"a","state":")" + state +
         R"(","cwd":"/home/user/src","event":"E","detail":")" + detail +
         R"(","updatedUtc":"2026-12-20T08:59:00Z"})";
}

struct Fixture {
  testing_support::FakeSystem system;
  sessions_test::FakeReaderSystem reader;
  WatchSettings settings;
  Fixture() {
    system.now = *store::ParseTimestamp("2026-12-20T09:00:00Z");
    settings.store = kStore;
    settings.view.home = "/home/user";
    settings.intervalSeconds = 3600;
    reader.AddFile(kFile, SessionJson("working", "Bash"));
  }
  // A step that rewrites the session file, then reports a change.
  void Then(const std::string& state, const std::string& detail) {
    // The file is rewritten when the step runs, not when it is queued, so the loop sees the
    // earlier state first. The strings are captured by value because the step outlives this call;
    // `this` is captured too, so the fixture must stay where it is.
    reader.script.push_back([this, state, detail] {
      reader.AddFile(kFile, SessionJson(state, detail));
      return WatchWake{Wake::Changed, 0};
    });
  }
  // The parameter type needs its namespace, since this method's name hides the enum here.
  // Wake::Changed above still works because lookup before "::" ignores functions.
  void Wake(platform::Wake what, char key = 0) {
    reader.script.push_back([what, key] { return WatchWake{what, key}; });
  }
  int Run() { return RunWatch(system, reader, settings); }
};

TEST(SessionsWatchLoopTest, LinesAndCommandsForChangesAfterTheStart) {
  Fixture f;
  f.settings.output = WatchOutput::Lines;
  f.settings.onChange = "notify";
  f.Then("working", "Read");          // same state: a line, no command
  f.Then("attention", "Permission");  // state change: a line and a command
  // Then would write the file again, so a removal needs a step of its own.
  f.reader.script.push_back([&f] {
    f.reader.RemoveFile(kFile);
    return WatchWake{Wake::Changed, 0};
  });
  EXPECT_EQ(f.Run(), 0);
  // The folders above the store are watched as well, from the home folder down.
  EXPECT_EQ(f.reader.watched, (std::vector<std::string>{"/home/user", "/home/user/.lanternfly",
                                                        kStore, kStore + "/sessions"}));
  EXPECT_FALSE(f.reader.watchedFullScreen);
  // The session present at the start prints no line; "was" appears just where the state changed.
  EXPECT_EQ(f.reader.output,
            "working  a  ~/src  Read\n"
            "attention  a  ~/src  Permission  (was working)\n"
            "gone  a  ~/src  (was attention)\n");
  // An ASSERT, because the lines below index into the commands.
  ASSERT_EQ(f.reader.commands.size(), 2u);
  EXPECT_EQ(f.reader.commands[0].command, "notify");
  EXPECT_FALSE(f.reader.commands[0].quiet);
  EXPECT_EQ(f.reader.commands[0].environment[1],
            (platform::EnvironmentEntry{"LANTERNFLY_STATE", "attention"}));
  // A session that is gone counts as a state change, and its state is passed as an empty value.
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
  // Queued after the q, so its text would appear in the output if the loop went on.
  f.Then("attention", "never seen");
  EXPECT_EQ(f.Run(), 0);
  EXPECT_TRUE(f.reader.watchedFullScreen);
  const std::string first = "working  1m  ~/src  Bash";
  const std::string second = "done  1m  ~/src  Finished";
  EXPECT_NE(f.reader.output.find(first), std::string::npos) << f.reader.output;
  EXPECT_NE(f.reader.output.find(second), std::string::npos) << f.reader.output;
  EXPECT_LT(f.reader.output.find(first), f.reader.output.find(second));
  EXPECT_EQ(f.reader.output.find("never seen"), std::string::npos);
  // The output starts by moving the cursor to the top left corner; the same sequence marks each
  // frame in the count below.
  EXPECT_EQ(f.reader.output.rfind("\x1b[H", 0), 0u);
  // Commands started from the full screen keep their output off it.
  ASSERT_EQ(f.reader.commands.size(), 1u);
  EXPECT_TRUE(f.reader.commands[0].quiet);
  // One frame a wake-up: the start, the ignored key, the change.
  std::size_t frames = 0;
  for (auto at = f.reader.output.find("\x1b[H"); at != std::string::npos;
       at = f.reader.output.find("\x1b[H", at + 1)) {
    ++frames;
  }
  EXPECT_EQ(frames, 3u);
}

TEST(SessionsWatchLoopTest, SummaryIsPrintedWhenItChanges) {
  Fixture f;
  f.settings.output = WatchOutput::Summary;
  // The detail changes but the count does not, so "1 working" is printed once. Removing the last
  // session empties the summary, which comes out as a blank line.
  f.Then("working", "Read");
  f.Then("done", "Finished");
  f.reader.script.push_back([&f] {
    f.reader.RemoveFile(kFile);
    return WatchWake{Wake::Changed, 0};
  });
  EXPECT_EQ(f.Run(), 0);
  EXPECT_EQ(f.reader.output, "1 working\n1 done\n\n");
}

TEST(SessionsWatchLoopTest, AStoreThatCannotBeReadIsReportedAndTheWatchGoesOn) {
  Fixture f;
  f.settings.output = WatchOutput::JsonLines;
  f.reader.script.push_back([&f] {
    f.reader.Deny(kStore + "/sessions");
    return WatchWake{Wake::Changed, 0};
  });
  EXPECT_EQ(f.Run(), 0);
  // A store that cannot be read is not taken for an empty one: no "gone" event is written for the
  // session seen before.
  EXPECT_EQ(f.reader.output, "");
  EXPECT_EQ(f.reader.error.rfind("lanternfly-sessions: cannot read the store", 0), 0u)
      << f.reader.error;
}

}  // namespace
}  // namespace sessions
