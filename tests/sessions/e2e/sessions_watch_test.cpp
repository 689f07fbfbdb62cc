// The watch, end to end: the live view in a real pseudo-terminal (tmux),
// lines and --on-change commands when the output is no terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>

#include "e2e/run_executable.h"
#include "support/sessions/e2e_helpers.h"
#include "support/sessions/reader_e2e.h"
#include "support/temporary_folder.h"

namespace sessions_e2e {
namespace {

namespace fs = std::filesystem;

// A tmux server of its own with one pane running `command`.
class Pane {
 public:
  // Starts the command at once, so whatever it reads, such as a script or a folder on its PATH,
  // has to be in place before a Pane is constructed.
  Pane(const std::string& command, int columns, int rows) {
    server_.Window(command, columns, rows);
  }

  std::string Tmux(const std::string& arguments) const { return server_.Run(arguments); }
  std::string Screen() const { return server_.Screen(); }
  std::string Show(const std::string& format) const { return server_.Show(format); }
  // Polls, because the pane draws in its own time. A false result means the text had not turned up
  // when the polling gave up, so callers assert on it and print the screen as it is then.
  bool Shows(const std::string& text) const {
    return Eventually([&] { return Screen().find(text) != std::string::npos; });
  }
  // Shows `text`, in which "Ns" stands for the age of a fresh session:
  // hook runs take well under a second, but a busy machine may show "1s".
  bool ShowsFresh(const std::string& text) const {
    // A single digit with s counts as an age only between two blanks or at a row's edge: "working
    // 3s  ~/src" becomes "working  Ns  ~/src", while "12s" stays as it is and fails the match. The
    // separators are captured and put back by $1 and $2, so the columns around the age can still
    // be compared.
    static const std::regex kFresh(R"((^|  )[0-9]s(  |$))");
    return Eventually([&] {
      std::string screen;
      std::istringstream rows(Screen());
      // Goes row by row so that ^ and $ in the pattern stand for the edges of each row rather than
      // of the screen's text taken together.
      for (std::string row; std::getline(rows, row);) {
        screen += std::regex_replace(row, kFresh, "$1Ns$2") + "\n";
      }
      return screen.find(text) != std::string::npos;
    });
  }

 private:
  TmuxServer server_;
};

struct Home {
  void Hook(const std::string& event) const { RunHook(path, event); }
  // Has to stay declared before path: members are initialised in the order of their declaration,
  // and path is a reference to what temporary.Path() returns.
  const testing_support::TemporaryFolder temporary;
  const std::string& path = temporary.Path();
};

// Changes are reported only after the watch's start: repeats a change of a
// probe session until `seen` holds, which shows that the watch is running.
bool ProbeUntil(const Home& home, const std::function<bool()>& seen) {
  // Counts across the polls, so the event alternates: round 1 sends Stop, round 2
  // UserPromptSubmit, round 3 Stop again. Those two put a session in different states (done and
  // working), so each round after the first is a change as well. The probe session stays in the
  // store afterwards, and later checks have to allow for its lines.
  int round = 0;
  return Eventually([&] {
    home.Hook(std::string(R"({"session_id":"probe","hook_event_name":")") +
              (++round % 2 ? "Stop" : "UserPromptSubmit") + "\"}");
    return seen();
  });
}

// What a pane runs: the watch in a scrubbed environment between two marks,
// then the terminal's modes, then a shell that keeps the pane open.
std::string WatchInPane(const Home& home, const std::string& watch,
                        const std::string& term = "xterm-256color",
                        const std::string& path = "/usr/bin:/bin") {
  // The home, term and path values go in unquoted, so they must hold no blanks or shell
  // characters; the script after sh -c is quoted as one word. In the script, tr puts each word of
  // stty -a on a line of its own, and grep -x keeps only exact words, so that echo is not confused
  // with echoe or echok. The second tr joins the hits into one row, "icanon echo" for a terminal
  // in its normal modes.
  return "env -i HOME=" + home.path + " TERM=" + term + " PATH=" + path + " sh -c " +
         ShellQuoted("echo before; " + watch +
                     "; echo \"status $?\"; stty -a | tr ' ;' '\\n\\n' | "
                     "grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ' '; echo; "
                     "echo after; exec sleep 600");
}

// Fits only as the last step of a test or of a loop round: a failed ASSERT in here returns from
// this helper, not from the test that called it. "after" is printed last, so once it shows, the
// status and the modes are on the screen too.
void ExpectRestored(const Pane& pane) {
  ASSERT_TRUE(pane.Shows("after")) << pane.Screen();
  const std::string screen = pane.Screen();
  // The mark was printed before the watch took the alternate screen; seeing it again shows that
  // the normal screen came back with its contents.
  EXPECT_NE(screen.find("before"), std::string::npos) << screen;
  EXPECT_NE(screen.find("status 0"), std::string::npos) << screen;
  // A terminal left in raw mode would print "-icanon -echo", which does not contain this text
  // because of the second minus sign.
  EXPECT_NE(screen.find("icanon echo"), std::string::npos) << screen;
  EXPECT_EQ(screen.find("q to quit"), std::string::npos) << screen;
  EXPECT_EQ(pane.Show("#{alternate_on}"), "0");
  EXPECT_EQ(pane.Show("#{cursor_flag}"), "1");
}

TEST(SessionsWatch, RedrawsOnChangeFollowsResizesAndRestoresTheTerminalOnQ) {
  if (UnderWine()) GTEST_SKIP() << "the pseudo-terminal runs are for the Linux build";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Home home;
  // Ages would be redrawn only once an hour: every redraw seen below comes
  // from a change or a resize.
  Pane pane(WatchInPane(home, ReaderCommand() + " --watch --interval 1h"), 100, 20);
  // The key help belongs to the full-screen view, so it tells that the view has been drawn; the
  // terminal flags are asked only after that.
  ASSERT_TRUE(pane.Shows("(q to quit)")) << pane.Screen();
  EXPECT_EQ(pane.Show("#{alternate_on}"), "1");
  EXPECT_EQ(pane.Show("#{cursor_flag}"), "0");
  // No hook has run in this new home, so there is no store. The watch has to stay up and notice
  // the store when the first hook run makes it.
  ASSERT_TRUE(pane.Shows("does not exist yet")) << pane.Screen();

  home.Hook(R"({"session_id":"a","hook_event_name":"PreToolUse","tool_name":"Bash","cwd":")" +
            home.path + R"(/src"})");
  ASSERT_TRUE(pane.ShowsFresh("working  Ns  ~/src  Bash")) << pane.Screen();
  home.Hook(
      R"({"session_id":"a","hook_event_name":"PermissionRequest","tool_name":"Edit","cwd":"/x\u001b[2J\u001b[?1049l"})");
  ASSERT_TRUE(pane.ShowsFresh("attention  Ns  /x\\x1B[2J\\x1B[?1049l  Permission: Edit"))
      << pane.Screen();
  EXPECT_EQ(pane.Show("#{alternate_on}"), "1");

  // At 30 columns the heading no longer fits: 19 characters of name, 2 blanks, 7 characters of the
  // store's path and the ellipsis make 29 cells. The bytes E2 80 A6 are that ellipsis in UTF-8.
  pane.Tmux("resize-window -t main -x 30");
  ASSERT_TRUE(pane.Shows("lanternfly-sessions  ~/.lant\xE2\x80\xA6")) << pane.Screen();

  pane.Tmux("send-keys -t main q");
  ExpectRestored(pane);
}

TEST(SessionsWatch, YAndNAnswerTheSelectedRequestOnlyAfterTheirConfirmation) {
  if (UnderWine()) GTEST_SKIP() << "the pseudo-terminal runs are for the Linux build";
  if (e2e::TargetUnderTest().Emulated()) {
    GTEST_SKIP() << "runs the Linux executables in tmux panes directly";
  }
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Home home;
  // Runs before the pane starts, so the session already has its row when the watch draws for the
  // first time; each case below then adds a pending request to it.
  home.Hook(kPermissionEvent);
  Pane pane(WatchInPane(home, ReaderCommand() + " --watch"), 160, 20);
  ASSERT_TRUE(pane.Shows("(q to quit)")) << pane.Screen();
  const std::string decision = home.path + "/decision";
  // An empty document marks the case that is cancelled. There said is the full message, while for
  // an answer the request's id is appended to it. The cancelled case has the short wait of 3s
  // because no answer arrives to end its request sooner.
  const struct {
    const char* first;
    const char* second;
    const char* wait;
    std::string asked;
    std::string document;  // empty: the host's own prompt decides
    std::string said;
  } kCases[] = {
      {"y", "y", "20s", "allow once", kAllowDocument, "allow sent to request "},
      {"n", "Enter", "20s", "deny", kDenyDocument, "deny sent to request "},
      {"y", "x", "3s", "allow once", "", "cancelled: nothing was answered"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.first) + " " + c.second);
    // A decision left by the case before would break the check that nothing is decided after the
    // first key, and would end the later wait for the file too early.
    fs::remove(decision);
    StartedProgram host = PermissionHost(home.path, 30000, c.wait, decision);
    // The id differs from request to request, so finding it in the final message ties the answer
    // to this request and not to one of an earlier case.
    const std::string id = PendingRequestId(home.path);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(pane.Shows("asks: Bash: make clean\\n\\x1B[2J (y allow once, n deny)"))
        << pane.Screen();
    pane.Tmux(std::string("send-keys -t main ") + c.first);
    ASSERT_TRUE(pane.Shows(c.asked + " Bash: make clean\\n\\x1B[2J for session s-1? " + c.first +
                           " or Enter confirms, any other key cancels"))
        << pane.Screen();
    // The first key has only brought up the question. A decision at this point would mean that one
    // keypress was enough to answer.
    EXPECT_FALSE(fs::exists(decision));
    pane.Tmux(std::string("send-keys -t main ") + c.second);
    ASSERT_TRUE(pane.Shows(c.document.empty() ? c.said : c.said + id)) << pane.Screen();
    ASSERT_TRUE(Eventually([&] { return fs::exists(decision); }));
    EXPECT_EQ(e2e::ReadAll(decision), c.document);
    EXPECT_TRUE(Eventually([&] { return host.Ended(); }));
    // The ended request leaves the row and the keys' help.
    ASSERT_TRUE(Eventually([&] { return pane.Screen().find("asks:") == std::string::npos; }))
        << pane.Screen();
    // Looked at only once "asks:" has gone from the screen. That wait also protects the next case,
    // whose own wait for "asks: Bash" would otherwise be met by the row of the request just ended.
    EXPECT_EQ(pane.Screen().find("y/n answer"), std::string::npos) << pane.Screen();
  }
  pane.Tmux("send-keys -t main q");
  ExpectRestored(pane);
}

TEST(SessionsWatch, SignalsEndTheWatchAndRestoreTheTerminal) {
  if (UnderWine()) GTEST_SKIP() << "the pseudo-terminal runs are for the Linux build";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  // Each signal gets a new home and a new pane, since the watch ends in every round and the marks
  // of one run must not be taken for those of the next.
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    Home home;
    const std::string pidFile = home.path + "/pid";
    // The watch runs in the background so that the shell can write down its process id. wait then
    // passes on the watch's own exit status, which ExpectRestored needs to be 0; a watch simply
    // killed by SIGTERM would give 143, that is 128 + 15. A shell without job control starts
    // background commands with SIGINT ignored, so for that signal the watch depends on a handler
    // of its own.
    Pane pane(WatchInPane(home, ReaderCommand() + " --watch & echo $! > " + pidFile + "; wait $!"),
              80, 10);
    ASSERT_TRUE(pane.Shows("(q to quit)")) << pane.Screen();
    // Zero means not known yet: a file that is missing or still empty leaves it so, and each poll
    // opens the file again. The signal must not be sent before the value is positive, because kill
    // with 0 would hit the test's own process group.
    pid_t pid = 0;
    ASSERT_TRUE(Eventually([&] {
      std::ifstream(pidFile) >> pid;
      return pid > 0;
    }));
    ::kill(pid, signal);
    ExpectRestored(pane);
  }
}

TEST(SessionsWatch, AFocusWhoseTmuxHangsLeavesTheScreenShowingChanges) {
  if (UnderWine()) GTEST_SKIP() << "the pseudo-terminal runs are for the Linux build";
  if (e2e::TargetUnderTest().Emulated()) {
    GTEST_SKIP() << "runs the Linux executables in tmux panes directly";
  }
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Home home;
  // The watch's tmux is a stand-in that blocks on a fifo this test holds
  // open, then fails.
  const std::string bin = home.path + "/bin";
  const std::string fifo = home.path + "/hold";
  const std::string started = home.path + "/tmux-started";
  fs::create_directory(bin);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int hold = ::open(fifo.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(hold, 0);
  {
    // The braces close the stream before the script is used: the text has to be flushed, and Linux
    // refuses to execute a file that is still open for writing.
    std::ofstream script(bin + "/tmux");
    script << "#!/bin/sh\ntouch " << ShellQuoted(started) << "\ncat " << ShellQuoted(fifo)
           << " >/dev/null\necho released >&2\nexit 1\n";
  }
  ::chmod((bin + "/tmux").c_str(), 0700);
  // A stand-in agent host in a window of the watch's tmux server runs the
  // hook there, then stays: the session has a live host in a tmux pane.
  const std::string event = home.path + "/agent.event";
  std::ofstream(event) << R"({"session_id":"agent","hook_event_name":"UserPromptSubmit",)"
                       << R"("cwd":"/w","prompt":"x"})";
  const std::string host = home.path + "/agent-host";
  {
    std::ofstream script(host);
    // The quoting has layers: the inner calls protect the executable and the event file for the
    // shell that sh -c starts, and the outer one hands that shell its command as a single word of
    // this script.
    script << "#!/bin/sh\nexport HOME=" << ShellQuoted(home.path) << "\nsh -c "
           << ShellQuoted(ShellQuoted(LANTERNFLY_EXECUTABLE) + " < " + ShellQuoted(event))
           << "\nexec sleep 600\n";
  }
  ::chmod(host.c_str(), 0700);
  Pane pane(WatchInPane(home, ReaderCommand() + " --watch --interval 1h", "xterm-256color",
                        bin + ":/usr/bin:/bin"),
            120, 12);
  ASSERT_TRUE(pane.Shows("(q to quit)")) << pane.Screen();
  // With -d the new window is not made the current one, so the screen being read stays that of the
  // watch. setsid takes the host out of the pane's terminal session, and the sleep keeps the pane
  // itself alive.
  pane.Tmux("new-window -d " + ShellQuoted("setsid " + ShellQuoted(host) + " & exec sleep 600"));
  ASSERT_TRUE(pane.Shows("working")) << pane.Screen();

  // Sent while "agent" is the only session, so it is the one Enter focuses; the session "other" is
  // added only afterwards.
  pane.Tmux("send-keys -t main Enter");
  ASSERT_TRUE(pane.Shows("focusing\xE2\x80\xA6")) << pane.Screen();
  ASSERT_TRUE(Eventually([&] { return fs::exists(started); }));
  // While tmux hangs, a hook run's change reaches the screen.
  home.Hook(R"({"session_id":"other","hook_event_name":"PermissionRequest","tool_name":"Edit"})");
  ASSERT_TRUE(pane.Shows("Permission: Edit")) << pane.Screen();
  // The new row must not come from a focus that has ended already: the notice still stands,
  // because the fifo has not been released.
  EXPECT_NE(pane.Screen().find("focusing\xE2\x80\xA6"), std::string::npos) << pane.Screen();

  ::close(hold);
  ASSERT_TRUE(pane.Shows("cannot focus: session agent: tmux failed: released")) << pane.Screen();
  pane.Tmux("send-keys -t main q");
  ExpectRestored(pane);
}

// Starts the reader with its output in a file and its current folder at
// `folder`.
StartedProgram StartReader(const Home& home, const std::vector<std::string>& arguments,
                           const std::string& output, const std::string& folder,
                           const std::string& errors = "") {
  const e2e::Target& target = e2e::TargetUnderTest();
  ProgramStart start;
  start.words = e2e::CommandFor(target, ReaderExecutable());
  start.words.insert(start.words.end(), arguments.begin(), arguments.end());
  // HOME leads the reader to the store that the test's hook runs write. The tests that also run
  // under wine name the store with --store in Windows form instead.
  start.environment = {"HOME=" + home.path, "PATH=/usr/bin:/bin"};
  if (target.UnderWine()) {
    start.environment.push_back("WINEPREFIX=" + target.winePrefix);
    start.environment.push_back("WINEDEBUG=-all");
    start.environment.push_back("LC_ALL=C.UTF-8");
  }
  start.output = output;
  start.errors = errors;
  start.folder = folder;
  return StartedProgram(start);
}

bool HasZombieChildren(pid_t parent) {
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // Skips entries without a readable stat file: /proc also holds folders that are no processes,
    // and a process may end between the listing and this read.
    if (!std::getline(stat, line)) continue;
    // pid (name) state ppid: the name may hold blanks, so read after ')'.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    char state = 0;
    long ppid = 0;
    rest >> state >> ppid;
    if (ppid == parent && state == 'Z') return true;
  }
  return false;
}

TEST(SessionsWatch, OnChangeGetsTheSessionInTheEnvironmentOnly) {
  if (UnderWine()) GTEST_SKIP() << "the command runs through the POSIX shell here";
  Home home;
  const std::string work = home.path + "/work";
  fs::create_directories(work);
  const std::string seen = home.path + "/seen";
  const std::string lines = home.path + "/lines";
  // A slow command: changes keep coming while earlier ones still run.
  const std::string command =
      "printf '%s|%s|%s|%s|%s|%s\\n' \"$LANTERNFLY_SESSION_ID\" \"$LANTERNFLY_STATE\" "
      "\"$LANTERNFLY_PREVIOUS_STATE\" \"$LANTERNFLY_EVENT\" \"$LANTERNFLY_DETAIL\" "
      "\"$LANTERNFLY_CWD\" >> " +
      seen + "; sleep 2";
  // The reader's current folder is a separate, empty one: if a shell ran any of the touch commands
  // hidden in the values below, the file would most likely land there.
  StartedProgram reader =
      StartReader(home, {"--watch", "--json", "--on-change", command}, lines, work);

  ASSERT_TRUE(
      ProbeUntil(home, [&] { return e2e::ReadAll(seen).find("probe|") != std::string::npos; }))
      << "lines: " << e2e::ReadAll(lines) << "\nseen: " << e2e::ReadAll(seen);

  // The raw string needs the delimiter j because the JSON itself contains a parenthesis followed
  // by a quote. The values try command substitution in both spellings, and a quote followed by a
  // semicolon to break out of quoting.
  home.Hook(
      R"j({"session_id":"x$(touch p1)","hook_event_name":"PreToolUse","tool_name":"`touch p2`$(touch p3)\"';touch p4;\u001b[2J","cwd":"/tmp/$(touch p5)"})j");
  // The fields are id, state, previous state, event, detail and folder. The previous state is
  // empty for a session not seen before, and the escape character arrives as the raw byte, since
  // the environment needs no escaping.
  const std::string expected =
      "x$(touch p1)|working||PreToolUse|`touch p2`$(touch p3)\"';touch p4;\x1b[2J|/tmp/$(touch "
      "p5)\n";
  ASSERT_TRUE(Eventually([&] { return e2e::ReadAll(seen).find(expected) != std::string::npos; }))
      << e2e::ReadAll(seen);
  home.Hook(R"j({"session_id":"x$(touch p1)","hook_event_name":"SessionEnd"})j");
  ASSERT_TRUE(Eventually([&] {
    // For an ended session the state, event and detail are empty, while the previous state and the
    // folder are still given: id, nothing, working, nothing, nothing, folder.
    return e2e::ReadAll(seen).find("x$(touch p1)||working|||/tmp/$(touch p5)\n") !=
           std::string::npos;
  })) << e2e::ReadAll(seen);

  for (const char* name : {"p1", "p2", "p3", "p4", "p5"}) {
    // Looks in the reader's folder and, in the next check, in the test's own current folder, for a
    // command that was started from there.
    EXPECT_FALSE(fs::exists(fs::path(work) / name)) << name;
    EXPECT_FALSE(fs::exists(fs::path(name))) << name;
  }
  EXPECT_NE(e2e::ReadAll(lines).find(
                R"j({"sessionId":"x$(touch p1)","file":"x$(touch p1).json","previousState":null,)j"
                R"j("state":"working","event":"PreToolUse","detail":"`touch p2`$(touch p3)\"';)j"
                R"j(touch p4;\u001b[2J","cwd":"/tmp/$(touch p5)","updatedUtc":")j"),
            std::string::npos)
      << e2e::ReadAll(lines);
  // The last command may have written its line but not yet been reaped.
  EXPECT_TRUE(Eventually([&] { return !HasZombieChildren(reader.Pid()); }));

  EXPECT_EQ(reader.Stop(), 0);
}

TEST(SessionsWatch, OnChangeOnWindowsGetsTheSessionInTheEnvironmentOnly) {
  if (!UnderWine()) GTEST_SKIP() << "for the Windows build under wine";
  Home home;
  const std::string work = home.path + "/work";
  fs::create_directories(work);
  const std::string seen = home.path + "/seen";
  const std::string lines = home.path + "/lines";
  // cmd.exe with delayed expansion: !NAME! is put in after the line is
  // parsed, so the value's & and > stay text.
  const std::string command =
      "echo !LANTERNFLY_SESSION_ID!^|!LANTERNFLY_STATE!^|!LANTERNFLY_DETAIL!>>" +
      e2e::WindowsPath(seen);
  const std::string store = e2e::WindowsPath(home.path + "/.lanternfly/indicators");
  StartedProgram reader =
      StartReader(home, {"--watch", "--store", store, "--on-change", command}, lines, work);
  ASSERT_TRUE(
      ProbeUntil(home, [&] { return e2e::ReadAll(seen).find("probe|") != std::string::npos; }))
      << "lines: " << e2e::ReadAll(lines) << "\nseen: " << e2e::ReadAll(seen);

  // For cmd.exe the risky characters are the ampersand, the pipe, the redirect, the caret and
  // parentheses. In the command above, ^| prints a plain pipe as the separator, and only its own
  // bare >> redirects.
  home.Hook(
      R"j({"session_id":"x","hook_event_name":"PreToolUse","tool_name":"a & echo p1 > p1 | echo \"p2\" > p2 ^& (echo p3 > p3)"})j");
  const std::string expected = "x|working|a & echo p1 > p1 | echo \"p2\" > p2 ^& (echo p3 > p3)";
  ASSERT_TRUE(Eventually([&] { return e2e::ReadAll(seen).find(expected) != std::string::npos; }))
      << e2e::ReadAll(seen);
  for (const char* name : {"p1", "p2", "p3"}) {
    EXPECT_FALSE(fs::exists(fs::path(work) / name)) << name;
  }
  EXPECT_NE(e2e::ReadAll(lines).find("working  x  a & echo p1"), std::string::npos)
      << e2e::ReadAll(lines);
}

// The id is put into the JSON as it is, so it must need no escaping. The event leaves the session
// working, and as it names no folder, the live view shows "-" for it.
std::string SessionStart(const std::string& id) {
  return R"({"session_id":")" + id + R"(","hook_event_name":"UserPromptSubmit"})";
}

TEST(SessionsWatch, LinesGoOnWhenTheStoreIsMovedAwayReplacedOrMadeAgain) {
  Home home;
  const fs::path store = fs::path(home.path) / ".lanternfly" / "indicators";
  const std::string lines = home.path + "/lines";
  std::vector<std::string> arguments = {"--watch"};
  if (UnderWine()) arguments = {"--watch", "--store", e2e::WindowsPath(store.string())};
  StartedProgram reader = StartReader(home, arguments, lines, home.path);
  ASSERT_TRUE(ProbeUntil(home, [&] {
    return e2e::ReadAll(lines).find("  probe") != std::string::npos;
  })) << e2e::ReadAll(lines);

  // The cases run in this order on one reader and build on each other: each rename needs the
  // folders that the previous hook run made, and throws if they are missing. Each moves to a name
  // of its own, so no target exists already. A watch that held on to the folder it first opened
  // would follow the moved one and miss what comes after.
  const struct {
    const char* name;
    std::function<void()> replace;
  } kCases[] = {
      {"sessions renamed away, another renamed in",
       [&] {
         fs::rename(store / "sessions", store / "sessions.old");
         fs::create_directory(store / "new");
         fs::rename(store / "new", store / "sessions");
       }},
      {"the store moved away; the next hook run makes it again",
       [&] { fs::rename(store, store.parent_path() / "indicators.old"); }},
      {"the folder above moved away; the next hook run makes both again",
       [&] { fs::rename(store.parent_path(), fs::path(home.path) / "lanternfly.old"); }},
  };
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.replace();
    // A new id for each case, so the line waited for can only come from the hook run made after
    // the replacement.
    const std::string id = "after" + std::to_string(++round);
    home.Hook(SessionStart(id));
    EXPECT_TRUE(Eventually([&] {
      return e2e::ReadAll(lines).find("working  " + id) != std::string::npos;
    })) << e2e::ReadAll(lines);
  }
  // A session that ends is no session whose host died.
  home.Hook(R"({"session_id":"after1","hook_event_name":"SessionEnd"})");
  EXPECT_TRUE(Eventually([&] {
    // The newline in the searched text matters: the line has to stop after the previous state,
    // with nothing added to it.
    return e2e::ReadAll(lines).find("ended  after1  (was working)\n") != std::string::npos;
  })) << e2e::ReadAll(lines);
  // Under wine the runner, not the reader, gets the signal.
  const int status = reader.Stop();
  if (!UnderWine()) {
    EXPECT_EQ(status, 0);
  }
}

TEST(SessionsWatch, OnChangeOutputStaysOutOfTheJsonStream) {
  Home home;
  const std::string lines = home.path + "/lines";
  const std::string errors = home.path + "/errors";
  std::vector<std::string> arguments = {"--watch", "--json", "--on-change",
                                        "echo noise-$LANTERNFLY_SESSION_ID"};
  if (UnderWine()) {
    // cmd.exe, with the store named as Windows names it.
    arguments = {"--watch",     "--json",
                 "--store",     e2e::WindowsPath(home.path + "/.lanternfly/indicators"),
                 "--on-change", "echo noise-!LANTERNFLY_SESSION_ID!"};
  }
  // Standard error goes to a file of its own, which is where the output of the commands is
  // expected; the lines file then holds nothing but the JSON stream.
  StartedProgram reader = StartReader(home, arguments, lines, home.path, errors);
  ASSERT_TRUE(ProbeUntil(home, [&] {
    return e2e::ReadAll(errors).find("noise-probe") != std::string::npos;
  })) << e2e::ReadAll(lines);
  home.Hook(SessionStart("b"));
  ASSERT_TRUE(
      Eventually([&] { return e2e::ReadAll(errors).find("noise-b") != std::string::npos; }));
  // Under wine the runner, not the reader, gets the signal.
  const int status = reader.Stop();
  if (!UnderWine()) {
    EXPECT_EQ(status, 0);
  }
  std::istringstream stream(e2e::ReadAll(lines));
  int count = 0;
  for (std::string line; std::getline(stream, line); ++count) {
    // Checks the start of each line, so that a single echo mixed into the stream would fail here.
    // The count after the loop keeps an empty file from passing.
    EXPECT_EQ(line.rfind("{\"sessionId\":", 0), 0u) << line;
  }
  EXPECT_GE(count, 2);
}

TEST(SessionsWatch, APromptIsOneJsonLineWithItsOwnTitle) {
  Home home;
  const std::string lines = home.path + "/lines";
  std::vector<std::string> arguments = {"--watch", "--json"};
  if (UnderWine()) {
    arguments = {"--watch", "--json", "--store",
                 e2e::WindowsPath(home.path + "/.lanternfly/indicators")};
  }
  StartedProgram reader = StartReader(home, arguments, lines, home.path);
  ASSERT_TRUE(ProbeUntil(home, [&] {
    return e2e::ReadAll(lines).find("\"probe\"") != std::string::npos;
  })) << e2e::ReadAll(lines);

  // The lines of the session "p", each cut to its states and title.
  const auto seen = [&] {
    // Keeps only lines of session "p" and takes two pieces from each, so the first prompt gives
    // "previousState":null,"state":"working" "title":"Prompt 1". The values are matched up to the
    // next comma, so the titles used here must hold none.
    static const std::regex kLine(
        R"re(^\{"sessionId":"p",.*("previousState":[^,]*,"state":[^,]*),.*("title":[^,]*),"ended")re");
    std::vector<std::string> found;
    std::istringstream stream(e2e::ReadAll(lines));
    for (std::string line; std::getline(stream, line);) {
      std::smatch match;
      if (std::regex_search(line, match, kLine))
        found.push_back(match[1].str() + " " + match[2].str());
    }
    return found;
  };
  std::vector<std::string> expected;
  // Waits only for the number of lines, not for their text, which is compared at the end. Holding
  // back the next hook run until the line is there keeps two quick changes from being seen as one.
  const auto waitFor = [&](const std::string& line) {
    expected.push_back(line);
    return Eventually([&] { return seen().size() >= expected.size(); });
  };
  const int kPrompts = 6;
  for (int i = 1; i <= kPrompts; ++i) {
    const std::string title = "Prompt " + std::to_string(i);
    // The raw string keeps \n as a JSON escape, so the prompt has two lines and only the first may
    // appear as the title. Six prompts, each followed by a Stop, make twelve lines; only the very
    // first has no previous state.
    home.Hook(R"({"session_id":"p","hook_event_name":"UserPromptSubmit","prompt":")" + title +
              R"(\nthe rest of it"})");
    ASSERT_TRUE(
        waitFor(std::string(i == 1 ? R"("previousState":null)" : R"("previousState":"done")") +
                R"(,"state":"working" "title":")" + title + "\""))
        << e2e::ReadAll(lines);
    home.Hook(R"({"session_id":"p","hook_event_name":"Stop"})");
    ASSERT_TRUE(waitFor(R"("previousState":"working","state":"done" "title":")" + title + "\""))
        << e2e::ReadAll(lines);
  }
  // A last session after them: once its line is there, every line of "p"
  // that the watch was going to write has been written.
  home.Hook(SessionStart("last"));
  ASSERT_TRUE(
      Eventually([&] { return e2e::ReadAll(lines).find("\"last\"") != std::string::npos; }));
  // Compares the complete list in order, so a line written twice, left out or carrying the title
  // of another prompt fails here even though the waits above were met.
  EXPECT_EQ(seen(), expected) << e2e::ReadAll(lines);
  const int status = reader.Stop();
  if (!UnderWine()) {
    EXPECT_EQ(status, 0);
  }
}

TEST(SessionsWatch, OnChangeRunsAFewCommandsAtOnceAndTheRestInTurn) {
  if (UnderWine()) GTEST_SKIP() << "the command runs through the POSIX shell here";
  Home home;
  const fs::path started = fs::path(home.path) / "started";
  fs::create_directories(started);
  const std::string release = home.path + "/release";
  const std::string lines = home.path + "/lines";
  const std::string errors = home.path + "/errors";
  // Each command but the probe's stays until the test lets it go.
  const std::string command = "[ \"$LANTERNFLY_SESSION_ID\" = probe ] && exit 0; touch " +
                              started.string() + "/$LANTERNFLY_SESSION_ID; while [ ! -e " +
                              release + " ]; do sleep 0.05; done";
  StartedProgram reader =
      StartReader(home, {"--watch", "--json", "--on-change", command}, lines, home.path, errors);
  ASSERT_TRUE(ProbeUntil(home, [&] {
    return e2e::ReadAll(lines).find("\"probe\"") != std::string::npos;
  })) << e2e::ReadAll(lines);

  // Each command touches a file named after its session, so the number of files is the number of
  // commands started so far, ended ones included. The probe's command exits before its touch and
  // is not counted.
  const auto count = [&] {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(started), fs::directory_iterator()));
  };
  const std::size_t burst = 10;
  for (std::size_t i = 0; i < burst; ++i) home.Hook(SessionStart("s" + std::to_string(i)));
  // Once the watch has seen every change, the first few commands run and
  // the others wait.
  ASSERT_TRUE(Eventually([&] {
    return e2e::ReadAll(lines).find("\"s" + std::to_string(burst - 1) + "\"") != std::string::npos;
  })) << e2e::ReadAll(lines);
  // Commands start in their own time, so this waits for four before the exact check. With ten
  // sessions and none of the commands able to end, four run and six wait; a fifth file would mean
  // that the limit was passed.
  ASSERT_TRUE(Eventually([&] { return count() >= 4; }));
  EXPECT_EQ(count(), 4u);
  // The file's existence is the signal, so it stays empty. The running commands see it and end,
  // and those waiting then start until the count reaches ten.
  std::ofstream(release).close();
  EXPECT_TRUE(Eventually([&] { return count() == burst; })) << count();
  EXPECT_TRUE(Eventually([&] { return !HasZombieChildren(reader.Pid()); }));
  EXPECT_EQ(reader.Stop(), 0);
  EXPECT_EQ(e2e::ReadAll(errors), "");
}

TEST(SessionsWatch, AStoreThatIsNoFolderIsSaidAtOnce) {
  Home home;
  const std::string file = home.path + "/file";
  std::ofstream(file) << "not a store";
  e2e::Invocation run;
  run.arguments = {"--watch", "--store", UnderWine() ? e2e::WindowsPath(file) : file};
  run.executable = ReaderExecutable();
  run.debug = std::nullopt;
  const e2e::Outcome outcome = e2e::RunExecutable(home.path, run);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.standardOutput, "");
  // rfind from position 0 compared with 0 tests how the text starts. The reason after the colon is
  // left open.
  EXPECT_EQ(outcome.standardError.rfind("lanternfly-sessions: cannot read the store: ", 0), 0u)
      << outcome.standardError;
  // A missing store is something the watch waits for, so a path that exists but is no folder must
  // not be reported in those words.
  EXPECT_EQ(outcome.standardError.find("does not exist"), std::string::npos)
      << outcome.standardError;
}

TEST(SessionsWatch, AFullOutputDeviceEndsTheWatchWithAMessage) {
  if (UnderWine() || e2e::TargetUnderTest().Emulated() || !fs::exists("/dev/full")) {
    GTEST_SKIP() << "needs /dev/full and the Linux executable run directly";
  }
  Home home;
  // Gives the summary a session to report, so that the watch has something to write to the full
  // device.
  home.Hook(SessionStart("a"));
  e2e::Invocation run;
  run.arguments = {"--watch", "--summary"};
  run.executable = ReaderExecutable();
  run.debug = std::nullopt;
  // On Linux each write to /dev/full fails with ENOSPC. Putting it in place of standard output
  // lets the watch start normally and fail only when it writes.
  run.beforeStart = [] {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) ::dup2(full, STDOUT_FILENO);
  };
  const e2e::Outcome outcome = e2e::RunExecutable(home.path, run);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.standardError.rfind("lanternfly-sessions: cannot write the output: ", 0), 0u)
      << outcome.standardError;
}

TEST(SessionsWatch, ADumbTerminalGetsLinesAndNoFullScreen) {
  if (UnderWine()) GTEST_SKIP() << "the pseudo-terminal runs are for the Linux build";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Home home;
  // The pane is still a real terminal, so it is the TERM value alone that has to keep the watch
  // from drawing a full screen.
  Pane pane(WatchInPane(home, ReaderCommand() + " --watch", "dumb"), 100, 20);
  ASSERT_TRUE(pane.Shows("before")) << pane.Screen();
  ASSERT_TRUE(ProbeUntil(home, [&] { return pane.Screen().find("  probe") != std::string::npos; }))
      << pane.Screen();
  EXPECT_EQ(pane.Show("#{alternate_on}"), "0");
  EXPECT_EQ(pane.Screen().find("q to quit"), std::string::npos) << pane.Screen();
}

TEST(SessionsWatch, ATerminalThatReportsNoRowsStillGetsAScreen) {
  if (UnderWine()) GTEST_SKIP() << "the pseudo-terminal runs are for the Linux build";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Home home;
  home.Hook(SessionStart("a"));
  // stty runs in the pane just before the watch and sets the reported height to 0, although tmux
  // gives the pane 30 rows. A view that trusted the number would have no room for a single row.
  Pane pane(WatchInPane(home, "stty rows 0; " + ReaderCommand() + " --watch"), 100, 30);
  ASSERT_TRUE(pane.Shows("(q to quit)")) << pane.Screen();
  ASSERT_TRUE(pane.ShowsFresh("working  Ns  -  Prompt submitted")) << pane.Screen();
  pane.Tmux("send-keys -t main q");
  ASSERT_TRUE(pane.Shows("after")) << pane.Screen();
  EXPECT_EQ(pane.Show("#{alternate_on}"), "0");
}

// The Windows build's live view on wine's console. Wine started in a tmux
// pane draws its console on the pane's terminal and reads the pane's keys
// as console input, so the view is seen and ended as a Windows user sees it.
TEST(SessionsWatch, WindowsConsoleInAPaneRedrawsOnChangeAndEndsOnQ) {
  if (!UnderWine()) GTEST_SKIP() << "for the Windows build under wine";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const e2e::Target& target = e2e::TargetUnderTest();
  Home home;
  const std::string store = e2e::WindowsPath(home.path + "/.lanternfly/indicators");
  // The wine settings are part of the command because WatchInPane clears the environment with env
  // -i. The values are quoted here since the text is read by the shell inside the pane.
  const std::string watch = "WINEPREFIX=" + ShellQuoted(target.winePrefix) +
                            " WINEDEBUG=-all LC_ALL=C.UTF-8 " + ShellQuoted(target.runner) + " " +
                            ShellQuoted(ReaderExecutable()) + " --watch --interval 1h --store " +
                            ShellQuoted(store);
  Pane pane(WatchInPane(home, watch), 100, 20);
  ASSERT_TRUE(pane.Shows("(q to quit)")) << pane.Screen();
  EXPECT_EQ(pane.Show("#{alternate_on}"), "1");
  ASSERT_TRUE(pane.Shows("does not exist yet")) << pane.Screen();

  home.Hook(
      R"({"session_id":"a","hook_event_name":"PreToolUse","tool_name":"Bash","cwd":"C:\\src"})");
  // (Ages left out: a slow wine may draw a change a second late.)
  ASSERT_TRUE(pane.Shows("C:\\src  Bash")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("working"), std::string::npos) << pane.Screen();
  home.Hook(
      R"({"session_id":"a","hook_event_name":"PermissionRequest","tool_name":"Edit","cwd":"C:\\src"})");
  ASSERT_TRUE(pane.Shows("C:\\src  Permission: Edit")) << pane.Screen();
  EXPECT_NE(pane.Screen().find("attention"), std::string::npos) << pane.Screen();
  // The session has moved from working to attention, so the old word must be gone: the row has to
  // be replaced, not written a second time.
  EXPECT_EQ(pane.Screen().find("working"), std::string::npos) << pane.Screen();

  pane.Tmux("send-keys -t main q");
  // Wine on a busy machine can take long to end a process: a minute at most.
  for (int tries = 0; tries < 6 && !pane.Shows("after"); ++tries) {
  }
  ExpectRestored(pane);
}

}  // namespace
}  // namespace sessions_e2e
