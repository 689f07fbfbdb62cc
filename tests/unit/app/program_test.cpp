/*
 * Runs the program through Program::Main against a fake system and checks what it leaves behind:
 * files, folders, standard error and the return value. Each test builds a FakeSystem, feeds it a
 * hook document as standard input, calls RunMain and then reads the fake's fields. Tests of
 * failing operations put a FaultySystem between the program and that same fake, so the disk can
 * still be read directly afterwards. A test that needs a stored file makes the sessions folder
 * first and then writes into files.
 */
#include "app/program.h"

#include <gtest/gtest.h>

#include "input/json_reader.h"
#include "store/session_file.h"
#include "store/timestamp.h"
#include "support/documents.h"
#include "support/fake_system.h"
#include "support/faulty_system.h"
#include "support/store_fixtures.h"

namespace app {
namespace {

using platform::System;
using platform::Ticks;
using testing_support::FakeSystem;
using testing_support::Fault;
using testing_support::FaultySystem;
using testing_support::InFakeProfile;
using testing_support::IsReport;
using testing_support::Op;
using testing_support::Persistence;
using testing_support::WithInput;

// kSessions is a folder, used with MakeFolders and as the start of other session paths. kFile is
// the file that session id "abc" leads to.
const std::string kSessions = InFakeProfile(testing_support::kSessions);
const std::string kFile = InFakeProfile(testing_support::kAbcFile);

// The arguments go without the program's own name: ModeChoice passes "statusline" as the first
// element. The empty default takes the hook mode.
int RunMain(System& system, std::vector<std::string> arguments = {}) {
  return Program::Main(system, arguments);
}

TEST(ProgramTest, WritesTheSessionFile) {
  FakeSystem system =
      WithInput(R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","cwd":"/w"})");
  EXPECT_EQ(RunMain(system), 0);
  // This must stop the test when the file is missing: files[kFile] below would insert an empty
  // entry, and the size check would then count it.
  ASSERT_EQ(system.files.count(kFile), 1u);
  EXPECT_NE(system.files[kFile].find("\"detail\": \"Prompt submitted\""), std::string::npos);
  EXPECT_NE(system.files[kFile].find(store::TimestampText(system.now)), std::string::npos);
  // The session file and its context file.
  EXPECT_EQ(system.files.size(), 2u);
  EXPECT_EQ(system.standardError, "");
}

// Serves two tables: inputs that must end in silence, and inputs whose failure shows only under
// debug. The name just labels the trace.
struct QuietCase {
  const char* name;
  std::string input;
};

// Valid JSON that gives nothing to store is a normal end. WithInput turns debug on unless told
// otherwise, so an empty standard error here means that no failure arose, not that one was hidden.
TEST(ProgramTest, EndsThatAreNotFailuresStaySilent) {
  // The last of two equal names counts: "abc" followed by 2 leaves a number, which is the same as
  // having no session id.
  const QuietCase kCases[] = {
      {"array root", R"([{"session_id":"abc","hook_event_name":"Stop"}])"},
      {"string root", R"("x")"},
      {"null root", "null"},
      {"no session id", R"({"hook_event_name":"Stop"})"},
      {"numeric session id", R"({"session_id":1,"hook_event_name":"Stop"})"},
      {"null session id", R"({"session_id":null,"hook_event_name":"Stop"})"},
      {"empty session id", R"({"session_id":"","hook_event_name":"Stop"})"},
      {"second session id a number",
       R"({"session_id":"abc","session_id":2,"hook_event_name":"Stop"})"},
      {"no event name", R"({"session_id":"abc"})"},
      {"empty event name", R"({"session_id":"abc","hook_event_name":""})"},
      {"unknown event", R"({"session_id":"abc","hook_event_name":"Other"})"},
      {"session end in lower case", R"({"session_id":"abc","hook_event_name":"sessionend"})"},
      {"compact start",
       R"({"session_id":"abc","hook_event_name":"SessionStart","source":"compact"})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem system = WithInput(c.input);
    EXPECT_EQ(RunMain(system), 0);
    EXPECT_TRUE(system.files.empty());
    // Not even the folder may appear, so the input has to be judged before the store is touched.
    EXPECT_EQ(system.folders.count(kSessions), 0u);
    EXPECT_EQ(system.standardError, "");
  }
}

// Without a session id there is no file name to build, so the run must end before it asks where
// the profile is.
TEST(ProgramTest, ProfileFolderIsNotAskedForBeforeThePathIsNeeded) {
  FakeSystem system = WithInput(R"({"hook_event_name":"Stop"})");
  RunMain(system);
  EXPECT_EQ(system.profileQueries, 0);
}

// Each input runs twice, with debug off and on. The return value is 0 both times and only the
// second run may write a report.
TEST(ProgramTest, FailuresAreReportedOnlyUnderDebug) {
  const QuietCase kCases[] = {
      {"empty input", ""},
      {"two values", "{} {}"},
      {"comment", "{} /* */"},
      {"trailing comma", R"({"session_id":"abc",})"},
      {"one level too deep",
       std::string(input::kMaxDepth + 1, '[') + std::string(input::kMaxDepth + 1, ']')},
      {"undecodable session id", "{\"session_id\":\"\xFF\",\"hook_event_name\":\"Stop\"}"},
      {"undecodable event name", R"({"session_id":"abc","hook_event_name":"\uD800"})"},
      {"undecodable message",
       "{\"session_id\":\"abc\",\"hook_event_name\":\"Notification\",\"notification_type\":\"idle_"
       "prompt\",\"message\":\"\xC3\"}"},
      {"undecodable cwd",
       "{\"session_id\":\"abc\",\"hook_event_name\":\"Stop\",\"cwd\":\"\xE2\x82\"}"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem quiet = WithInput(c.input, false);
    EXPECT_EQ(RunMain(quiet), 0);
    EXPECT_EQ(quiet.standardError, "");
    FakeSystem loud = WithInput(c.input, true);
    EXPECT_EQ(RunMain(loud), 0);
    EXPECT_TRUE(loud.files.empty());
    EXPECT_TRUE(IsReport(loud.standardError)) << loud.standardError;
  }
}

// Empty input is a failure that would be reported under debug, so silence shows that the value did
// not switch debug on. The assignment replaces the value that WithInput set.
TEST(ProgramTest, DebugVariableMustBeExactlyOne) {
  for (const char* value : {"", "0", "01", " 1", "1 ", "true", "yes", "11"}) {
    SCOPED_TRACE(value);
    FakeSystem system = WithInput("");
    system.environment[platform::kDebugVariable] = value;
    RunMain(system);
    EXPECT_EQ(system.standardError, "");
  }
}

TEST(ProgramTest, ReportStartsWithKindAndMessage) {
  FakeSystem system = WithInput("");
  RunMain(system);
  // rfind with position 0 can match only at the start, which makes this a prefix test. What
  // follows the prefix is left open.
  EXPECT_EQ(system.standardError.rfind("SyntaxFailure: invalid JSON at byte 0", 0), 0u)
      << system.standardError;
}

// Only the first argument chooses the mode, and it must match exactly, with case and blanks. Later
// arguments change nothing, so "hook", "statusline" stays in hook mode.
TEST(ProgramTest, ModeChoice) {
  const struct {
    std::vector<std::string> arguments;
    bool statusLine;
  } kCases[] = {
      {{}, false},
      {{"statusline"}, true},
      {{"statusline", "--extra", "x"}, true},
      {{"Statusline"}, false},
      {{"statusline "}, false},
      {{" statusline"}, false},
      {{"-statusline"}, false},
      {{"--statusline"}, false},
      {{"hook", "statusline"}, false},
  };
  // One input serves both modes: the Stop event gives a session file, rate_limits gives the usage
  // file. Which of the two appears tells which mode ran.
  const std::string input = R"({"session_id":"abc","hook_event_name":"Stop","rate_limits":{}})";
  for (const auto& c : kCases) {
    // front() must not be called on an empty list, hence the separate label.
    SCOPED_TRACE(c.arguments.empty() ? "(none)" : c.arguments.front());
    FakeSystem system = WithInput(input);
    EXPECT_EQ(RunMain(system, c.arguments), 0);
    EXPECT_EQ(system.files.count(kFile), c.statusLine ? 0u : 1u);
    EXPECT_EQ(system.files.count(InFakeProfile(testing_support::kUsage)), c.statusLine ? 1u : 0u);
  }
}

// A stored time later than the run's own would keep the file from being replaced by another event,
// as NewerStoredFileIsKept shows. SessionEnd deletes it all the same.
TEST(ProgramTest, SessionEndDeletesWhateverTimeTheFileCarries) {
  FakeSystem system = WithInput(R"({"session_id":"abc","hook_event_name":"SessionEnd"})");
  system.MakeFolders(kSessions);
  system.files[kFile] = R"({"updatedUtc":"9999-01-01T00:00:00.0000000Z"})";
  RunMain(system);
  EXPECT_EQ(system.files.count(kFile), 0u);
  EXPECT_EQ(system.standardError, "");

  // No file, and no folder at all: nothing happens and nothing is shown.
  FakeSystem empty = WithInput(R"({"session_id":"abc","hook_event_name":"SessionEnd"})");
  RunMain(empty);
  EXPECT_TRUE(empty.files.empty());
  EXPECT_EQ(empty.folders.count(kSessions), 0u);
  EXPECT_EQ(empty.standardError, "");
}

// The border is a single tick: a file stored at now + 1 stays byte for byte, while one stored at
// now is replaced by the second run.
TEST(ProgramTest, NewerStoredFileIsKept) {
  FakeSystem system = WithInput(R"({"session_id":"abc","hook_event_name":"Stop"})");
  system.MakeFolders(kSessions);
  const std::string stored = "{\"updatedUtc\":\"" + store::TimestampText(system.now + 1) + "\"}";
  system.files[kFile] = stored;
  RunMain(system);
  EXPECT_EQ(system.files[kFile], stored);
  EXPECT_EQ(system.standardError, "");

  system.files[kFile] = "{\"updatedUtc\":\"" + store::TimestampText(system.now) + "\"}";
  RunMain(system);
  EXPECT_NE(system.files[kFile].find("\"state\": \"done\""), std::string::npos);
}

// Runs that follow one another on one store: each run's clock is set
// before it starts. The stored file always ends as the latest-started
// run's, whatever order they finish in; an equal time replaces.
TEST(ProgramTest, StalenessAcrossRuns) {
  const struct {
    const char* name;
    std::vector<Ticks> clocks;  // in the order the runs happen
    std::size_t winner;         // index of the run whose file remains
  } kCases[] = {
      {"later run last", {100, 200}, 1},     {"earlier run last", {200, 100}, 0},
      {"equal times", {200, 200}, 1},        {"one tick earlier", {200, 199}, 0},
      {"many", {300, 100, 299, 301, 50}, 3},
  };
  // In "many", 300 is stored first, 100 and 299 are older and lose, 301 replaces it and 50 loses
  // again, so run 3 remains.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    for (std::size_t i = 0; i < c.clocks.size(); ++i) {
      // Only the differences between the clocks matter, so the same base is added to each.
      system.now = 638000000000000000 + c.clocks[i];
      // The raw string stops inside the tool name, and the number and closing quote follow: run 2
      // sends "run2". PreToolUse stores the tool name as the detail, so the detail tells which run
      // wrote the file.
      system.standardInput =
          R"({"session_id":"abc","hook_event_name":"PreToolUse","tool_name":"run)" +
          std::to_string(i) + "\"}";
      RunMain(system);
    }
    EXPECT_NE(system.files[kFile].find("\"detail\": \"run" + std::to_string(c.winner) + "\""),
              std::string::npos)
        << system.files[kFile];
  }
}

// The second id wins and decodes to x\y?*. In the file name the backslash, the question mark and
// the star each become "_", giving x_y__.json, while the document keeps the id itself, with its
// backslash escaped again as JSON requires.
TEST(ProgramTest, SessionIdNamesTheFileButIsStoredUnchanged) {
  FakeSystem system =
      WithInput(R"({"session_id":"a/b:c","session_id":"x\\y?*","hook_event_name":"Stop"})");
  RunMain(system);
  const std::string file = kSessions + "/x_y__.json";
  ASSERT_EQ(system.files.count(file), 1u);
  EXPECT_NE(system.files[file].find("\"sessionId\": \"x\\\\y?*\""), std::string::npos);
}

// Every way a file operation can fail, each raised at call 1, 2, ... until
// no fault fires any more.
const Fault kEveryFault[] = {
    {.op = Op::ReadWhole},
    {.op = Op::ReadWhole, .persistence = Persistence::FromThenOn},
    {.op = Op::CreateWhole},
    {.op = Op::CreateWhole, .torn = true},
    {.op = Op::CreateWhole, .persistence = Persistence::FromThenOn, .torn = true},
    {.op = Op::Move},
    {.op = Op::Move, .persistence = Persistence::FromThenOn},
    {.op = Op::Move, .persistence = Persistence::FromThenOn, .kind = platform::FailureKind::Other},
    {.op = Op::Remove, .persistence = Persistence::FromThenOn},
    {.op = Op::MakeFolders},
};

// Whichever call fails, and however, the session file afterwards is the
// old document or the new one, never a third, and the run ends with 0.
TEST(ProgramTest, EveryFaultLeavesTheOldOrTheNewDocument) {
  const std::string input = R"({"session_id":"abc","hook_event_name":"Stop"})";
  // Returns a fresh disk for each run, so what one fault leaves behind cannot affect the next.
  const auto storeWithOld = [&] {
    FakeSystem disk = WithInput(input);
    disk.MakeFolders(kSessions);
    disk.files[kFile] = testing_support::kOldDocument;
    return disk;
  };
  // A run without faults supplies the new document to compare with. This relies on each fake
  // starting with the same clock, since the document carries the time.
  FakeSystem clean = storeWithOld();
  ASSERT_EQ(RunMain(clean), 0);
  const std::string newDocument = clean.files[kFile];
  ASSERT_NE(newDocument, testing_support::kOldDocument);

  for (Fault fault : kEveryFault) {
    // The loop has no upper limit of its own. If a run makes two calls of the operation, n = 1 and
    // n = 2 fire, n = 3 does not, and the loop ends.
    for (fault.nth = 1;; ++fault.nth) {
      SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(fault.op) << " n=" << fault.nth
                                      << (fault.torn ? " torn" : ""));
      FakeSystem disk = storeWithOld();
      FaultySystem faulty(disk, fault);
      EXPECT_EQ(RunMain(faulty), 0);
      const std::string& stored = disk.files[kFile];
      EXPECT_TRUE(stored == testing_support::kOldDocument || stored == newDocument) << stored;
      // With no fault fired, the run made fewer than n such calls, and a larger n could not fire
      // either.
      if (faulty.FaultsInjected() == 0) break;
    }
  }
}

// Here the fault persists, so trying again cannot help: the old file must stay and the report must
// carry the injected message. MakeFolders is among the operations although the folder exists, so
// the program has to call it regardless.
TEST(ProgramTest, StoreFaultsAreReportedAndLeaveTheOldFile) {
  const std::string input = R"({"session_id":"abc","hook_event_name":"Stop"})";
  for (const Op op : {Op::ReadStdin, Op::MakeFolders, Op::CreateWhole, Op::Move}) {
    SCOPED_TRACE(static_cast<int>(op));
    FakeSystem disk = WithInput(input);
    disk.MakeFolders(kSessions);
    disk.files[kFile] = "old";
    FaultySystem faulty(disk, Fault{.op = op, .persistence = Persistence::FromThenOn});
    EXPECT_EQ(RunMain(faulty), 0);
    EXPECT_EQ(disk.files[kFile], "old");
    EXPECT_NE(disk.standardError.find("injected failure"), std::string::npos);
  }
}

}  // namespace
}  // namespace app
