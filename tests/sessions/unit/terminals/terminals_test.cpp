// Focus in the terminals beyond tmux, and several terminals around one
// session, over in-memory systems: the exact programs run, the checks that
// come before them, and the reasons given when a target is not the
// session's.
#include <gtest/gtest.h>

#include "sessions/terminals/console_terminal.h"
#include "sessions/terminals/focus.h"
#include "sessions/terminals/kitty_terminal.h"
#include "sessions/terminals/screen_terminal.h"
#include "sessions/terminals/tmux_terminal.h"
#include "sessions/terminals/zellij_terminal.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

using sessions_test::FakeReaderSystem;
using Words = std::vector<std::string>;

// A session whose host (77) runs under a shell (60), under a terminal's
// process (50).
struct Rig {
  testing_support::FakeSystem system;
  FakeReaderSystem reader;
  store::SessionContext context;
  // The starts fall from 500 to 400 to 300 on the way up, so every parent is older than its child.
  // That order matters: a parent that started later is not counted as being above the host. Tests
  // bend this line by renaming process 50, erasing 77 or changing a start.
  Rig() {
    system.AddProcess(77, 60, "node", "500");
    system.AddProcess(60, 50, "bash", "400");
    system.AddProcess(50, 1, "kitty", "300");
    context.machine = "fakebox";
    context.platform = "linux";
    context.bootId = "boot-1";
    // Must match process 77 as added above, the start included, or the host counts as ended.
    context.host = store::HostProcess{77, "node", "500"};
  }
  FocusResult Focus() { return FocusSessionPane(system, reader, context); }
};

// Builds a listing with one OS window and two tabs. Window 3, the one asked for, sits in the
// second tab, and its process fields are the raw JSON text in pids. Window 1 in the first tab is
// flagged focused and active as well, so a search that takes the first such window picks the wrong
// one. The escape in the title and the nested env object are there for the parser to get past.
std::string KittyListing(bool osFocused, bool tabActive, std::string pids) {
  // The std::string around the first choice is needed, because two plain character pointers cannot
  // be joined with +.
  return R"([{"id":1,"is_focused":)" + std::string(osFocused ? "true" : "false") +
         R"(,"tabs":[{"id":1,"is_active_tab":false,"is_focused":false,"windows":[)"
         R"({"id":1,"is_focused":true,"is_active_window":true,"pid":9}]},)"
         R"({"id":2,"is_active_tab":)" +
         (tabActive ? "true" : "false") +
         R"(,"is_focused":true,"windows":[{"id":3,"is_focused":true,"is_active_window":true,)"
         R"("title":"x\u00e9","env":{"A":"B"},)" +
         pids + "}]}]}]";
}

// Being in front takes a focused OS window and an active tab together; one of them false is enough
// to lose it. The process ids are reported either way, since a window behind others can still be
// the session's.
TEST(KittyTerminalTest, FindsTheWindowAndWhetherItIsInFront) {
  const struct {
    const char* name;
    std::string listing;
    bool found, inFront;
    // The window's own process first, then those in its foreground. The value 99999999999 does not
    // fit 32 bits and must be dropped, not cut down to the id of some other process, while the
    // window still counts as found.
    std::vector<std::uint32_t> pids;
  } kCases[] = {
      {"in front",
       KittyListing(true, true, R"("pid":60,"foreground_processes":[{"pid":77}])"),
       true,
       true,
       {60, 77}},
      {"its tab is not the active one",
       KittyListing(true, false, R"("pid":60)"),
       true,
       false,
       {60}},
      {"its OS window is not focused", KittyListing(false, true, R"("pid":60)"), true, false, {60}},
      {"no window 3", R"([{"id":1,"is_focused":true,"tabs":[]}])", false, false, {}},
      {"not JSON", "kitty: not allowed", false, false, {}},
      {"a pid out of range", KittyListing(true, true, R"("pid":99999999999)"), true, true, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const KittyWindow window = FindKittyWindow(c.listing, 3);
    EXPECT_EQ(window.found, c.found);
    EXPECT_EQ(window.inFront, c.inFront);
    EXPECT_EQ(window.pids, c.pids);
  }
}

// The host's line is 77, 60, 50, and a window is the session's when one of its processes is on it.
// Process 5 is not, so the reused window id is listed but not focused.
TEST(KittyTerminalTest, FocusesOnlyAWindowOfTheSessionAtAnOwnUnixSocket) {
  const std::string socket = "/tmp/kitty-1000/s";
  const struct {
    const char* name;
    std::optional<std::string> listenOn;
    std::string windowPids;  // in the listing
    std::string reason;      // empty: focused
    // Two programs are the listing and the focus, one is a listing that did not show the session,
    // and zero is a refusal made from the recorded address alone.
    std::size_t programs;
  } kCases[] = {
      {"the window runs the host's shell", "unix:" + socket, R"("pid":60)", "", 2},
      {"the host runs in its foreground", "unix:" + socket,
       R"("pid":5,"foreground_processes":[{"pid":77}])", "", 2},
      {"a window id reused by another kitty", "unix:" + socket, R"("pid":5)",
       "kitty window 3 does not show the session", 1},
      {"an abstract socket", "unix:@kitty", "",
       "kitty listens on the abstract socket \"unix:@kitty\", whose owner cannot be checked (use "
       "listen_on unix:PATH)",
       0},
      {"a network socket", "tcp:localhost:5000", "",
       "kitty listens on \"tcp:localhost:5000\", not on a unix socket whose owner can be checked",
       0},
      {"no remote control", std::nullopt, "",
       "kitty has no remote control socket for the session (set allow_remote_control and "
       "listen_on unix:PATH in kitty.conf)",
       0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.context.kittyWindowId = "3";
    rig.context.kittyListenOn = c.listenOn;
    // Queued even for the rows that must run nothing; there the count below proves that it was not
    // asked for.
    rig.reader.programResults.push_back({0, KittyListing(true, true, c.windowPids), ""});
    const FocusResult result = rig.Focus();
    EXPECT_EQ(result.focused, c.reason.empty());
    EXPECT_EQ(result.reason, c.reason);
    ASSERT_EQ(rig.reader.programs.size(), c.programs);
    // The checks after this index into the programs, so rows with fewer stop early.
    if (c.programs == 0) continue;
    EXPECT_EQ(rig.reader.programs[0], (Words{"kitty", "@", "--to", "unix:" + socket, "ls"}));
    if (c.programs < 2) continue;
    EXPECT_EQ(rig.reader.programs[1],
              (Words{"kitty", "@", "--to", "unix:" + socket, "focus-window", "--match", "id:3"}));
  }
}

// kitty around tmux: the tmux pane first, then the kitty window that runs
// the tmux client which was switched to it.
TEST(PaneTerminalsTest, InnermostFirstThenTheWindowThatShowsIt) {
  // The two rounds differ in a single number, the process of the kitty window: 52 is the tmux
  // client, 53 is a stranger.
  for (const bool clientInWindow : {true, false}) {
    SCOPED_TRACE(clientInWindow);
    Rig rig;
    rig.context.tmux = "/tmp/tmux-1000/default,1,0";
    rig.context.tmuxPane = "%4";
    rig.context.kittyWindowId = "3";
    rig.context.kittyListenOn = "unix:/tmp/kitty-1000/s";
    // The answers are taken in the order the programs run: the pane's process, the clients, the
    // switch, the kitty listing. The pane shows 60, which is on the host's line, so tmux goes
    // ahead. Client 52 is not on that line at all; kitty can accept its window only because tmux
    // passes the client on as the process to look for next.
    rig.reader.programResults = {
        {0, "60\n", ""},
        {0, "5 52 /dev/pts/9\n", ""},
        {0, "", ""},
        {0, KittyListing(true, true, clientInWindow ? R"("pid":52)" : R"("pid":53)"), ""}};
    const FocusResult result = rig.Focus();
    EXPECT_EQ(result.focused, clientInWindow) << result.reason;
    // By now tmux has already switched its window, yet the focus as a whole fails, because the
    // outer window could not be tied to the session.
    if (!clientInWindow) {
      EXPECT_EQ(result.reason, "kitty window 3 does not show the session");
    }
    std::vector<std::string> programs;
    for (const Words& words : rig.reader.programs) {
      // The subcommand is word 4 for kitty, after "@", "--to" and the address, and word 3 for
      // tmux, after "-S" and the socket.
      programs.push_back(words[0] + " " + words[words[0] == "kitty" ? 4 : 3]);
    }
    Words expected = {"tmux display-message", "tmux list-clients", "tmux select-window",
                      "kitty ls"};
    // The tmux steps are the same in both rounds; a kitty window of a stranger costs just the
    // final focus.
    if (clientInWindow) expected.push_back("kitty focus-window");
    EXPECT_EQ(programs, expected);

    // In front only while both say so: tmux, then kitty with the clients
    // attached to the pane's session.
    rig.reader.programs.clear();
    // A fresh queue for the second question. The first answer says that the pane is active in an
    // active, attached window and runs 60, the second names client 52, and the third is the kitty
    // listing.
    rig.reader.programResults = {
        {0, "1 1 1 60\n", ""},
        {0, "52\n", ""},
        {0, KittyListing(true, true, clientInWindow ? R"("pid":52)" : R"("pid":53)"), ""}};
    EXPECT_EQ(IsSessionPaneShown(rig.system, rig.reader, rig.context), clientInWindow);
    ASSERT_EQ(rig.reader.programs.size(), 3u);
    EXPECT_EQ(rig.reader.programs[1], (Words{"tmux", "-S", "/tmp/tmux-1000/default", "list-clients",
                                             "-t", "%4", "-F", "#{client_pid}"}));
  }
  // A pane that is not the session's stops before any window is raised.
  Rig rig;
  rig.context.tmux = "/tmp/tmux-1000/default,1,0";
  rig.context.tmuxPane = "%4";
  rig.context.kittyWindowId = "3";
  rig.context.kittyListenOn = "unix:/tmp/kitty-1000/s";
  // Process 61 is not on the host's line, so the first answer already ends the attempt: no window
  // is selected and kitty is not run.
  rig.reader.programResults = {{0, "61\n", ""}};
  EXPECT_FALSE(rig.Focus().focused);
  EXPECT_EQ(rig.reader.programs.size(), 1u);
}

// In these rows the target is in order, with window 3 running the shell 60, and the host is what
// is wrong. The reason must then name the host and not claim that the window belongs to another
// session.
TEST(PaneTerminalsTest, AHostThatIsGoneOrCannotBeFollowedFocusesNothing) {
  const struct {
    const char* name;
    std::function<void(Rig&)> change;
    std::string reason;
  } kCases[] = {
      {"the host has ended", [](Rig& r) { r.system.processes.erase(77); },
       "the session's host process has ended"},
      {"the id went to a later process", [](Rig& r) { r.context.host->started = "499"; },
       "the session's host process has ended"},
      {"no host was recorded", [](Rig& r) { r.context.host.reset(); },
       "no host process was recorded for the session"},
      {"parents cannot be told here", [](Rig& r) { r.system.processes[77].parent = 0; },
       "cannot tell here which processes the session's host runs under"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.context.kittyWindowId = "3";
    rig.context.kittyListenOn = "unix:/tmp/kitty-1000/s";
    // Applied after the kitty fields are set and before the focus, so a change can touch the
    // processes as well as the recorded context. A start of "499" against the running "500" means
    // that the id was reused, and a parent of 0 stands for one that cannot be told.
    c.change(rig);
    rig.reader.programResults.push_back({0, KittyListing(true, true, R"("pid":60)"), ""});
    EXPECT_EQ(rig.Focus().reason, c.reason);
    EXPECT_EQ(rig.reader.programs.size(), 1u);  // the listing only
  }
  // A parent that started after its child is not above it: its id was
  // reused, so the line ends there and the kitty window is not the host's.
  Rig rig;
  // The shell now starts at 600, after the host's 500. The line is cut down to 77 alone, and the
  // window's process 60 no longer matches.
  rig.system.processes[60].started = "600";
  rig.context.kittyWindowId = "3";
  rig.context.kittyListenOn = "unix:/tmp/kitty-1000/s";
  rig.reader.programResults.push_back({0, KittyListing(true, true, R"("pid":60)"), ""});
  EXPECT_EQ(rig.Focus().reason, "kitty window 3 does not show the session");
}

// The folder comes from the closing line, without its full stop, and is read even when no socket
// was found. The attached state has to come from the line of the screen asked for: in the second
// row 9.workbench is attached, but 812.work is not.
TEST(ScreenTerminalTest, ReadsItsListing) {
  const struct {
    const char* name;
    std::string text;
    std::string folder;
    bool attached;
  } kCases[] = {
      {"attached",
       "There is a screen on:\n\t812.work\t(01/04/27 20:56:58)\t(Attached)\n"
       "1 Socket in /run/screen/S-dev.\n",
       "/run/screen/S-dev", true},
      {"detached, among others",
       "There are screens on:\n\t9.workbench\t(Attached)\n"
       "\t812.work\t(Detached)\n2 Sockets in /home/d/.screen.\n",
       "/home/d/.screen", false},
      {"none", "No Sockets found in /run/screen/S-dev.\n", "/run/screen/S-dev", false},
      {"no folder named", "screen: command failed\n", "", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const ScreenListing listing = ReadScreenListing(c.text, "812.work");
    EXPECT_EQ(listing.folder, c.folder);
    EXPECT_EQ(listing.attached, c.attached);
  }
}

TEST(ScreenTerminalTest, SelectsTheWindowOfTheScreenTheSessionRunsIn) {
  // The 50 in the name 50.work is a process of the host's line. The rejected 51.work is neither on
  // that line nor in this listing.
  const std::string listing =
      "There is a screen on:\n\t50.work\t(Attached)\n"
      "1 Socket in /run/screen/S-dev.\n";
  const struct {
    const char* name;
    std::string sty;
    // A select that reports success does not prove that the window exists. The current window is
    // therefore asked for afterwards: "2 (node)" confirms window 2, while "0 (bash)" shows that
    // screen stayed elsewhere.
    std::string number;  // what -Q number answers after the select
    std::string reason;
    std::size_t programs;
  } kCases[] = {
      {"selected", "50.work", "2 (node)", "", 3},
      {"the window is gone", "50.work", "0 (bash)", "screen has no window 2 in 50.work any more",
       3},
      {"another screen", "51.work", "", "the screen session 51.work does not run the session", 1},
      {"not a session name", "50.a/../b", "",
       "the recorded screen session \"50.a/../b\" is not one", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.context.screenSession = c.sty;
    rig.context.screenWindow = "2";
    // The listing comes with status 1 and must be read all the same. The other two answers belong
    // to the select and to the number query.
    rig.reader.programResults = {{1, listing, ""}, {0, "", ""}, {0, c.number, ""}};
    const FocusResult result = rig.Focus();
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.focused, c.reason.empty());
    ASSERT_EQ(rig.reader.programs.size(), c.programs);
    if (c.programs == 0) continue;
    EXPECT_EQ(rig.reader.programs[0], (Words{"screen", "-ls", c.sty}));
    if (c.programs < 3) continue;
    // The socket inspected is the folder named by the listing joined with the session name, which
    // is why the listing has to run first.
    EXPECT_EQ(rig.reader.inspectedSockets, (Words{"/run/screen/S-dev/50.work"}));
    EXPECT_EQ(rig.reader.programs[1], (Words{"screen", "-S", "50.work", "-X", "select", "2"}));
    EXPECT_EQ(rig.reader.programs[2], (Words{"screen", "-S", "50.work", "-Q", "number"}));
  }
}

// There are two ways to tie a socket to the session. A name such as gui-sock-50 carries a process
// id that must be on the host's line, whatever that process is called. A plain "sock" carries
// none, so a process on the line has to be named wezterm-mux-server.
TEST(WeztermTerminalTest, ActivatesThePaneAtTheRecordedSocketOnly) {
  const struct {
    const char* name;
    std::string socket;
    std::string hostLineName;  // of process 50
    std::string reason;
  } kCases[] = {
      {"the GUI the session runs in", "/run/user/1000/wezterm/gui-sock-50", "kitty", ""},
      {"another GUI", "/run/user/1000/wezterm/gui-sock-51", "wezterm-gui",
       "the WezTerm pane 7 is not in the WezTerm that the session runs in"},
      {"a multiplexer server", "/run/user/1000/wezterm/sock", "wezterm-mux-server", ""},
      {"not under WezTerm", "/run/user/1000/wezterm/sock", "kitty",
       "the WezTerm pane 7 does not run the session"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // Only the name changes; the ids and starts of the line stay as the Rig made them.
    rig.system.processes[50].name = c.hostLineName;
    rig.context.weztermPane = "7";
    rig.context.weztermSocket = c.socket;
    const FocusResult result = rig.Focus();
    EXPECT_EQ(result.reason, c.reason);
    // A refused pane must not have started any program.
    if (!c.reason.empty()) {
      EXPECT_TRUE(rig.reader.programs.empty());
      continue;
    }
    // The socket is handed over through the environment, hence env as the first word. Comparing
    // the whole list also rules out any further program.
    EXPECT_EQ(rig.reader.programs,
              (std::vector<Words>{{"env", "WEZTERM_UNIX_SOCKET=" + c.socket, "wezterm", "cli",
                                   "--no-auto-start", "activate-pane", "--pane-id", "7"}}));
  }
}

TEST(ZellijTerminalTest, FocusesThePaneOnlyWhereZellijCan) {
  // All three numbers must be there, and they are compared from the left: 1.0.0 passes although
  // its second number is below 44, 0.44.0 falls short in the last one, and 0.44 without a third is
  // not accepted. A newline at the end does no harm.
  const struct {
    const char* version;
    bool can;
  } kVersions[] = {{"zellij 0.44.1\n", true},  {"zellij 0.45.0", true},  {"zellij 1.0.0", true},
                   {"zellij 0.44.0\n", false}, {"zellij 0.43.1", false}, {"zellij", false},
                   {"zellij 0.44", false}};
  for (const auto& v : kVersions) EXPECT_EQ(ZellijCanFocus(v.version), v.can) << v.version;

  for (const bool recent : {true, false}) {
    SCOPED_TRACE(recent);
    Rig rig;
    // Puts a zellij above the host; with the Rig's "kitty" there, the pane would be refused, as
    // the case after the loop shows.
    rig.system.processes[50].name = "zellij";
    // The name has to reach zellij as one unchanged word, spaces and semicolon included, because a
    // program is given as a list of words.
    rig.context.zellijSession = "work; rm -rf /";
    rig.context.zellijPane = "4";
    rig.reader.programResults.push_back({0, recent ? "zellij 0.44.1\n" : "zellij 0.41.2\n", ""});
    const FocusResult result = rig.Focus();
    EXPECT_EQ(result.focused, recent);
    if (!recent) {
      EXPECT_EQ(result.reason,
                "the installed zellij (zellij 0.41.2) cannot focus a pane; zellij 0.44.1 or later "
                "can");
      // The version question itself is the one program that ran.
      EXPECT_EQ(rig.reader.programs.size(), 1u);
      continue;
    }
    EXPECT_EQ(rig.reader.programs, (std::vector<Words>{{"zellij", "--version"},
                                                       {"zellij", "--session", "work; rm -rf /",
                                                        "action", "focus-pane-id", "terminal_4"}}));
  }
  // Process 50 is still called kitty here, so no zellij runs above the host. That is settled
  // before the version is even asked.
  Rig outside;
  outside.context.zellijSession = "work";
  outside.context.zellijPane = "4";
  EXPECT_EQ(outside.Focus().reason, "the zellij pane 4 does not run the session");
  EXPECT_TRUE(outside.reader.programs.empty());
}

// The window counts as the session's when its owner is on the host's line: 60 and 77 are, 4 is
// not. The raise value matters just for those two; the other rows fail before a raise is tried.
TEST(ConsoleTerminalTest, RaisesTheConsoleWindowOfTheHostOnly) {
  const struct {
    const char* name;
    std::uint32_t owner;  // 0: no such window
    platform::WindowRaise raise;
    std::string reason;
  } kCases[] = {
      {"raised", 60, platform::WindowRaise::Raised, ""},
      {"refused, flashed", 77, platform::WindowRaise::Flashed,
       "Windows did not let the console window come forward; it flashes instead"},
      {"another program's window now", 4, platform::WindowRaise::Raised,
       "the session's console window belongs to another program now (process 4)"},
      {"closed", 0, platform::WindowRaise::Raised, "the session's console window is gone"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.system.platformName = "windows";
    rig.context.platform = "windows";
    rig.context.consoleWindow = 0x2A0;
    // With owner 0 no entry is made, which is how the fake presents a window that is gone.
    if (c.owner != 0) rig.reader.windowOwners[0x2A0] = c.owner;
    rig.reader.raise = c.raise;
    const FocusResult result = rig.Focus();
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.focused, c.reason.empty());
    // Kept apart from focused on purpose. In the flashed row the raise was tried, so one window is
    // recorded, although the focus itself is reported as failed.
    const bool owned = c.owner == 60 || c.owner == 77;
    EXPECT_EQ(rig.reader.raisedWindows.size(), owned ? 1u : 0u);
    // The window is in front for every row, so ownership alone decides the answer: a window now
    // owned by process 4 gives false even while it is in the foreground.
    rig.reader.foregroundWindow = 0x2A0;
    EXPECT_EQ(IsSessionPaneShown(rig.system, rig.reader, rig.context), owned);
  }
  // In Windows Terminal, nothing is raised.
  Rig rig;
  rig.system.platformName = "windows";
  rig.context.platform = "windows";
  rig.context.consoleWindow = 0x2A0;
  // This alone changes the outcome. Owner 77 would be accepted in the loop above, but with a
  // Windows Terminal session recorded the window is not raised.
  rig.context.wtSession = "0f1e";
  rig.reader.windowOwners[0x2A0] = 77;
  EXPECT_EQ(rig.Focus().reason,
            "Windows Terminal offers no way to bring one of its tabs forward from outside; switch "
            "to the session's tab yourself");
  EXPECT_TRUE(rig.reader.raisedWindows.empty());
  // Unknown, not false: which tab is in front cannot be told here.
  EXPECT_EQ(IsSessionPaneShown(rig.system, rig.reader, rig.context), std::nullopt);
}

// The watch's alerts ask tmux without waiting; the pane counts as in front
// only while it still runs the session.
TEST(PaneTerminalsTest, TheAlertsQuestionChecksThePanesProcess) {
  const struct {
    const char* name;
    const char* answer;
    // nullopt is for an answer that cannot be read, such as "1 1 1" with the process missing. A
    // readable answer naming the stranger 999 is a plain false.
    std::optional<bool> shown;
  } kCases[] = {
      {"the pane runs the host's shell", "1 1 1 60\n", true},
      {"the pane is behind another", "0 1 1 60\n", false},
      {"the pane runs something else now", "1 1 1 999\n", false},
      {"an answer of another form", "1 1 1\n", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.context.tmux = "/tmp/tmux-1000/default,1,0";
    rig.context.tmuxPane = "%4";
    rig.reader.programResults = {{0, c.answer, ""}};
    const auto deadline = rig.reader.SteadyNow() + std::chrono::seconds(3);
    auto pending = PendingPaneShown::Ask(rig.system, rig.reader, rig.context, deadline);
    // Must be an ASSERT, as the loop below goes through the pointer.
    ASSERT_NE(pending, nullptr);
    // Poll returns at once and tells whether the question is settled, so the test keeps calling
    // it; Answer is read only after that.
    while (!pending->Poll(rig.reader.SteadyNow())) {
    }
    EXPECT_EQ(pending->Answer(), c.shown);
    ASSERT_EQ(rig.reader.programs.size(), 1u);
    // The order of these fields gives the answers above their meaning: in "0 1 1 60" the pane is
    // not the active one, and 60 is its process.
    EXPECT_EQ(rig.reader.programs[0].back(),
              "#{pane_active} #{window_active} #{session_attached} #{pane_pid}");
  }
  // A host that has ended is asked nothing.
  Rig gone;
  gone.context.tmux = "/tmp/tmux-1000/default,1,0";
  gone.context.tmuxPane = "%4";
  // The running process 77 started at "500", so this record stands for an earlier process with the
  // same id. No question is created, and tmux is not run.
  gone.context.host->started = "501";
  EXPECT_EQ(PendingPaneShown::Ask(gone.system, gone.reader, gone.context, gone.reader.SteadyNow()),
            nullptr);
  EXPECT_TRUE(gone.reader.programs.empty());
}

}  // namespace
}  // namespace sessions
