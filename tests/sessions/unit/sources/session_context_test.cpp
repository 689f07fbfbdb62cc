// Liveness of a session's host, the context files in a snapshot, --focus
// and the pruning of gone sessions, over in-memory systems.
#include "sessions/sources/session_context.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/failure.h"
#include "sessions/cli/program.h"
#include "sessions/model/changes.h"
#include "sessions/model/ordering.h"
#include "sessions/sources/local_store.h"
#include "sessions/terminals/focus.h"
#include "sessions/terminals/tmux_terminal.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

using platform::ProcessFacts;
using platform::ProcessPresence;
using sessions_test::FakeReaderSystem;

// The two paths below are built from this one when the program starts. Objects of one source file
// are initialised in the order of their definition, so this has to stay first.
const std::string kStore = "/home/user/.lanternfly/indicators";
const std::string kSessions = kStore + "/sessions";
const std::string kContext = kStore + "/context";

// A context whose values match the machine and the running process used in the liveness cases:
// process 77 started at "500" on fakebox, boot-1. A case passes another start or boot id to break
// one of these matches.
store::SessionContext Recorded(std::string started = "500", std::string bootId = "boot-1") {
  store::SessionContext context;
  context.machine = "fakebox";
  context.platform = "linux";
  context.bootId = std::move(bootId);
  context.host = store::HostProcess{77, "node", std::move(started)};
  return context;
}

struct JudgeCase {
  const char* name;
  store::SessionContext context;
  OwnMachine own;
  ProcessFacts seen;
  // Three answers are possible: true and false are findings, and nullopt means that this machine
  // cannot tell.
  std::optional<bool> alive;
};

// JudgeHost gets its facts as arguments, so each combination can be given directly without a fake
// system.
TEST(SessionsLivenessTest, JudgeHost) {
  const OwnMachine here{"fakebox", "linux", "boot-1"};
  const ProcessFacts running{ProcessPresence::Running, 1, "node", "500"};
  const ProcessFacts absent{ProcessPresence::Absent, 0, "", ""};
  const ProcessFacts unknown{ProcessPresence::Unknown, 0, "", ""};
  // The process is there but its start could not be read. Presence then suffices for true, unlike
  // a start that is known and differs.
  const ProcessFacts startUnknown{ProcessPresence::Running, 0, "", ""};
  store::SessionContext noHost = Recorded();
  noHost.host.reset();
  // With no machine name there is nothing to show that the process id belongs to this machine, so
  // the matching running process must not count.
  store::SessionContext noMachine = Recorded();
  noMachine.machine.clear();
  // The recorded place comes first: on another machine or platform even an absent process gives
  // nullopt, since the id means nothing here. Then the boot: boot-2 against boot-1 gives false
  // although a process 77 with start "500" runs. Last comes the process, where "499" recorded
  // against "500" seen means that the id was used again.
  const JudgeCase kCases[] = {
      {"same process runs", Recorded(), here, running, true},
      {"no process has the id", Recorded(), here, absent, false},
      {"the id went to a later process", Recorded("499"), here, running, false},
      {"the machine started again", Recorded(), {"fakebox", "linux", "boot-2"}, running, false},
      {"the boot cannot be read now", Recorded(), {"fakebox", "linux", ""}, running, std::nullopt},
      {"the process cannot be asked", Recorded(), here, unknown, std::nullopt},
      {"only presence is known now", Recorded(), here, startUnknown, true},
      {"no start was recorded", Recorded("", ""), {"fakebox", "linux", ""}, running, true},
      {"no start recorded, none runs", Recorded("", ""), here, absent, false},
      {"no host recorded", noHost, here, running, std::nullopt},
      {"no machine recorded", noMachine, here, running, std::nullopt},
      {"another machine", Recorded(), {"other", "linux", "boot-1"}, absent, std::nullopt},
      // A reader in WSL looking at the Windows profile's store.
      {"another platform, same name", Recorded(), {"fakebox", "windows", ""}, absent, std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(JudgeHost(c.context, c.own, c.seen), c.alive);
  }
}

// The values go into the JSON as they are, so callers must pass text that needs no escaping.
std::string SessionJson(const std::string& id, const std::string& state,
                        const std::string& updated) {
  return "{\"sessionId\": \"" + id + "\", \"state\": \"" + state +
         "\", \"cwd\": \"/w\", \"updatedUtc\": \"" + updated + "\"}";
}

// The sessionId is "x" whatever file the text is stored in; the tests pair a context with its
// session by giving both files the same name. The tmux value holds the socket's path up to the
// first comma.
std::string ContextJson(std::uint32_t pid, const std::string& started, const std::string& pane,
                        const std::string& title = "t") {
  return "{\"sessionId\": \"x\", \"machine\": \"fakebox\", \"platform\": \"linux\", "
         "\"bootId\": \"boot-1\", \"hostPid\": " +
         std::to_string(pid) + ", \"hostName\": \"node\", \"hostStarted\": \"" + started +
         "\", \"tmux\": \"/tmp/tmux-0/default,1,0\", \"tmuxPane\": \"" + pane +
         "\", \"title\": \"" + title + "\", \"updatedUtc\": \"2026-12-20T08:00:00Z\"}";
}

// One in-memory machine at 09:00:00 with processes 10 (start "100") and 11 (start "110"). Process
// 12 is not added, so a context that names it describes a host that has ended.
struct Fixture {
  testing_support::FakeSystem system;
  FakeReaderSystem reader;
  Fixture() {
    system.now = *store::ParseTimestamp("2026-12-20T09:00:00Z");
    system.AddProcess(10, 1, "node", "100");
    system.AddProcess(11, 1, "node", "110");
    reader.AddFolder(kSessions);
  }
  // Writes a session and, if given, its context under the same file name. With nullopt no context
  // file exists, which differs from one that cannot be parsed.
  void Add(const std::string& name, const std::string& state, const std::string& updated,
           std::optional<std::string> context) {
    reader.AddFile(kSessions + "/" + name + ".json", SessionJson(name, state, updated));
    if (context) reader.AddFile(kContext + "/" + name + ".json", *context);
  }
  StoreSnapshot Load() { return LoadSnapshot(system, reader, kStore); }
  // Runs the whole program on the same system and store. Output and errors gather in the reader
  // from run to run, so a test clears them before it checks the next one.
  int Run(std::vector<std::string> arguments) { return Main(system, reader, arguments); }
};

TEST(SessionsLivenessTest, SnapshotTakesEachSessionsContext) {
  Fixture f;
  f.Add("live", "working", "2026-12-20T08:59:00Z", ContextJson(10, "100", "%1", "Fix it"));
  // Process 11 runs, but with start "110" and not the recorded "999": the id was taken by another
  // process, so this session is gone.
  f.Add("reused", "attention", "2026-12-20T08:58:00Z", ContextJson(11, "999", "%2"));
  f.Add("ended", "working", "2026-12-20T08:57:00Z", ContextJson(12, "120", "%3"));
  f.Add("bare", "done", "2026-12-20T08:56:00Z", std::nullopt);
  f.Add("broken", "done", "2026-12-20T08:55:00Z", "{not json");
  const StoreSnapshot snapshot = f.Load();
  ASSERT_EQ(snapshot.sessions.size(), 5u);
  // The pointers lead into the snapshot's own vector, which is const here and outlives the map.
  std::map<std::string, const Session*> by;
  for (const Session& s : snapshot.sessions) by[s.file] = &s;
  EXPECT_EQ(by["live.json"]->alive, true);
  EXPECT_EQ(by["live.json"]->title, "Fix it");
  EXPECT_EQ(by["live.json"]->tmuxPane, "%1");
  EXPECT_EQ(by["live.json"]->host, "fakebox");
  EXPECT_EQ(by["reused.json"]->alive, false);
  EXPECT_EQ(by["ended.json"]->alive, false);
  EXPECT_EQ(by["bare.json"]->alive, std::nullopt);
  EXPECT_EQ(by["bare.json"]->host, std::nullopt);
  EXPECT_EQ(by["broken.json"]->alive, std::nullopt);
  // Four of the five sessions have a context file. The one that cannot be parsed is among them,
  // although it adds nothing to its session.
  EXPECT_EQ(snapshot.contextFiles.size(), 4u);

  // Gone sessions count as gone only, and list after "done", dimmed.
  ViewOptions options;
  options.now = f.system.now;
  std::vector<std::string> order;
  for (const Session* s : Ordered(snapshot)) order.push_back(s->file);
  // Liveness outranks the stored state: "reused" is stored as attention but follows the done
  // sessions. Within a group the later update comes first, as with bare at 08:56 before broken at
  // 08:55.
  EXPECT_EQ(order, (std::vector<std::string>{"live.json", "bare.json", "broken.json", "reused.json",
                                             "ended.json"}));
  f.reader.output.clear();
  EXPECT_EQ(f.Run({"--summary"}), 0);
  // The two gone sessions are stored as attention and working. Neither is counted there, so one
  // working session is left and attention is not mentioned.
  EXPECT_EQ(f.reader.output, "1 working, 2 done, 2 gone\n");
  f.reader.output.clear();
  EXPECT_EQ(f.Run({"--summary", "--format", "{gone}/{total} {stale}"}), 0);
  EXPECT_EQ(f.reader.output, "2/5 0\n");
}

TEST(SessionsLivenessTest, AskingIsCheapAndOnlyForThisMachine) {
  Fixture f;
  f.Add("here", "working", "2026-12-20T08:59:00Z", ContextJson(10, "100", "%1"));
  std::string elsewhere = ContextJson(10, "100", "%1");
  // Seven is the length of "fakebox". Everything else stays equal, so the machine's name alone
  // separates the two contexts.
  elsewhere.replace(elsewhere.find("fakebox"), 7, "otherbox");
  f.Add("there", "working", "2026-12-20T08:59:00Z", elsewhere);
  // Starts the count after the set-up, so that it covers the loading alone.
  f.system.processQueries = 0;
  const StoreSnapshot snapshot = f.Load();
  // The machine's name, platform and boot id once, one process lookup for
  // the session recorded here, none for the other.
  EXPECT_EQ(f.system.processQueries, 4);
  // Process 10 with start "100" does run here, yet the context was recorded on otherbox, so the
  // session's liveness stays unknown.
  EXPECT_EQ(snapshot.sessions[1].alive, std::nullopt);
}

// A session file as the hook writes it for `event`.
std::string SessionFor(const std::string& state, const std::string& event,
                       const std::string& updated) {
  return "{\"sessionId\": \"x\", \"state\": \"" + state + "\", \"cwd\": \"/w\", \"event\": \"" +
         event + "\", \"detail\": null, \"updatedUtc\": \"" + updated + "\"}";
}

// A context file of the run at `updated`, its host the process `pid`.
std::string ContextFor(std::uint32_t pid, const std::string& title, const std::string& updated) {
  // Chooses the start that fits the process: 10 gets "100", as in the fixture, and so counts as
  // running. Any other id gets "120".
  store::SessionContext context = Recorded(pid == 10 ? "100" : "120");
  context.sessionId = "x";
  // Replaces the 77 that Recorded put there; the id and the start have to be set as a pair.
  context.host->pid = pid;
  context.title = title;
  // Written by the store's own code and not put together by hand, so the file has the form and the
  // time stamp of a real run.
  return store::ContextDocument(context, *store::ParseTimestamp(updated));
}

// The outcome for one pair of moments, with a text that names the pair when a check fails.
struct Interleaving {
  std::string where;
  std::vector<Change> changes;
};

// Puts the two steps of one hook run at every pair of moments of one
// reading of the store (before its nth listing or read, or after it), and
// gives for each what a watch reports: the changes from the store as it
// was, over that reading, to the store once the run is done.
std::vector<Interleaving> EveryInterleaving(const std::function<void(Fixture&)>& setUp,
                                            const std::function<void(Fixture&)>& first,
                                            const std::function<void(Fixture&)>& second) {
  // Counted on a separate fixture, so the measuring leaves no trace in the stores used below.
  int calls = 0;
  {
    Fixture f;
    setUp(f);
    f.Load();
    calls = f.reader.calls;
  }
  std::vector<Interleaving> all;
  // Two more than a plain reading, for the reads that a step may add.
  const int last = calls + 3;
  // If a reading makes n calls, moments 1 to n lie before a call and n + 1 lies after the last.
  // The two extra moments make n + 3.
  for (int a = 1; a <= last; ++a) {
    // Starts at a, since the second step of a run cannot come before the first. With b equal to a
    // both steps fall between the same two reads.
    for (int b = a; b <= last; ++b) {
      // The steps change the store, so each pair needs a new one.
      Fixture f;
      setUp(f);
      const StoreSnapshot before = f.Load();
      // The counter already includes the calls of the reading before. Adding this start makes a
      // and b count from the beginning of the next reading.
      const int start = f.reader.calls;
      bool firstDone = false;
      bool secondDone = false;
      // Each step runs at most once, whichever of the callers below reaches it first.
      const auto runFirst = [&] {
        if (!firstDone) first(f);
        firstDone = true;
      };
      // Completes the first step before the second, so the order of the hook's writes holds even
      // when both are due at the same call.
      const auto runSecond = [&] {
        runFirst();
        if (!secondDone) second(f);
        secondDone = true;
      };
      f.reader.BeforeCall(start + a, runFirst);
      f.reader.BeforeCall(start + b, runSecond);
      const StoreSnapshot during = f.Load();
      // If the chosen moment lay beyond the last read, the step has not run yet. This finishes the
      // run, so the final snapshot shows its whole effect.
      runSecond();
      const StoreSnapshot after = f.Load();
      Interleaving one{"steps before reads " + std::to_string(a) + " and " + std::to_string(b),
                       Changes(before, during)};
      // The changes of both intervals are joined. A half-finished state that shows in the middle
      // reading therefore adds a change of its own, which the tests find by counting.
      for (Change& change : Changes(during, after)) one.changes.push_back(std::move(change));
      all.push_back(std::move(one));
    }
  }
  return all;
}

// The session is stored as attention but counts as gone, because process 12 does not run. Had a
// reading paired the session with an already missing context, its host would be unknown and the
// stored attention would show again.
TEST(SessionsSnapshotTest, ASessionThatEndsWhileTheStoreIsReadIsNeverShownInItsStoredState) {
  // A session whose host has died; then its end removes the session file,
  // then the context.
  const auto setUp = [](Fixture& f) {
    f.reader.AddFile(kSessions + "/x.json",
                     SessionFor("attention", "Notification", "2026-12-20T08:59:00Z"));
    f.reader.AddFile(kContext + "/x.json", ContextFor(12, "Fix it", "2026-12-20T08:58:00Z"));
    // A live session that no step touches. It must add no change, so the single one expected below
    // is about x.json.
    f.Add("other", "working", "2026-12-20T08:59:00Z", ContextJson(10, "100", "%1"));
  };
  const auto interleavings = EveryInterleaving(
      setUp, [](Fixture& f) { f.reader.RemoveFile(kSessions + "/x.json"); },
      [](Fixture& f) { f.reader.RemoveFile(kContext + "/x.json"); });
  // Guards against a loop that checks nothing. The pairs number last * (last + 1) / 2, so six
  // moments give 21, just enough to pass.
  ASSERT_GT(interleavings.size(), 20u);
  for (const Interleaving& one : interleavings) {
    SCOPED_TRACE(one.where);
    std::string lines;
    for (const Change& change : one.changes) lines += ChangeLine(change, ViewOptions());
    // Stops at the first pair with another number of changes and prints them, since the lines
    // below read the first element.
    ASSERT_EQ(one.changes.size(), 1u) << lines;
    EXPECT_EQ(one.changes[0].file, "x.json");
    EXPECT_TRUE(one.changes[0].Ended());
  }
}

// Between the two writes the store holds the new title beside the old "done" state. A watch must
// not report that mixture as a change of its own: the title and the state have to arrive together.
TEST(SessionsSnapshotTest, APromptWhileTheStoreIsReadIsOneChangeWithItsTitle) {
  // A live session that has finished a turn; then a prompt writes its
  // context, then its session file, both with the run's time.
  const auto setUp = [](Fixture& f) {
    f.reader.AddFile(kSessions + "/x.json", SessionFor("done", "Stop", "2026-12-20T08:59:00Z"));
    f.reader.AddFile(kContext + "/x.json", ContextFor(10, "Old prompt", "2026-12-20T08:58:00Z"));
  };
  // Later than both stored times. In between the steps the context thus says 08:59:30 while the
  // session still says 08:59:00.
  const std::string run = "2026-12-20T08:59:30Z";
  const auto interleavings = EveryInterleaving(
      setUp,
      [&](Fixture& f) {
        f.reader.AddFile(kContext + "/x.json", ContextFor(10, "New prompt", run));
      },
      [&](Fixture& f) {
        f.reader.AddFile(kSessions + "/x.json", SessionFor("working", "UserPromptSubmit", run));
      });
  for (const Interleaving& one : interleavings) {
    SCOPED_TRACE(one.where);
    std::string lines;
    for (const Change& change : one.changes) lines += ChangeJson(change, ViewOptions{});
    ASSERT_EQ(one.changes.size(), 1u) << lines;
    const Change& change = one.changes[0];
    EXPECT_EQ(ShownState(*change.previous), "done");
    EXPECT_EQ(ShownState(*change.current), "working");
    EXPECT_EQ(change.current->title, "New prompt");
    // The host is process 10 both before and after, so the change must not pass through an unknown
    // or gone state.
    EXPECT_EQ(change.current->alive, true);
    // The title is checked once more in the environment made from the change, so a command started
    // for it gets the new prompt as well.
    const auto environment = ChangeEnvironment(change);
    EXPECT_NE(std::find(environment.begin(), environment.end(),
                        platform::EnvironmentEntry{"LANTERNFLY_TITLE", "New prompt"}),
              environment.end());
  }
}

struct FocusCase {
  const char* name;
  std::string target;
  int exitCode;
  std::string error;
  // How many programs the run starts. A refusal has zero: it has to be decided from the store
  // before tmux is asked anything.
  std::size_t programs;
};

TEST(SessionsFocusTest, TargetsAndReasons) {
  const FocusCase kCases[] = {
      {"by id", "a1", 0, "", 3},
      {"by file name", "a1.json", 0, "", 3},
      {"the attention session that waited longest", "attention", 0, "", 3},
      {"no such session", "nope\x1b", 1, "lanternfly-sessions: --focus: no session \"nope\\x1B\"\n",
       0},
      {"gone", "dead", 1,
       "lanternfly-sessions: --focus: session dead is gone (its host process has ended)\n", 0},
      {"no context file", "bare", 1,
       "lanternfly-sessions: --focus: session bare has no terminal pane (no context file)\n", 0},
      {"a pane id that is not one", "evil", 1,
       "lanternfly-sessions: --focus: session evil: the recorded tmux pane \"%1;kill\" is not a "
       "pane id\n",
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Of the attention sessions, "dead" is the oldest at 08:40 but its host has ended, so a1 at
    // 08:50 is the one that "attention" must find. The "evil" session has a running host, which
    // leaves its pane id as the reason for the refusal.
    f.Add("a1", "attention", "2026-12-20T08:50:00Z", ContextJson(10, "100", "%7"));
    f.Add("a2", "attention", "2026-12-20T08:55:00Z", ContextJson(11, "110", "%8"));
    f.Add("dead", "attention", "2026-12-20T08:40:00Z", ContextJson(12, "120", "%9"));
    f.Add("bare", "working", "2026-12-20T08:40:00Z", std::nullopt);
    f.Add("evil", "working", "2026-12-20T08:40:00Z", ContextJson(10, "100", "%1;kill"));
    // The results are handed out in the order of the calls: first the pane's process, then the
    // list of clients. Process 10 is the host recorded for a1.
    f.reader.programResults.push_back({0, "10\n", ""});
    f.reader.programResults.push_back(
        {0, "100 51 /dev/pts/1\n300 52 /dev/pts/2\n200 53 /dev/pts/3\n", ""});
    EXPECT_EQ(f.Run({"--focus", c.target}), c.exitCode);
    EXPECT_EQ(f.reader.error, c.error);
    // Asserted, because the checks below index the first three programs.
    ASSERT_EQ(f.reader.programs.size(), c.programs);
    if (c.programs == 0) continue;
    // The pane must still run a1's host (process 10).
    EXPECT_EQ(f.reader.programs[0],
              (std::vector<std::string>{"tmux", "-S", "/tmp/tmux-0/default", "display-message",
                                        "-p", "-t", "%7", "#{pane_pid}"}));
    EXPECT_EQ(f.reader.programs[1],
              (std::vector<std::string>{"tmux", "-S", "/tmp/tmux-0/default", "list-clients", "-F",
                                        "#{client_activity} #{client_pid} #{client_name}"}));
    // The pane of a1 (which waited longest), for the client used last.
    EXPECT_EQ(f.reader.programs[2],
              (std::vector<std::string>{"tmux", "-S", "/tmp/tmux-0/default", "select-window", "-t",
                                        "%7", ";", "select-pane", "-t", "%7", ";", "switch-client",
                                        "-c", "/dev/pts/2", "-t", "%7"}));
  }
}

TEST(SessionsFocusTest, TmuxFailures) {
  Fixture f;
  f.Add("a1", "attention", "2026-12-20T08:50:00Z", ContextJson(10, "100", "%7"));
  // No attached client: the pane is still selected.
  f.reader.programResults.push_back({0, "10\n", ""});
  // An empty list with exit code 0 means that tmux runs but no terminal is attached to it.
  f.reader.programResults.push_back({0, "", ""});
  EXPECT_EQ(f.Run({"--focus", "a1"}), 0);
  // The ten words are tmux, -S and the socket, then three for select-window, the separator and
  // three for select-pane. The six that switch a client are absent, as there is none to switch.
  EXPECT_EQ(f.reader.programs.back().size(), 10u);
  // A pane that runs another program now (its first process is not the
  // host nor above it) is refused before anything is selected.
  f.reader.programs.clear();
  // The one result prepared is the pane's process. Process 4242 is neither the host 10 nor its
  // parent 1, so the pane has been taken over.
  f.reader.programResults.push_back({0, "4242\n", ""});
  EXPECT_EQ(f.Run({"--focus", "a1"}), 1);
  EXPECT_EQ(f.reader.error,
            "lanternfly-sessions: --focus: session a1: the tmux pane %7 runs something else now "
            "(its process 4242 is not the session's host or above it)\n");
  // The question about the pane was the only program run; nothing was selected in a pane that
  // belongs to something else.
  EXPECT_EQ(f.reader.programs.size(), 1u);
  f.reader.error.clear();
  // tmux's own reason, on one line, made safe.
  f.reader.programResults.push_back({1, "", "no server running on /tmp/x\x1b[2J\nmore\n"});
  EXPECT_EQ(f.Run({"--focus", "a1"}), 1);
  EXPECT_EQ(f.reader.error,
            "lanternfly-sessions: --focus: session a1: tmux failed: no server running on "
            "/tmp/x\\x1B[2J\n");
  f.reader.error.clear();
  // From here programs cannot be started at all, which must give a different message from a tmux
  // that ran and failed.
  f.reader.programsRun = false;
  EXPECT_EQ(f.Run({"--focus", "a1"}), 1);
  EXPECT_EQ(f.reader.error,
            "lanternfly-sessions: --focus: session a1: cannot run tmux: no such program\n");
}

// Pane ids and socket paths come from files and end up as arguments of tmux, so the accepted forms
// are narrow: a percent sign with digits, and an absolute path without controls.
TEST(SessionsFocusTest, PaneShownAndPlaceChecks) {
  // The last value is 2^32 - 1, the largest that 32 bits hold. The eleven digits in the next list
  // are beyond it.
  for (const char* pane : {"%0", "%12", "%4294967295"}) EXPECT_TRUE(IsTmuxPaneId(pane)) << pane;
  for (const char* pane : {"", "%", "12", "%1 ", "%-1", "%1;x", "%12345678901", "$1"}) {
    EXPECT_FALSE(IsTmuxPaneId(pane)) << pane;
  }
  EXPECT_EQ(TmuxSocket("/tmp/tmux-1000/default,123,0"), "/tmp/tmux-1000/default");
  // Without a comma the whole value is the path.
  EXPECT_EQ(TmuxSocket("/tmp/s"), "/tmp/s");
  EXPECT_EQ(TmuxSocket("-Lx,1,0"), std::nullopt);
  EXPECT_EQ(TmuxSocket("relative,1,0"), std::nullopt);
  EXPECT_EQ(TmuxSocket("/tmp/a\nb,1,0"), std::nullopt);

  // The first two numbers must be 1 and the third must not be 0; a 2 there still counts as shown.
  // The fourth is the pane's process, which may be the host 77 or process 5 above it, but not the
  // unrelated 99. An answer that is empty or has too few numbers gives nullopt, not false.
  const struct {
    std::string answer;
    std::optional<bool> shown;
  } kAnswers[] = {{"1 1 1 77\n", true},  {"1 1 2 5\n", true},      {"1 1 0 77\n", false},
                  {"0 1 1 77\n", false}, {"1 0 1 77\n", false},    {"", std::nullopt},
                  {"1 1 1 99\n", false}, {"1 1 1\n", std::nullopt}};
  for (const auto& a : kAnswers) {
    SCOPED_TRACE(a.answer);
    testing_support::FakeSystem system;
    // The host (77) runs under process 5.
    system.AddProcess(77, 5, "node", "500");
    system.AddProcess(5, 1, "bash", "400");
    FakeReaderSystem reader;
    // Its host is process 77 with start "500", the same as the process added above.
    store::SessionContext context = Recorded();
    context.tmux = "/tmp/tmux-0/default,1,0";
    context.tmuxPane = "%3";
    reader.programResults.push_back({0, a.answer, ""});
    EXPECT_EQ(IsSessionPaneShown(system, reader, context), a.shown);
  }
  testing_support::FakeSystem windows;
  windows.platformName = "windows";
  FakeReaderSystem reader;
  store::SessionContext context = Recorded();
  // Context and system name the same platform, so the refusal is about Windows itself and not
  // about a session recorded elsewhere.
  context.platform = "windows";
  context.tmuxPane = "%3";
  context.tmux = "/tmp/s,1,0";
  EXPECT_EQ(FocusSessionPane(windows, reader, context).reason,
            "there is no tmux on Windows to focus a pane in");
  EXPECT_TRUE(reader.programs.empty());
}

TEST(SessionsLivenessTest, PruneRemovesGoneSessionsAndOldOrphanContexts) {
  Fixture f;
  // One second more than an hour, given below as the time of the older orphan's file.
  const platform::Ticks hourAgo = f.system.now - 3601 * store::kTicksPerSecond;
  f.Add("live", "working", "2026-12-20T08:59:00Z", ContextJson(10, "100", "%1"));
  f.Add("ended", "working", "2026-12-20T08:59:00Z", ContextJson(12, "120", "%3"));
  // Both orphans are contexts without a session file and name a process that does not run; their
  // age is the one difference. The new one is kept, since a hook run can write its context before
  // its session file.
  f.reader.AddFile(kContext + "/orphan-old.json", ContextJson(12, "1", "%1"), hourAgo);
  f.reader.AddFile(kContext + "/orphan-new.json", ContextJson(12, "1", "%1"), f.system.now);
  // The dry run comes first, on the untouched store, so its output can be compared with that of
  // the real run.
  EXPECT_EQ(f.Run({"--prune", "--dry-run"}), 0);
  EXPECT_TRUE(f.reader.removed.empty());
  const std::string printed = f.reader.output;
  f.reader.output.clear();
  EXPECT_EQ(f.Run({"--prune"}), 0);
  EXPECT_EQ(f.reader.output, printed);
  // The session file goes before its context. In the other order a reader could meet the session
  // without its context for a moment and show its stored state again.
  EXPECT_EQ(f.reader.removed,
            (std::vector<std::string>{kSessions + "/ended.json", kContext + "/ended.json",
                                      kContext + "/orphan-old.json"}));
  EXPECT_TRUE(f.reader.Has(kSessions + "/live.json"));
  EXPECT_TRUE(f.reader.Has(kContext + "/orphan-new.json"));
}

// The decision made from the snapshot may be out of date by the time of the removal, so the
// context has to be read again just before.
TEST(SessionsLivenessTest, PruneKeepsASessionResumedMeanwhile) {
  Fixture f;
  f.Add("ended", "working", "2026-12-20T08:59:00Z", ContextJson(12, "120", "%3"));
  // Between the reading of the store and the removal, a new host process
  // takes the session up and writes its context again.
  f.reader.BeforeRead(kContext + "/ended.json", 2, [&] {
    f.reader.AddFile(kContext + "/ended.json", ContextJson(10, "100", "%3"));
  });
  EXPECT_EQ(f.Run({"--prune"}), 0);
  EXPECT_TRUE(f.reader.removed.empty());
  // Nothing may be printed either, as the session was kept.
  EXPECT_EQ(f.reader.output, "");
}

}  // namespace
}  // namespace sessions
