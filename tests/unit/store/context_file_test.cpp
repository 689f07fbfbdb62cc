/*
 * Checks the context file that a hook run keeps beside the session file: how a title is cut from a
 * prompt, which process counts as the host, and when the stored document is written, kept or
 * removed. The title and host tests call TitleOf, IsCommandShell and FindHostProcess directly. The
 * context file tests put an event on a FakeSystem's standard input, run the whole program over it,
 * and then look at the files, the journal and the query count that the fake holds. Tests that run
 * the hook several times reuse one FakeSystem, so each run finds what the last one stored.
 */
#include "store/context_file.h"

#include <gtest/gtest.h>

#include "app/program.h"
#include "platform/failure.h"
#include "store/session_file.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/faulty_system.h"
#include "support/store_fixtures.h"

namespace store {
namespace {

using testing_support::FakeSystem;
using testing_support::Fault;
using testing_support::FaultySystem;
using testing_support::InFakeProfile;
using testing_support::Op;
using testing_support::Persistence;

// Both names belong to the session "abc": the two files share a file name and differ only in their
// folder, sessions or context.
const std::string kSessionFile = InFakeProfile(testing_support::kAbcFile);
const std::string kContextFile = InFakeProfile(".lanternfly/indicators/context/abc.json");

struct TitleCase {
  const char* name;
  std::string prompt;
  // No value means that the prompt yields no title at all, which is not the same as an empty
  // title.
  std::optional<std::string> title;
};

// U+0009 to U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000 to U+200A,
// U+2028, U+2029, U+202F, U+205F and U+3000, with LF and CR left out, as
// they end lines.
const std::string kAllBlanks =
    "\t\v\f \xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x81\xE2\x80\x82\xE2\x80\x83"
    "\xE2\x80\x84\xE2\x80\x85\xE2\x80\x86\xE2\x80\x87\xE2\x80\x88\xE2\x80\x89\xE2\x80\x8A"
    "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80";

// The expected titles fix an order of steps: blank lines are skipped, the first line with text is
// trimmed, it is cut to 80 code points, and the end is trimmed again. For 79 letters, a blank and
// "y", the cut keeps 80 code points ending in the blank, and the second trim leaves the 79
// letters.
TEST(ContextTitleTest, Cases) {
  const std::string eighty(80, 'a');
  // Two bytes each: 80 of them are 160 bytes.
  std::string accents;
  // With 81 characters the text is 162 bytes long, and the expected title is its first 160 bytes,
  // which are 80 whole characters. A limit counted in bytes would stop after 40 of them.
  for (int i = 0; i < 81; ++i) accents += "\xC3\xA9";
  // One code point in four bytes: 79 letters and one of these make exactly 80 code points in 83
  // bytes, so the second one is cut.
  const std::string emoji = "\xF0\x9F\x98\x80";
  const TitleCase kCases[] = {
      {"plain line", "Fix the parser", "Fix the parser"},
      {"blanks at both ends go", " \t Fix it \t ", "Fix it"},
      {"first line only", "first\nsecond", "first"},
      {"blank lines before are skipped", "\n  \r\n\t\nreal one\nnext", "real one"},
      {"a lone CR ends a line", "one\rtwo", "one"},
      {"empty prompt", "", std::nullopt},
      {"only blank lines", " \n\t\r\n ", std::nullopt},
      {"eighty code points stay", eighty, eighty},
      {"the eighty-first goes", eighty + "b", eighty},
      {"two-byte characters are cut whole", accents, accents.substr(0, 160)},
      {"four-byte character at the limit", std::string(79, 'x') + emoji + emoji,
       std::string(79, 'x') + emoji},
      {"a blank at the cut is trimmed", std::string(79, 'x') + " y", std::string(79, 'x')},
      {"control characters are kept for the writer to escape", "a\x1b[31mb", "a\x1b[31mb"},
      {"a line of no-break spaces is blank", "\xC2\xA0\xC2\xA0\nreal", "real"},
      {"a line of em spaces is blank", "\xE2\x80\x83\r\nreal", "real"},
      {"every Unicode blank goes at both ends", kAllBlanks + "x y" + kAllBlanks, "x y"},
      {"only Unicode blanks", kAllBlanks + "\n" + kAllBlanks, std::nullopt},
      {"zero-width space and byte order mark go", "\xE2\x80\x8B\xEF\xBB\xBFtitle\xE2\x81\xA0",
       "title"},
      {"a line of zero-width spaces is blank", "\xE2\x80\x8B\nreal", "real"},
      {"blanks inside stay",
       "a\xC2\xA0"
       "b\xE3\x80\x80"
       "c",
       "a\xC2\xA0"
       "b\xE3\x80\x80"
       "c"},
      {"joiners stay", "\xE2\x80\x8Dx\xE2\x80\x8C", "\xE2\x80\x8Dx\xE2\x80\x8C"},
      {"an ideographic space at the cut is trimmed", std::string(79, 'x') + "\xE3\x80\x80y",
       std::string(79, 'x')},
      {"ill-formed bytes are no blanks", "\xA0x\xC2", "\xA0x\xC2"},
      {"a blank's bytes cut short are no blank", "x\xE3\x80", "x\xE3\x80"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TitleOf(c.prompt), c.title);
  }
}

// The whole name has to match, whatever its case and with or without ".exe": "PwSh.EXE" is a
// shell, while "bash-host" and "shx" only begin like one. A bare ".exe" leaves no name to match.
TEST(ContextHostTest, CommandShells) {
  for (const char* name : {"sh", "dash", "bash", "zsh", "fish", "busybox", "cmd.exe",
                           "powershell.exe", "pwsh.exe", "PwSh.EXE", "Bash"}) {
    EXPECT_TRUE(IsCommandShell(name)) << name;
  }
  for (const char* name : {"node", "python3", "bash-host", "", ".exe", "shx", "tmux: server"}) {
    EXPECT_FALSE(IsCommandShell(name)) << name;
  }
}

struct HostCase {
  const char* name;
  // Processes from the hook's parent upwards: id, name; each one's parent
  // is the next, and the last one's is 1.
  std::vector<std::pair<std::uint32_t, std::string>> chain;
  // The process id expected as host, or no value where none can be named.
  std::optional<std::uint32_t> host;
};

// The walk starts at the hook's parent and goes up while the name is a shell's, looking at three
// processes at most. In the chain 10 sh, 11 bash, 12 zsh, 13 node it stops at 12, although that is
// a shell too. A shell without a known parent is itself the answer.
TEST(ContextHostTest, WalksPastCommandShells) {
  const HostCase kCases[] = {
      {"the parent itself", {{10, "node"}}, 10},
      {"one shell", {{10, "sh"}, {11, "node"}}, 11},
      {"two shells", {{10, "sh"}, {11, "bash"}, {12, "node"}}, 12},
      {"three steps at most", {{10, "sh"}, {11, "bash"}, {12, "zsh"}, {13, "node"}}, 12},
      {"a shell with no known parent", {{10, "sh"}}, 10},
      {"no names: the process group's leader", {{10, ""}, {11, "node"}}, 30},
      {"no parent", {}, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    // A parent id of 0 stands for a hook without a parent.
    system.parentPid = c.chain.empty() ? 0 : c.chain.front().first;
    // Process 30 is in no chain, so it can be the answer only when the host was taken from the
    // process group and not from the walk.
    system.groupPid = 30;
    system.AddProcess(30, 1, "");
    for (std::size_t i = 0; i < c.chain.size(); ++i) {
      // The last process of a chain gets 0 as its parent, so the walk finds nothing above it.
      const std::uint32_t parent = i + 1 < c.chain.size() ? c.chain[i + 1].first : 0;
      system.AddProcess(c.chain[i].first, parent, c.chain[i].second);
    }
    const auto host = FindHostProcess(system);
    EXPECT_EQ(host ? std::optional(host->pid) : std::nullopt, c.host);
  }
}

// The group's leader is no use as a host when it is the hook itself, since the hook ends with its
// run; the parent is taken then, even without a name. When the leader is another process that is
// no longer running, there is no host, and the parent 10 is not taken in its place.
TEST(ContextHostTest, WithoutNamesTheGroupLeaderIsTheHost) {
  FakeSystem system;
  system.parentPid = 10;
  system.AddProcess(10, 1, "");
  system.groupPid = system.pid;  // the hook leads its own group
  EXPECT_EQ(FindHostProcess(system)->pid, 10u);
  system.groupPid = 31;  // a group whose leader has ended
  EXPECT_FALSE(FindHostProcess(system).has_value());
}

// A parent id alone is not enough: the process must still be found among the running ones.
TEST(ContextHostTest, AParentThatHasEndedIsNoHost) {
  FakeSystem system;
  system.parentPid = 77;  // not among the running processes
  EXPECT_FALSE(FindHostProcess(system).has_value());
}

// A system ready to run the hook on one event. The hook's parent is the shell 10 and above it is
// 11, "node", so a context file written from here names 11 as its host, started at "400". The
// debug variable is set in every such run, so the checks for an empty standardError hold with it
// on.
FakeSystem HookOn(const std::string& event) {
  FakeSystem system;
  system.standardInput = event;
  system.environment[platform::kDebugVariable] = "1";
  system.parentPid = 10;
  system.AddProcess(10, 11, "sh", "500");
  system.AddProcess(11, 1, "node", "400");
  return system;
}

// Runs the program from its entry point, with the event taken from the system's standard input.
// The tests judge a run by what it leaves in the system and drop the exit code.
int RunHook(platform::System& system) { return app::Program::Main(system, {}); }

// Compares the document byte for byte, so the order of the members, the CRLF line ends and the
// escapes are all fixed here. Variables that are not set, such as the one for weztermPane, are
// written as null and not left out.
TEST(ContextFileTest, PromptWritesTheWholeDocument) {
  FakeSystem system = HookOn(
      R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","prompt":"\n Fix <it> \u00e9\nmore"})");
  system.environment["TMUX"] = "/tmp/tmux-1000/default,123,0";
  system.environment["TMUX_PANE"] = "%12";
  system.environment["KITTY_WINDOW_ID"] = "3";
  system.environment["KITTY_LISTEN_ON"] = "unix:/tmp/kitty-1";
  system.environment["STY"] = "123.work";
  system.environment["WINDOW"] = "2";
  system.environment["ZELLIJ_PANE_ID"] = "4";
  // 0x1A2B is 6699, the plain decimal number that the document holds.
  system.consoleWindow = 0x1A2B;
  RunHook(system);
  EXPECT_EQ(system.files[kContextFile],
            "{\r\n"
            "  \"sessionId\": \"abc\",\r\n"
            "  \"machine\": \"fakebox\",\r\n"
            "  \"platform\": \"linux\",\r\n"
            "  \"bootId\": \"boot-1\",\r\n"
            "  \"hostPid\": 11,\r\n"
            "  \"hostName\": \"node\",\r\n"
            "  \"hostStarted\": \"400\",\r\n"
            "  \"tmux\": \"/tmp/tmux-1000/default,123,0\",\r\n"
            "  \"tmuxPane\": \"%12\",\r\n"
            "  \"weztermPane\": null,\r\n"
            "  \"kittyWindowId\": \"3\",\r\n"
            "  \"wtSession\": null,\r\n"
            "  \"title\": \"Fix \\u003Cit\\u003E \\u00E9\",\r\n"
            "  \"updatedUtc\": \"" +
                TimestampText(system.now) +
                "\",\r\n"
                "  \"kittyListenOn\": \"unix:/tmp/kitty-1\",\r\n"
                "  \"screenSession\": \"123.work\",\r\n"
                "  \"screenWindow\": \"2\",\r\n"
                "  \"weztermSocket\": null,\r\n"
                "  \"zellijSession\": null,\r\n"
                "  \"zellijPane\": \"4\",\r\n"
                "  \"consoleWindow\": 6699\r\n"
                "}");
  EXPECT_EQ(system.standardError, "");
  // The document reads back as it was written.
  const SessionContext back = ReadContext(system.files[kContextFile]);
  EXPECT_EQ(back.host->pid, 11u);
  EXPECT_EQ(back.host->started, "400");
  EXPECT_EQ(back.tmuxPane, "%12");
  EXPECT_EQ(back.title, "Fix <it> \xC3\xA9");
  EXPECT_EQ(back.weztermPane, std::nullopt);
  EXPECT_EQ(back.kittyListenOn, "unix:/tmp/kitty-1");
  EXPECT_EQ(back.screenSession, "123.work");
  EXPECT_EQ(back.screenWindow, "2");
  EXPECT_EQ(back.zellijPane, "4");
  EXPECT_EQ(back.consoleWindow, 6699u);
}

// A member that is missing, of the wrong type or out of range reads as absent, and the read as a
// whole still succeeds. 18446744073709551615 is the largest 64-bit number; one more must not wrap
// round to 0 or be clamped.
TEST(ContextFileTest, LaterMembersReadBackOrAbsent) {
  const struct {
    const char* name;
    std::string document;
    std::optional<std::uint64_t> window;
    std::optional<std::string> listenOn;
  } kCases[] = {
      {"a file of an earlier version", R"({"sessionId":"a","title":"t"})", std::nullopt,
       std::nullopt},
      {"the largest handle", R"({"consoleWindow":18446744073709551615,"kittyListenOn":"unix:/s"})",
       18446744073709551615u, "unix:/s"},
      {"beyond 64 bits", R"({"consoleWindow":18446744073709551616})", std::nullopt, std::nullopt},
      {"not a whole number", R"({"consoleWindow":1.5,"kittyListenOn":3})", std::nullopt,
       std::nullopt},
      {"negative or zero", R"({"consoleWindow":-1})", std::nullopt, std::nullopt},
      {"text", R"({"consoleWindow":"12"})", std::nullopt, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const SessionContext back = ReadContext(c.document);
    EXPECT_EQ(back.consoleWindow, c.window);
    EXPECT_EQ(back.kittyListenOn, c.listenOn);
    // No case holds this member, so it has to be absent each time.
    EXPECT_EQ(back.screenSession, std::nullopt);
  }
}

// Each copied environment value is kept up to its bound and stored as null
// beyond it.
TEST(ContextFileTest, EnvironmentValuesAreBounded) {
  // An empty value counts as kept: it is stored as an empty string, while a variable that is not
  // set is stored as null.
  const struct {
    const char* name;
    std::size_t length;
    bool kept;
  } kCases[] = {
      {"empty", 0, true},
      {"at the bound", kEnvironmentLimit, true},
      {"one byte more", kEnvironmentLimit + 1, false},
      {"100,000 bytes", 100000, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem system =
        HookOn(R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","prompt":"t"})");
    const std::string value(c.length, '7');
    for (const char* variable :
         {"TMUX", "TMUX_PANE", "WEZTERM_PANE", "KITTY_WINDOW_ID", "WT_SESSION"}) {
      system.environment[variable] = value;
    }
    RunHook(system);
    const SessionContext stored = ReadContext(system.files[kContextFile]);
    // A value that is too long is dropped whole, never cut, since a shortened pane or socket name
    // could point to something else.
    const std::optional<std::string> expected =
        c.kept ? std::optional<std::string>(value) : std::nullopt;
    EXPECT_EQ(stored.tmux, expected);
    EXPECT_EQ(stored.tmuxPane, expected);
    EXPECT_EQ(stored.weztermPane, expected);
    EXPECT_EQ(stored.kittyWindowId, expected);
    EXPECT_EQ(stored.wtSession, expected);
    // Dropping the values costs nothing else: the document is still written with its title.
    EXPECT_EQ(stored.title, "t");
  }
}

TEST(ContextFileTest, FrequentEventsLeaveItAlone) {
  for (const char* event : {"PreToolUse", "PostToolUse", "Stop", "Notification"}) {
    SCOPED_TRACE(event);
    FakeSystem system = HookOn(std::string(R"({"session_id":"abc","hook_event_name":")") + event +
                               R"(","tool_name":"Bash","message":"needs your permission"})");
    RunHook(system);
    // The session file shows that the run did its work, so the missing context file is no sign of
    // a run that failed early.
    EXPECT_EQ(system.files.count(kSessionFile), 1u);
    EXPECT_EQ(system.files.count(kContextFile), 0u);
    // Not even the machine or the process table is asked.
    EXPECT_EQ(system.processQueries, 0);
  }
}

// A run without a usable prompt takes the title over from the stored document, and a new prompt
// replaces it.
TEST(ContextFileTest, TitleOutlivesEventsWithoutAPrompt) {
  FakeSystem system =
      HookOn(R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","prompt":"first task"})");
  RunHook(system);
  // The steps run in this order on one system. The blank prompt of the second step finds the title
  // only because the first step wrote it back.
  const struct {
    const char* event;
    const char* title;
  } kSteps[] = {
      {R"({"session_id":"abc","hook_event_name":"SessionStart","source":"resume"})", "first task"},
      {R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","prompt":"  \n "})",
       "first task"},
      {R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","prompt":"second"})", "second"},
  };
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.event);
    // The clock moves on so that the new time in the file proves that it was written again and not
    // just left as it was.
    system.now += kTicksPerSecond;
    system.standardInput = step.event;
    RunHook(system);
    EXPECT_EQ(ReadContext(system.files[kContextFile]).title, step.title);
    EXPECT_NE(system.files[kContextFile].find(TimestampText(system.now)), std::string::npos);
  }
}

TEST(ContextFileTest, ALaterStoredFileIsKept) {
  FakeSystem system =
      HookOn(R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","prompt":"late"})");
  // A single tick later than the run's clock is enough for the stored file to win.
  const std::string later = "{\"updatedUtc\": \"" + TimestampText(system.now + 1) + "\"}";
  // The file is put in place without a run that would make its folder, so the folder is added by
  // hand.
  system.folders.insert(store::FolderOf(kContextFile));
  system.files[kContextFile] = later;
  RunHook(system);
  EXPECT_EQ(system.files[kContextFile], later);
  // Only the context file is held back; the same run still stores its session file.
  EXPECT_EQ(system.files.count(kSessionFile), 1u);
}

// The id "a/b" becomes the file name a_b, so the id cannot lead into another folder, and the
// removal must arrive at the same name as the write did.
TEST(ContextFileTest, SessionEndRemovesBothFiles) {
  FakeSystem system =
      HookOn(R"({"session_id":"a/b","hook_event_name":"UserPromptSubmit","prompt":"x"})");
  RunHook(system);
  const std::string context = InFakeProfile(".lanternfly/indicators/context/a_b.json");
  // Without this check the test would also pass if the first run had never written the file.
  ASSERT_EQ(system.files.count(context), 1u);
  system.standardInput = R"({"session_id":"a/b","hook_event_name":"SessionEnd"})";
  RunHook(system);
  EXPECT_TRUE(system.files.empty());
}

// A reader that finds a run's session file finds that run's context file
// already in place, each moved under the store's lock.
TEST(ContextFileTest, IsPublishedBeforeTheSessionFile) {
  const std::string lock = InFakeProfile(".lanternfly/indicators/.lock");
  for (const char* event :
       {R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","prompt":"new title"})",
        R"({"session_id":"abc","hook_event_name":"SessionStart","source":"startup"})"}) {
    SCOPED_TRACE(event);
    FakeSystem system = HookOn(event);
    RunHook(system);
    std::vector<std::string> steps;
    for (const std::string& entry : system.journal) {
      // Searching for "lock " anywhere in the entry finds the "unlock " entries as well.
      if (entry.rfind("move ", 0) == 0 || entry.find("lock ") != std::string::npos) {
        steps.push_back(entry);
      }
    }
    // The lock is taken twice, once for each move, and is let go in between. The context file
    // comes first, so a reader may see a new context beside an old session file, but not the
    // reverse.
    EXPECT_EQ(steps,
              (std::vector<std::string>{"lock " + lock, "move " + kContextFile, "unlock " + lock,
                                        "lock " + lock, "move " + kSessionFile, "unlock " + lock}));
    EXPECT_EQ(system.standardError, "");
  }
}

// The count of failing moves is exactly the number of tries that one file gets. With fewer, the
// context file would succeed on a later try; with more, the session file's own move would begin to
// fail.
TEST(ContextFileTest, AFailureIsSilentAndKeepsTheSessionFile) {
  // The session file takes the first folder creation, and every later one
  // is the context file's; the context file is written first, so it takes
  // the first file creation and the first six tries of a move.
  for (const Fault fault :
       {Fault{Op::MakeFolders, 2, Persistence::FromThenOn},
        Fault{Op::CreateWhole, 1, Persistence::Once},
        Fault{.op = Op::Move, .persistence = Persistence::FromThenOn, .count = kMoveAttempts}}) {
    SCOPED_TRACE(static_cast<int>(fault.op));
    FakeSystem disk =
        HookOn(R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","prompt":"x"})");
    // The faults sit between the program and the fake disk, so what was really stored is read from
    // the disk itself.
    FaultySystem faulty(disk, fault);
    RunHook(faulty);
    // Guards the numbers above: if the order of the operations changed and no fault was met, the
    // remaining checks would say nothing about failures.
    EXPECT_GT(faulty.FaultsInjected(), 0);
    EXPECT_EQ(disk.standardError, "");
    ASSERT_EQ(disk.files.count(kSessionFile), 1u);
    EXPECT_NE(disk.files[kSessionFile].find("\"UserPromptSubmit\""), std::string::npos);
    EXPECT_EQ(disk.files.size(), 1u) << "no context file and no temporary file";
  }
}

}  // namespace
}  // namespace store
