// Focus in real terminals, end to end: a stand-in agent host runs the hook
// in a tmux pane, a GNU screen window or a kitty window (under Xvfb), and
// --focus must bring exactly that target forward, or refuse one that no
// longer runs the session. WezTerm and zellij are not packaged here: their
// command lines are checked against stand-in programs that record them.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "e2e/run_executable.h"
#include "sessions/terminals/kitty_terminal.h"
#include "support/sessions/e2e_helpers.h"
#include "support/sessions/reader_e2e.h"
#include "support/temporary_folder.h"

namespace sessions_e2e {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text, mode_t mode = 0600) {
  std::ofstream(path, std::ios::binary) << text;
  ::chmod(path.c_str(), mode);
}

bool Have(const std::string& program) {
  return std::system(("command -v " + program + " >/dev/null 2>&1").c_str()) == 0;
}

struct Home {
  const testing_support::TemporaryFolder temporary;
  const std::string& path = temporary.Path();
  std::string ContextFile(const std::string& id) const {
    return path + "/.lanternfly/indicators/context/" + id + ".json";
  }
  // A stand-in agent host: runs the hook for one prompt of session `id`,
  // with the environment of wherever it was started, then stays. Its name
  // is no shell's.
  std::string Host(const std::string& id) const {
    const std::string event = path + "/" + id + ".event";
    Write(event, R"({"session_id":")" + id +
                     R"(","hook_event_name":"UserPromptSubmit","cwd":"/w","prompt":"x"})");
    const std::string host = path + "/" + id + "-agent-host";
    Write(host,
          "#!/bin/sh\nexport HOME=" + ShellQuoted(path) + "\nsh -c " +
              ShellQuoted(ShellQuoted(LANTERNFLY_EXECUTABLE) + " < " + ShellQuoted(event)) +
              "\ntouch " + ShellQuoted(path + "/" + id + ".ready") + "\nexec sleep 600\n",
          0700);
    return host;
  }
  bool Ready(const std::string& id) const { return fs::exists(path + "/" + id + ".ready"); }
  // --focus ID with PATH `bin` first: the exit status and what was said.
  std::pair<int, std::string> Focus(const std::string& id, const std::string& bin = "") const {
    const std::string out = path + "/focus.out";
    const int status = std::system(("env -i HOME=" + ShellQuoted(path) + " PATH=" +
                                    (bin.empty() ? "" : ShellQuoted(bin) + ":") + "/usr/bin:/bin " +
                                    ReaderCommand() + " --focus " + id + " >" + out + " 2>&1")
                                       .c_str());
    return {WEXITSTATUS(status), e2e::ReadAll(out)};
  }
};

bool Skip() { return UnderWine() || e2e::TargetUnderTest().Emulated(); }

TEST(SessionsTerminals, TmuxRefusesAPaneThatRunsSomethingElseNow) {
  if (!sessions_e2e::kFollowsParents) GTEST_SKIP() << sessions_e2e::kNoParents;
  if (Skip()) GTEST_SKIP() << "runs the Linux executables in tmux panes directly";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Home home;
  TmuxServer tmux;
  const std::string other = tmux.Window("");
  // The host leaves the pane's session, so that it outlives the pane's
  // program; the pane runs a sleep above it.
  const std::string pane =
      tmux.Window("setsid " + ShellQuoted(home.Host("agent")) + " & exec sleep 600");
  ASSERT_TRUE(Eventually([&] { return home.Ready("agent"); })) << tmux.Screen(pane);
  tmux.Run("select-window -t " + ShellQuoted(other));
  EXPECT_EQ(home.Focus("agent"), std::make_pair(0, std::string()));
  EXPECT_EQ(tmux.ActivePane(), pane);

  // The pane is given another program; the host still runs.
  tmux.Run("respawn-pane -k -t " + ShellQuoted(pane) + " 'exec sleep 601'");
  ASSERT_TRUE(Eventually([&] { return tmux.Show("#{pane_current_command}", pane) == "sleep"; }));
  tmux.Run("select-window -t " + ShellQuoted(other));
  const auto [status, said] = home.Focus("agent");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(said.rfind("lanternfly-sessions: --focus: session agent: the tmux pane " + pane +
                           " runs something else now (its process ",
                       0),
            0u)
      << said;
  EXPECT_EQ(tmux.ActivePane(), other);
}

TEST(SessionsTerminals, ScreenSelectsTheSessionsWindow) {
  if (!sessions_e2e::kFollowsParents) GTEST_SKIP() << sessions_e2e::kNoParents;
  if (Skip()) GTEST_SKIP() << "runs the Linux executables directly";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  if (!Have("screen")) GTEST_SKIP() << "GNU screen is not installed";
  Home home;
  const std::string name = "lf-" + std::to_string(::getpid());
  TmuxServer tmux;
  // screen in a tmux pane, which is its display; the host in its window 0.
  tmux.Window("exec screen -S " + name + " " + ShellQuoted(home.Host("scr")));
  ASSERT_TRUE(Eventually([&] { return home.Ready("scr"); })) << tmux.Screen();
  const auto screen = [&](const std::string& words) {
    return ShellOutput("screen -S " + name + " " + words + " 2>&1");
  };
  screen("-X screen -t other sleep 600");
  ASSERT_TRUE(Eventually([&] { return screen("-Q number").rfind("1", 0) == 0; }));
  EXPECT_EQ(home.Focus("scr"), std::make_pair(0, std::string()));
  EXPECT_EQ(screen("-Q number").substr(0, 1), "0");

  // A context naming this screen for a host that does not run in it.
  screen("-X select 1");
  StartedProgram outsider({{"/bin/sleep", "600"}});
  MakeHost(home.ContextFile("scr"), std::to_string(outsider.Pid()));
  const auto [status, said] = home.Focus("scr");
  EXPECT_EQ(status, 1);
  // Refused by the tmux pane around it or by screen itself, whichever is
  // asked first: nothing tells which of the two is inside here.
  EXPECT_TRUE(said.find("does not run the session") != std::string::npos ||
              said.find("runs something else now") != std::string::npos)
      << said;
  EXPECT_EQ(screen("-Q number").substr(0, 1), "1");
  screen("-X quit");
}

TEST(SessionsTerminals, KittyBringsTheSessionsWindowForward) {
  if (!sessions_e2e::kFollowsParents) GTEST_SKIP() << sessions_e2e::kNoParents;
  if (Skip()) GTEST_SKIP() << "runs the Linux executables directly";
  if (!Have("kitty") || !Have("Xvfb")) GTEST_SKIP() << "kitty or Xvfb is not installed";
  Home home;
  // Xvfb picks its display and writes it once it accepts clients.
  const std::string display = home.path + "/display";
  StartedProgram xvfb(
      {{"/bin/sh", "-c", "exec Xvfb -displayfd 3 -screen 0 1280x800x24 3>" + ShellQuoted(display)},
       {"PATH=/usr/bin:/bin"},
       home.path + "/xvfb.log",
       home.path + "/xvfb.log",
       false,
       -1,
       "",
       true});
  ASSERT_TRUE(Eventually([&] { return !e2e::ReadAll(display).empty(); })) << "Xvfb did not start";
  std::string number = e2e::ReadAll(display);
  while (!number.empty() && number.back() == '\n') number.pop_back();
  const std::string folder = home.path + "/kitty";
  ::mkdir(folder.c_str(), 0700);
  const std::string socket = folder + "/control";
  StartedProgram kitty(
      {{"/usr/bin/kitty", "-o", "allow_remote_control=socket-only", "--listen-on", "unix:" + socket,
        home.Host("kit")},
       {"PATH=/usr/bin:/bin", "HOME=" + home.path, "DISPLAY=:" + number, "LIBGL_ALWAYS_SOFTWARE=1"},
       home.path + "/kitty.log",
       home.path + "/kitty.log",
       false,
       -1,
       "",
       true});
  if (!Eventually([&] { return home.Ready("kit"); })) {
    GTEST_SKIP() << "kitty could not start here: " << e2e::ReadAll(home.path + "/kitty.log");
  }
  const std::string to = "kitty @ --to unix:" + ShellQuoted(socket) + " ";
  const auto window = [&] { return sessions::FindKittyWindow(ShellOutput(to + "ls"), 1); };
  ShellOutput(to + "launch --type=tab sleep 600");
  ASSERT_TRUE(Eventually([&] { return !window().inFront; }));
  EXPECT_EQ(home.Focus("kit"), std::make_pair(0, std::string()));
  EXPECT_TRUE(window().inFront);

  // The same window id for a host that does not run in it.
  ShellOutput(to + "launch --type=tab sleep 600");
  ASSERT_TRUE(Eventually([&] { return !window().inFront; }));
  StartedProgram outsider({{"/bin/sleep", "600"}});
  MakeHost(home.ContextFile("kit"), std::to_string(outsider.Pid()));
  const auto [status, said] = home.Focus("kit");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(said,
            "lanternfly-sessions: --focus: session kit: kitty window 1 does not show the "
            "session\n");
  EXPECT_FALSE(window().inFront);
  // kitty and Xvfb end by their process groups, SIGTERM first.
  ::kill(-kitty.Pid(), SIGTERM);
  kitty.Stop();
  ::kill(-xvfb.Pid(), SIGTERM);
  xvfb.Stop();
}

// A socket of the test's own at `path`, as a terminal's server has.
int ListenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, sizeof address.sun_path - 1);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << path;
  return fd;
}

TEST(SessionsTerminals, WeztermAndZellijAreRunWithTheExactCommandLines) {
  if (!sessions_e2e::kFollowsParents) GTEST_SKIP() << sessions_e2e::kNoParents;
  if (Skip()) GTEST_SKIP() << "runs the Linux executables directly";
  Home home;
  const std::string bin = home.path + "/bin";
  fs::create_directories(bin);
  const std::string log = home.path + "/runs";
  // Stand-ins: each run's arguments, one a line, and WezTerm's socket.
  const std::string record =
      "#!/bin/sh\n{ printf '%s|' \"$(basename \"$0\")\" \"$@\"; "
      "printf 'WEZTERM_UNIX_SOCKET=%s\\n' \"$WEZTERM_UNIX_SOCKET\"; } >>" +
      ShellQuoted(log) + "\n";
  Write(bin + "/wezterm", record, 0700);
  Write(bin + "/zellij",
        record + "[ \"$1\" = --version ] && cat " + ShellQuoted(home.path + "/zellij-version") +
            "\nexit 0\n",
        0700);

  // WezTerm: the hook in the GUI whose socket names this test's process,
  // which runs the host.
  const std::string folder = home.path + "/wezterm";
  ::mkdir(folder.c_str(), 0700);
  const std::string socket = folder + "/gui-sock-" + std::to_string(::getpid());
  const int listening = ListenAt(socket);
  StartedProgram host({{"/bin/sleep", "600"}});
  e2e::Invocation run;
  run.input = R"({"session_id":"wez","hook_event_name":"UserPromptSubmit","prompt":"x"})";
  run.environment = {"WEZTERM_PANE=7", "WEZTERM_UNIX_SOCKET=" + socket};
  ASSERT_EQ(e2e::RunExecutable(home.path, run).exitCode, 0);
  MakeHost(home.ContextFile("wez"), std::to_string(host.Pid()));
  EXPECT_EQ(home.Focus("wez", bin), std::make_pair(0, std::string()));
  EXPECT_EQ(
      e2e::ReadAll(log),
      "wezterm|cli|--no-auto-start|activate-pane|--pane-id|7|WEZTERM_UNIX_SOCKET=" + socket + "\n");
  ::close(listening);

  // zellij: the host runs under a process named zellij, the session's
  // server; a name with shell words stays one argument.
  fs::remove(log);
  const std::string server = home.path + "/server/zellij";
  fs::create_directories(home.path + "/server");
  fs::copy_file("/bin/sleep", server);
  StartedProgram zellijHost({{server, "600"}});
  run.input = R"({"session_id":"zel","hook_event_name":"UserPromptSubmit","prompt":"x"})";
  run.environment = {"ZELLIJ_SESSION_NAME=work $(id)", "ZELLIJ_PANE_ID=4"};
  ASSERT_EQ(e2e::RunExecutable(home.path, run).exitCode, 0);
  MakeHost(home.ContextFile("zel"), std::to_string(zellijHost.Pid()));
  Write(home.path + "/zellij-version", "zellij 0.44.1\n");
  EXPECT_EQ(home.Focus("zel", bin), std::make_pair(0, std::string()));
  EXPECT_EQ(e2e::ReadAll(log),
            "zellij|--version|WEZTERM_UNIX_SOCKET=\n"
            "zellij|--session|work $(id)|action|focus-pane-id|terminal_4|WEZTERM_UNIX_SOCKET=\n");
  // An older zellij is asked its version only.
  fs::remove(log);
  Write(home.path + "/zellij-version", "zellij 0.40.1\n");
  EXPECT_EQ(home.Focus("zel", bin),
            std::make_pair(1, std::string("lanternfly-sessions: --focus: session zel: the "
                                          "installed zellij (zellij 0.40.1) cannot focus a pane; "
                                          "zellij 0.44.1 or later can\n")));
  EXPECT_EQ(e2e::ReadAll(log), "zellij|--version|WEZTERM_UNIX_SOCKET=\n");
}

}  // namespace
}  // namespace sessions_e2e
