// Live and gone sessions and focusing, end to end: stand-in agent hosts in
// the windows of a tmux server of the test's own, each running the hook
// through `sh -c` as hosts do and then staying; killed with SIGKILL, they
// must show as gone everywhere, and --focus and the live view's keys must
// bring their panes forward.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_executable.h"
#include "store/context_file.h"
#include "support/sessions/e2e_helpers.h"
#include "support/sessions/reader_e2e.h"
#include "support/temporary_folder.h"

namespace sessions_e2e {
namespace {

namespace fs = std::filesystem;

void Write(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

struct Store {
  std::string Context(const std::string& id) const {
    return e2e::ReadAll(home + "/.lanternfly/indicators/context/" + id + ".json");
  }
  // The reader's output for these arguments, with its exit status.
  std::pair<int, std::string> Read(const std::string& arguments) const {
    const std::string out = home + "/out";
    // A reader built for another processor runs under the build's emulator.
    const int status = std::system(("env -i HOME=" + home + " PATH=/usr/bin:/bin " +
                                    ReaderCommand() + " " + arguments + " >" + out + " 2>&1")
                                       .c_str());
    return {WEXITSTATUS(status), e2e::ReadAll(out)};
  }

  // A stand-in host: runs the hook through sh -c for each event, as agent
  // hosts do, says so, then stays. Its name is no shell's.
  std::string Host(const std::string& id, const std::vector<std::string>& events) const {
    const std::string folder = home + "/" + id;
    fs::create_directories(folder);
    std::string script = "#!/bin/sh\n";
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::string event = folder + "/event" + std::to_string(i) + ".json";
      Write(event, events[i]);
      script += "sh -c " +
                ShellQuoted(ShellQuoted(LANTERNFLY_EXECUTABLE) + " < " + ShellQuoted(event)) + "\n";
    }
    script += "touch " + ShellQuoted(folder + "/ready") + "\nexec sleep 600\n";
    const std::string host = folder + "/agent-host";
    Write(host, script);
    ::chmod(host.c_str(), 0700);
    // The pane's shell passes tmux's own TMUX and TMUX_PANE on.
    return "exec env -i HOME=" + home +
           " PATH=/usr/bin:/bin TMUX=\"$TMUX\" TMUX_PANE=\"$TMUX_PANE\" " + host;
  }
  bool Ready(const std::string& id) const { return fs::exists(home + "/" + id + "/ready"); }

  const testing_support::TemporaryFolder temporary;
  const std::string& home = temporary.Path();
};

std::string Event(const std::string& id, const std::string& name, const std::string& rest = "") {
  return R"({"session_id":")" + id + R"(","hook_event_name":")" + name + R"(","cwd":"/w/)" + id +
         "\"" + rest + "}";
}

bool Skip() { return UnderWine() || e2e::TargetUnderTest().Emulated(); }

TEST(SessionsLiveness, KilledHostIsGoneEverywhereAndFocusFollowsPanes) {
  if (Skip()) GTEST_SKIP() << "runs the Linux executables in tmux panes directly";
#if defined(LANTERNFLY_E2E_PORTABLE)
  GTEST_SKIP() << "the plain POSIX build's end of a host is not seen reliably here under load "
                  "(its host is the hook's process group leader, looked for by kill(pid, 0))";
#endif
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Store store;
  TmuxServer tmux;
  const std::string paneA = tmux.Window(store.Host(
      "alpha",
      {Event("alpha", "SessionStart", R"(,"source":"startup")"),
       Event("alpha", "UserPromptSubmit", R"(,"prompt":"Rename the \u001b[31mhandlers")")}));
  ASSERT_TRUE(Eventually([&] { return store.Ready("alpha"); })) << tmux.Screen(paneA);
  const std::string paneB = tmux.Window(
      store.Host("beta", {Event("beta", "UserPromptSubmit", R"(,"prompt":"Add paging")"),
                          Event("beta", "PermissionRequest", R"(,"tool_name":"Bash")")}));
  ASSERT_TRUE(Eventually([&] { return store.Ready("beta"); })) << tmux.Screen(paneB);
  const store::SessionContext alpha = store::ReadContext(store.Context("alpha"));
  ASSERT_TRUE(alpha.host.has_value());
#if defined(LANTERNFLY_E2E_PORTABLE)
  // Found as the leader of the pane's process group, without a name.
  EXPECT_EQ(alpha.host->name, "");
#else
  EXPECT_EQ(alpha.host->name, "agent-host");
#endif
  EXPECT_EQ(alpha.tmuxPane, paneA);
  EXPECT_EQ(alpha.title, "Rename the \x1b[31mhandlers");

  // Both alive; the session files stay the seven-member documents.
  auto [status, json] = store.Read("--json");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(json.find("\"alive\": false"), std::string::npos) << json;
  EXPECT_NE(json.find("\"tmuxPane\": \"" + paneB + "\""), std::string::npos) << json;
  EXPECT_EQ(e2e::ReadAll(store.home + "/.lanternfly/indicators/sessions/alpha.json").find("tmux"),
            std::string::npos);

  // --focus by id and by "attention" (beta waits for a permission).
  EXPECT_EQ(store.Read("--focus alpha"), std::make_pair(0, std::string()));
  EXPECT_EQ(tmux.ActivePane(), paneA);
  EXPECT_EQ(store.Read("--focus attention").first, 0);
  EXPECT_EQ(tmux.ActivePane(), paneB);

  // A watch printing JSON lines and running a command for each change.
  const std::string lines = store.home + "/lines";
  const std::string seen = store.home + "/seen";
  const std::string command =
      "printf '%s|%s|%s|%s\\n' \"$LANTERNFLY_SESSION_ID\" "
      "\"$LANTERNFLY_STATE\" \"$LANTERNFLY_TITLE\" \"$LANTERNFLY_HOST\" >> " +
      seen;
  // The watch ends with the test, also when an assertion ends it early.
  ProgramStart start;
  start.words = {LANTERNFLY_SESSIONS_EXECUTABLE, "--watch", "--json", "--on-change", command};
  start.environment = {"HOME=" + store.home, "PATH=/usr/bin:/bin"};
  start.output = lines;
  const StartedProgram watch(start);
  // The watch has read the store once it watches: a session that appears
  // shows that.
  int probe = 0;
  ASSERT_TRUE(Eventually([&] {
    e2e::Invocation run;
    run.input = Event("probe" + std::to_string(++probe), "Stop");
    e2e::RunExecutable(store.home, run);
    return e2e::ReadAll(lines).find("\"probe") != std::string::npos;
  }));

  // No file changes when a host is killed: only its end tells.
  ASSERT_EQ(::kill(static_cast<pid_t>(alpha.host->pid), SIGKILL), 0);
  ASSERT_TRUE(Eventually([&] {
    return e2e::ReadAll(lines).find(
               R"("sessionId":"alpha","file":"alpha.json","previousState":"working","state":"gone")") !=
           std::string::npos;
  })) << e2e::ReadAll(lines)
      << store.Read("--json").second;
  EXPECT_NE(e2e::ReadAll(lines).find(R"("alive":false,"title":"Rename the \u001b[31mhandlers")"),
            std::string::npos)
      << e2e::ReadAll(lines);
  char machine[256] = {};
  ::gethostname(machine, sizeof machine - 1);
  ASSERT_TRUE(Eventually([&] {
    return e2e::ReadAll(seen).find("alpha|gone|Rename the \x1b[31mhandlers|" +
                                   std::string(machine) + "\n") != std::string::npos;
  })) << e2e::ReadAll(seen);

  std::tie(status, json) = store.Read("--json");
  EXPECT_NE(json.find("\"alive\": false"), std::string::npos) << json;
  // "state" stays what the file says.
  EXPECT_EQ(json.find("\"state\": \"gone\""), std::string::npos) << json;
  const auto [listed, listing] = store.Read("--color never");
  EXPECT_NE(listing.find("gone  "), std::string::npos) << listing;
  // The title's escape reaches the terminal as visible text only.
  EXPECT_NE(listing.find("Rename the \\x1B[31mhandlers"), std::string::npos) << listing;
  EXPECT_EQ(listing.find('\x1b'), std::string::npos) << listing;
  EXPECT_NE(store.Read("--summary").second.find("1 attention, "), std::string::npos);
  EXPECT_NE(store.Read("--summary").second.find(", 1 gone\n"), std::string::npos)
      << store.Read("--summary").second;
  const auto [focusStatus, focusError] = store.Read("--focus alpha");
  EXPECT_EQ(focusStatus, 1);
  EXPECT_EQ(focusError,
            "lanternfly-sessions: --focus: session alpha is gone (its host process has ended)\n");

  // --prune takes the gone session and its context file at once.
  const auto [pruned, removed] = store.Read("--prune");
  EXPECT_EQ(pruned, 0) << removed;
  EXPECT_NE(removed.find("sessions/alpha.json\n"), std::string::npos) << removed;
  EXPECT_NE(removed.find("context/alpha.json\n"), std::string::npos) << removed;
  EXPECT_TRUE(fs::exists(store.home + "/.lanternfly/indicators/sessions/beta.json"));
}

TEST(SessionsLiveness, WatchKeysFocusTheSelectedSession) {
  if (!sessions_e2e::kFollowsParents) GTEST_SKIP() << sessions_e2e::kNoParents;
  if (Skip()) GTEST_SKIP() << "runs the Linux executables in tmux panes directly";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  Store store;
  TmuxServer tmux;
  const std::string paneA =
      tmux.Window(store.Host("alpha", {Event("alpha", "UserPromptSubmit", R"(,"prompt":"one")")}));
  ASSERT_TRUE(Eventually([&] { return store.Ready("alpha"); }));
  const std::string paneB =
      tmux.Window(store.Host("beta", {Event("beta", "UserPromptSubmit", R"(,"prompt":"two")")}));
  ASSERT_TRUE(Eventually([&] { return store.Ready("beta"); }));
  // A session started outside tmux: focusing it says why it cannot.
  e2e::Invocation outside;
  outside.input = Event("plain", "Stop");
  e2e::RunExecutable(store.home, outside);

  const std::string view =
      tmux.Window("exec env -i HOME=" + store.home + " TERM=xterm-256color PATH=/usr/bin:/bin " +
                  LANTERNFLY_SESSIONS_EXECUTABLE + " --watch");
  ASSERT_TRUE(Eventually([&] {
    return tmux.Screen(view).find("Enter focus") != std::string::npos;
  })) << tmux.Screen(view);
  // Most recent first among the working sessions: beta, then alpha.
  tmux.Run("send-keys -t " + view + " Down Enter");
  ASSERT_TRUE(Eventually([&] { return tmux.ActivePane() == paneA; })) << tmux.ActivePane();
  tmux.Run("select-window -t " + view);
  tmux.Run("send-keys -t " + view + " k Enter");
  ASSERT_TRUE(Eventually([&] { return tmux.ActivePane() == paneB; })) << tmux.ActivePane();
  tmux.Run("select-window -t " + view);
  // j twice: past alpha to the done session without a pane.
  tmux.Run("send-keys -t " + view + " j j Enter");
  EXPECT_TRUE(Eventually([&] {
    return tmux.Screen(view).find(
               "cannot focus: session plain has no terminal pane (no context file)") !=
           std::string::npos;
  })) << tmux.Screen(view);
  EXPECT_EQ(tmux.ActivePane(), view);
  tmux.Run("send-keys -t " + view + " a");
  EXPECT_TRUE(Eventually([&] {
    return tmux.Screen(view).find("no live session needs attention") != std::string::npos;
  })) << tmux.Screen(view);
  tmux.Run("send-keys -t " + view + " q");
}

TEST(SessionsLiveness, AProcessIdTakenByAnotherProcessIsNoHost) {
  if (UnderWine()) GTEST_SKIP() << "reads this machine's processes as Linux sees them";
  Store store;
  e2e::Invocation run;
  run.input = Event("s", "UserPromptSubmit", R"(,"prompt":"x")");
  ASSERT_EQ(e2e::RunExecutable(store.home, run).exitCode, 0);
  // The recorded host was this test (the hook's parent) or, without
  // process names, its process group's leader; give its id a
  // start it never had, as when the id has gone to a later process.
  const std::string path = store.home + "/.lanternfly/indicators/context/s.json";
  std::string context = e2e::ReadAll(path);
#if defined(LANTERNFLY_E2E_PORTABLE)
  const pid_t host = ::getpgrp();
  if (::kill(host, 0) != 0) GTEST_SKIP() << "this test's process group has no leader any more";
#else
  const pid_t host = ::getpid();
#endif
  ASSERT_NE(context.find("\"hostPid\": " + std::to_string(host)), std::string::npos) << context;
  EXPECT_NE(store.Read("--json").second.find("\"alive\": true"), std::string::npos);
  const auto started = context.find("\"hostStarted\": \"");
  if (started == std::string::npos) GTEST_SKIP() << "this build records no start times";
  context.insert(started + 16, "9");
  Write(path, context);
  EXPECT_NE(store.Read("--json").second.find("\"alive\": false"), std::string::npos)
      << store.Read("--json").second;
}

TEST(SessionsLiveness, HostileTmuxValuesRunNothing) {
  if (Skip()) GTEST_SKIP() << "runs the Linux executables directly";
  Store store;
  const std::string marker = store.home + "/ran";
  const struct {
    std::string id, tmuxVariable, pane, reason;
  } kCases[] = {
      {"p1", "/tmp/x,1,0", "%1;touch " + marker + "\x1b[2J", "is not a pane id"},
      {"p2", "$(touch " + marker + "),1,0", "%1", "names no socket"},
      {"p3", "-S/tmp/x,1,0", "%1", "names no socket"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.id);
    e2e::Invocation run;
    run.input = Event(c.id, "UserPromptSubmit", R"(,"prompt":"x")");
    run.environment = {"TMUX=" + c.tmuxVariable, "TMUX_PANE=" + c.pane};
    ASSERT_EQ(e2e::RunExecutable(store.home, run).exitCode, 0);
    const auto [status, error] = store.Read("--focus " + c.id);
    EXPECT_EQ(status, 1);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
  }
  EXPECT_FALSE(fs::exists(marker));
}

// A tmux server at a socket in a private folder of the test's, and the
// reader run with a tmux first on its PATH that notes every run before it
// becomes the real one, so that a test can tell whether any tmux client
// was started at all.
class SocketRig {
 public:
  SocketRig() : folder_(store_.home + "/tmux"), server_((MakeFolder(folder_), Socket())) {
    pane_ = server_.Window("");
    const std::string bin = store_.home + "/bin";
    fs::create_directories(bin);
    Write(bin + "/tmux", "#!/bin/sh\necho \"$*\" >>" + ShellQuoted(Runs()) + "\nexec " +
                             ShellQuoted(ShellOutput("command -v tmux")) + " \"$@\"\n");
    ::chmod((bin + "/tmux").c_str(), 0755);
  }
  std::string Socket() const { return folder_ + "/default"; }
  const std::string& Home() const { return store_.home; }
  // Records session `id` in this server's pane, with TMUX naming `socket`.
  void Record(const std::string& id, const std::string& socket) const {
    e2e::Invocation run;
    run.input = Event(id, "UserPromptSubmit", R"(,"prompt":"x")");
    run.environment = {"TMUX=" + socket + "," + server_.Show("#{pid}") + ",0",
                       "TMUX_PANE=" + pane_};
    ASSERT_EQ(e2e::RunExecutable(store_.home, run).exitCode, 0);
    MakeHost(store_.home + "/.lanternfly/indicators/context/" + id + ".json",
             server_.Show("#{pane_pid}", pane_));
  }
  // --focus ID: the exit status, what the reader said, and the tmux runs.
  struct Focused {
    int status;
    std::string said, runs;
  };
  Focused Focus(const std::string& id) const {
    fs::remove(Runs());
    const std::string out = store_.home + "/out";
    const int status =
        std::system(("env -i HOME=" + store_.home + " PATH=" + store_.home + "/bin:/usr/bin:/bin " +
                     ReaderCommand() + " --focus " + id + " >" + out + " 2>&1")
                        .c_str());
    return {WEXITSTATUS(status), e2e::ReadAll(out),
            fs::exists(Runs()) ? e2e::ReadAll(Runs()) : std::string()};
  }

 private:
  static void MakeFolder(const std::string& path) { ::mkdir(path.c_str(), 0700); }
  std::string Runs() const { return store_.home + "/tmux-runs"; }

  Store store_;
  std::string folder_;
  TmuxServer server_;
  std::string pane_;
};

TEST(SessionsLiveness, ALinkToASocketIsNeverConnectedTo) {
  if (!sessions_e2e::kFollowsParents) GTEST_SKIP() << sessions_e2e::kNoParents;
  if (Skip()) GTEST_SKIP() << "runs the Linux executables directly";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  const SocketRig rig;
  const std::string link = rig.Home() + "/link";
  fs::create_symlink(rig.Socket(), link);
  rig.Record("own", rig.Socket());
  rig.Record("linked", link);
  // The server's own socket is used: the stand-in tmux sees both runs.
  const auto own = rig.Focus("own");
  EXPECT_EQ(own.status, 0) << own.said;
  EXPECT_NE(own.runs.find("list-clients"), std::string::npos) << own.runs;
  const auto linked = rig.Focus("linked");
  EXPECT_EQ(linked.status, 1);
  EXPECT_EQ(linked.said, "lanternfly-sessions: --focus: session linked: the tmux socket \"" + link +
                             "\" is a link\n");
  EXPECT_EQ(linked.runs, "");
}

TEST(SessionsLiveness, ASocketOfAnotherUserIsNeverConnectedTo) {
  if (Skip()) GTEST_SKIP() << "runs the Linux executables directly";
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "giving a socket to another user needs root";
  const SocketRig rig;
  rig.Record("foreign", rig.Socket());
  constexpr uid_t kOther = 4321;
  const std::string folder = fs::path(rig.Socket()).parent_path().string();
  ASSERT_EQ(::lchown(rig.Socket().c_str(), kOther, kOther), 0);
  ASSERT_EQ(::lchown(folder.c_str(), kOther, kOther), 0);
  const auto socket = rig.Focus("foreign");
  EXPECT_EQ(socket.status, 1);
  EXPECT_EQ(socket.said, "lanternfly-sessions: --focus: session foreign: the tmux socket \"" +
                             rig.Socket() + "\" belongs to another user (user id 4321)\n");
  EXPECT_EQ(socket.runs, "");
  // The socket given back, its folder still another user's.
  ASSERT_EQ(::lchown(rig.Socket().c_str(), 0, 0), 0);
  const auto inFolder = rig.Focus("foreign");
  EXPECT_EQ(inFolder.status, 1);
  EXPECT_EQ(inFolder.said,
            "lanternfly-sessions: --focus: session foreign: the folder of the tmux "
            "socket \"" +
                rig.Socket() + "\" belongs to another user (user id 4321)\n");
  EXPECT_EQ(inFolder.runs, "");
  ASSERT_EQ(::lchown(folder.c_str(), 0, 0), 0);
}

TEST(SessionsLiveness, WindowsHostKilledIsGoneByItsCreationTime) {
  if (!UnderWine()) GTEST_SKIP() << "drives the Windows executables under wine";
  const char* fakeHost = std::getenv("LANTERNFLY_E2E_FAKE_HOST");
  ASSERT_NE(fakeHost, nullptr) << "LANTERNFLY_E2E_FAKE_HOST must name fake_host.exe";
  const e2e::Target& target = e2e::TargetUnderTest();
  Store store;
  // A profile of its own below the prefix, for the host, its hook run and
  // the reader alike.
  const e2e::WineProfile profile(target, store.home, true);
  const std::string storeFolder = e2e::WindowsPath(store.home + "/.lanternfly/indicators");
  const std::string event = store.home + "/event.json";
  Write(event, Event("win", "UserPromptSubmit", R"(,"prompt":"Port the console code")"));
  // The host says "ready" through a pipe once its hook has run; both ends
  // close in the host, which gets the writing end as its output.
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  ProgramStart start;
  start.words = e2e::CommandFor(target, fakeHost);
  start.words.push_back(e2e::WindowsPath(target.executable));
  start.words.push_back(e2e::WindowsPath(event));
  start.environment = e2e::BaseEnvironment(target, profile.User());
  start.outputDescriptor = ready[1];
  StartedProgram host(start);
  ::close(ready[1]);
  char said[16] = {};
  ASSERT_GT(::read(ready[0], said, sizeof said - 1), 0) << "the host did not start the hook";
  ::close(ready[0]);
  ASSERT_EQ(std::string(said).substr(0, 5), "ready");

  const auto json = [&] {
    e2e::Invocation run;
    run.executable = ReaderExecutable();
    run.arguments = {"--json", "--store", storeFolder};
    return e2e::RunExecutable(store.home, run).standardOutput;
  };
  const std::string before = json();
  EXPECT_NE(before.find("\"alive\": true"), std::string::npos) << before;
  EXPECT_NE(before.find("\"title\": \"Port the console code\""), std::string::npos) << before;
  e2e::Invocation focus;
  focus.executable = ReaderExecutable();
  focus.arguments = {"--focus", "win", "--store", storeFolder};
  const e2e::Outcome focused = e2e::RunExecutable(store.home, focus);
  EXPECT_EQ(focused.exitCode, 1);
  // The hook ran without a console window of its own (wine's programs
  // started by a test have none), and so there is nothing to bring forward.
  EXPECT_NE(focused.standardError.find("--focus: session win: the session has no console window"),
            std::string::npos)
      << focused.standardError;

  host.Stop(SIGKILL);
  EXPECT_TRUE(Eventually([&] { return json().find("\"alive\": false") != std::string::npos; }))
      << json();
}

}  // namespace
}  // namespace sessions_e2e
