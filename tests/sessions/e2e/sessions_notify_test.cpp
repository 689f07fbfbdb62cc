// Alerts end to end: the reader's --notify against a private session bus
// (dbus-daemon) with a notification service of the tests' own on it, and
// --notify-command, with sessions written by the real hook executable.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "e2e/run_executable.h"
#include "input/json_reader.h"
#include "input/lookup.h"
#include "platform/child_process.h"
#include "support/sessions/e2e_helpers.h"
#include "support/sessions/reader_e2e.h"
#include "support/sessions/ssh_rig.h"
#include "support/temporary_folder.h"

namespace sessions_e2e {
namespace {

namespace fs = std::filesystem;

const std::string kServer = std::string(LANTERNFLY_TESTS_DIR) + "/notification_server.py";
constexpr const char* kPython = "/usr/bin/python3";

bool Succeeds(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Why the real parts cannot run here, or empty when they can.
std::string MissingParts() {
  if (UnderWine()) return "the session bus runs are for the Linux build";
  if (!Succeeds("command -v dbus-daemon")) return "dbus-daemon is not installed (Debian: dbus)";
  if (!Succeeds("command -v gdbus")) return "gdbus is not installed (Debian: libglib2.0-bin)";
  if (!Succeeds(std::string(kPython) + " -c 'import dbus, gi'")) {
    return "the test's notification service needs python3-dbus and python3-gi";
  }
  return {};
}

// Starts a program with exactly `environment`, its input empty and its
// output and error appended to `log`. Each program leads a process group
// of its own, as a job that an interactive shell starts does: where the
// platform cannot walk up from the hook, the group's leader is what the
// context file names as the host.
StartedProgram Start(std::vector<std::string> words, std::vector<std::string> environment,
                     const std::string& log) {
  ProgramStart start;
  start.words = std::move(words);
  start.environment = std::move(environment);
  start.output = log;
  start.errors = log;
  start.append = true;
  start.ownGroup = true;
  return StartedProgram(start);
}

std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// One call that the notification service recorded.
using Call = std::map<std::string, std::string>;

// A private session bus and the notification service on it, which can be
// taken away and brought back at the same address.
class Desktop {
 public:
  explicit Desktop(const std::string& folder)
      : folder_(folder), address_("unix:path=" + folder + "/bus") {
    std::ofstream(folder_ + "/bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>"
        << address_
        << "</listen><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop() { Down(); }

  const std::string& Address() const { return address_; }

  // The bus first, then the service, each waited for; in `mode` "silent"
  // the service takes every call and answers none, in "noactions" it shows
  // no actions on notes.
  void Up(const std::string& mode = "") {
    fs::remove(folder_ + "/bus");
    fs::remove(folder_ + "/ready");
    bus_ = std::make_unique<StartedProgram>(
        Start({"/usr/bin/dbus-daemon", "--config-file=" + folder_ + "/bus.conf", "--nofork"},
              Environment(), folder_ + "/daemon.log"));
    ASSERT_TRUE(Eventually([&] {
      return Succeeds(
          Gdbus("call --session --dest "
                "org.freedesktop.DBus --object-path "
                "/org/freedesktop/DBus --method "
                "org.freedesktop.DBus.GetId"));
    })) << Read(folder_ + "/daemon.log");
    server_ = std::make_unique<StartedProgram>(
        Start({kPython, kServer, folder_ + "/calls", folder_ + "/ready", mode}, Environment(),
              folder_ + "/server.log"));
    ASSERT_TRUE(Eventually([&] { return fs::exists(folder_ + "/ready"); }))
        << Read(folder_ + "/server.log");
  }

  void Down() {
    server_.reset();
    bus_.reset();
  }

  // Every Notify and CloseNotification call so far, in order.
  std::vector<Call> Calls() const {
    std::vector<Call> calls;
    std::istringstream lines(Read(folder_ + "/calls"));
    for (std::string line; std::getline(lines, line);) {
      const auto document = input::Document::Parse(platform::ByteBuffer(line));
      Call call;
      for (const char* name : {"call", "id", "replaces", "app", "summary", "body", "actions"}) {
        if (const auto text = input::LookupText(document, name)) call[name] = *text;
      }
      calls.push_back(std::move(call));
    }
    return calls;
  }

  bool HasCalls(std::size_t count) const {
    return Eventually([&] { return Calls().size() >= count; });
  }

  // Clicks note `id` as a user would, with `action`.
  void Click(const std::string& id, const std::string& action) const {
    ASSERT_TRUE(
        Succeeds(Gdbus("call --session --dest org.freedesktop.Notifications "
                       "--object-path /org/freedesktop/Notifications --method "
                       "org.lanternfly.Test.Click " +
                       id + " " + action)));
  }

  // Dismisses note `id` as a user would: closed, no action invoked.
  void Dismiss(const std::string& id) const {
    ASSERT_TRUE(
        Succeeds(Gdbus("call --session --dest org.freedesktop.Notifications "
                       "--object-path /org/freedesktop/Notifications --method "
                       "org.lanternfly.Test.Dismiss " +
                       id)));
  }

 private:
  std::vector<std::string> Environment() const {
    return {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=" + address_, "HOME=" + folder_};
  }
  std::string Gdbus(const std::string& arguments) const {
    return "DBUS_SESSION_BUS_ADDRESS=" + address_ + " timeout 5 gdbus " + arguments;
  }

  std::string folder_;
  std::string address_;
  std::unique_ptr<StartedProgram> bus_;
  std::unique_ptr<StartedProgram> server_;
};

class SessionsNotify : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = MissingParts();
    if (!missing.empty()) GTEST_SKIP() << missing;
    desktop_ = std::make_unique<Desktop>(home_);
  }
  void TearDown() override {
    reader_.reset();
    desktop_.reset();
  }

  // The reader with `arguments`, on the private bus, with `environment`
  // added; its output and error go to a file of their own.
  void StartReader(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    std::vector<std::string> words = e2e::CommandFor(e2e::TargetUnderTest(), ReaderExecutable());
    words.insert(words.end(), arguments.begin(), arguments.end());
    environment.insert(environment.end(), {"HOME=" + home_, "PATH=/usr/bin:/bin",
                                           "DBUS_SESSION_BUS_ADDRESS=" + desktop_->Address()});
    reader_ = std::make_unique<StartedProgram>(Start(words, environment, home_ + "/reader.log"));
  }

  // One hook event for session `id`, through the real hook executable.
  void Hook(const std::string& id, const std::string& event, const std::string& extra = "") {
    RunHook(home_, R"({"session_id":")" + id + R"(","hook_event_name":")" + event + R"(","cwd":")" +
                       home_ + "/src/" + id + "\"" + extra + "}");
  }
  void Attention(const std::string& id, const std::string& tool) {
    Hook(id, "PermissionRequest", R"(,"tool_name":")" + tool + "\"");
  }
  void Working(const std::string& id) { Hook(id, "UserPromptSubmit"); }

  std::string ReaderLog() const { return Read(home_ + "/reader.log"); }
  std::string Commands() const { return Read(home_ + "/commands"); }
  std::string CommandLine() const {
    return "echo \"$LANTERNFLY_SESSION_ID $LANTERNFLY_PREVIOUS_STATE>$LANTERNFLY_STATE "
           "$LANTERNFLY_DETAIL\" >> " +
           home_ + "/commands";
  }

  const testing_support::TemporaryFolder folder_;
  const std::string& home_ = folder_.Path();
  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<StartedProgram> reader_;
};

TEST_F(SessionsNotify, OneAlertPerEpisodeAfterTheDelayUpdatedThenClosed) {
  desktop_->Up();
  Working("quick");
  Working("slow");
  StartReader({"--notify", "--notify-after", "3s", "--notify-command", CommandLine()});
  // Answered within the delay: no alert. Its delay ends before the other
  // session's, so an alert for it would come first.
  Attention("quick", "Bash");
  Attention("slow", "Bash");
  Working("quick");
  ASSERT_TRUE(desktop_->HasCalls(1)) << ReaderLog();
  std::vector<Call> calls = desktop_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["call"], "Notify");
  EXPECT_EQ(calls[0]["app"], "lanternfly-sessions");
  EXPECT_EQ(calls[0]["replaces"], "0");
  EXPECT_EQ(calls[0]["summary"], "slow needs your attention");
  EXPECT_EQ(calls[0]["body"], "Permission: Bash\n~/src/slow");
  EXPECT_EQ(calls[0]["actions"], "default|Go to session|focus|Go to session");
  const std::string id = calls[0]["id"];
  EXPECT_TRUE(Eventually([&] { return !Commands().empty(); }));

  // A new detail in the same episode replaces the note.
  Attention("slow", "Edit");
  ASSERT_TRUE(desktop_->HasCalls(2)) << ReaderLog();
  calls = desktop_->Calls();
  EXPECT_EQ(calls[1]["call"], "Notify");
  EXPECT_EQ(calls[1]["replaces"], id);
  EXPECT_EQ(calls[1]["id"], id);
  EXPECT_EQ(calls[1]["body"], "Permission: Edit\n~/src/slow");

  // Answered: the note is closed.
  Working("slow");
  ASSERT_TRUE(desktop_->HasCalls(3)) << ReaderLog();
  calls = desktop_->Calls();
  EXPECT_EQ(calls[2]["call"], "CloseNotification");
  EXPECT_EQ(calls[2]["id"], id);
  EXPECT_EQ(calls.size(), 3u);
  // The command ran once, for the one alert, with the session's variables
  // (its state before is "working", or none when the reader's first look
  // came after the hook run).
  const std::string commands = Commands();
  EXPECT_TRUE(commands == "slow working>attention Permission: Bash\n" ||
              commands == "slow >attention Permission: Bash\n")
      << commands;
  EXPECT_EQ(ReaderLog(), "");
}

TEST_F(SessionsNotify, HostileTextReachesTheNoteEscaped) {
  desktop_->Up();
  StartReader({"--notify"});
  Hook(
      "x", "PermissionRequest",
      R"(,"tool_name":"<b>Bash</b> & 'q' \\ \"\u001b[31m\u0007\u202e","cwd":"/w/<i>'a' \"b\" &amp;")");
  ASSERT_TRUE(desktop_->HasCalls(1)) << ReaderLog();
  std::vector<Call> calls = desktop_->Calls();
  EXPECT_EQ(calls[0]["summary"], "<i>'a' \"b\" &amp; needs your attention");
  EXPECT_EQ(calls[0]["body"],
            "Permission: &lt;b&gt;Bash&lt;/b&gt; &amp; 'q' \\ \"\\x1B[31m\\x07\\u202E\n"
            "/w/&lt;i&gt;'a' \"b\" &amp;amp;");
  // Ended, the reader takes its notes back; the close is sent beside the
  // reader's end, so it is waited for.
  reader_.reset();
  ASSERT_TRUE(desktop_->HasCalls(2));
  calls = desktop_->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1]["call"], "CloseNotification");
  EXPECT_EQ(calls[1]["id"], calls[0]["id"]);
}

TEST_F(SessionsNotify, TheBusGoingAwayAndComingBack) {
  // No bus at the start: said once, and the command still runs.
  StartReader({"--notify", "--notify-command", CommandLine()});
  ASSERT_TRUE(Eventually([&] { return !ReaderLog().empty(); }));
  Attention("a", "Bash");
  ASSERT_TRUE(Eventually([&] { return !Commands().empty(); }));
  EXPECT_EQ(Commands(), "a >attention Permission: Bash\n");
  // The bus appears: the note that waits is shown.
  desktop_->Up();
  ASSERT_TRUE(desktop_->HasCalls(1)) << ReaderLog();
  EXPECT_EQ(desktop_->Calls()[0]["summary"], "a needs your attention");

  // The bus goes away: the next alert is said once more and reaches the
  // command; once the bus is back, it is shown.
  desktop_->Down();
  Attention("b", "Edit");
  ASSERT_TRUE(Eventually([&] { return Commands().find("b >attention") != std::string::npos; }));
  desktop_->Up();
  ASSERT_TRUE(desktop_->HasCalls(2)) << ReaderLog();
  EXPECT_EQ(desktop_->Calls()[1]["summary"], "b needs your attention");
  EXPECT_EQ(desktop_->Calls().size(), 2u);

  const std::string log = ReaderLog();
  const std::string said =
      "lanternfly-sessions: --notify: no desktop notification service answers (on the session "
      "bus: ";
  std::size_t count = 0;
  for (auto at = log.find(said); at != std::string::npos; at = log.find(said, at + 1)) ++count;
  EXPECT_EQ(count, 2u) << log;
  EXPECT_NE(log.find("alerts are shown once one does, and --notify-command runs meanwhile\n"),
            std::string::npos)
      << log;
}

TEST_F(SessionsNotify, NotifyCommandAloneNeedsNoBus) {
  StartReader({"--notify-command", CommandLine(), "--notify-on", "done,attention"});
  Working("a");
  Hook("a", "Stop");
  ASSERT_TRUE(Eventually([&] { return !Commands().empty(); })) << ReaderLog();
  Attention("a", "Bash");
  ASSERT_TRUE(Eventually([&] { return Commands().find("attention") != std::string::npos; }));
  const std::string commands = Commands();
  const auto firstEnd = commands.find('\n');
  EXPECT_EQ(commands.rfind("a ", 0), 0u) << commands;
  EXPECT_NE(commands.substr(0, firstEnd).find(">done "), std::string::npos) << commands;
  EXPECT_EQ(commands.substr(firstEnd + 1), "a done>attention Permission: Bash\n");
  EXPECT_EQ(ReaderLog(), "");
}

// The commands' lines so far.
std::size_t LineCount(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(SessionsNotify, AServiceThatNeverAnswersHoldsUpNoCommand) {
  desktop_->Up("silent");
  const char* ids[] = {"s1", "s2", "s3", "s4", "s5", "s6"};
  for (const char* id : ids) Attention(id, "Bash");
  StartReader({"--notify", "--notify-command", CommandLine()});
  // Every command runs although every call to the service hangs (each
  // would take the tool's whole timeout, one after the other).
  ASSERT_TRUE(Eventually([&] { return LineCount(Commands()) == std::size(ids); })) << ReaderLog();
  // And the notes did reach the service.
  EXPECT_TRUE(desktop_->HasCalls(std::size(ids))) << ReaderLog();
}

TEST_F(SessionsNotify, AHugeDetailReachesTheServiceCut) {
  desktop_->Up();
  // A detail far longer than any hook writes, as another program could
  // leave it in the store (well within the size the reader takes).
  Attention("big", "Bash");
  const std::string file = home_ + "/.lanternfly/indicators/sessions/big.json";
  std::string document = Read(file);
  const auto at = document.find("Permission: Bash");
  ASSERT_NE(at, std::string::npos) << document;
  document.replace(at, 16, "Permission: " + std::string(300000, 'x'));
  std::ofstream(file + ".new", std::ios::binary) << document;
  fs::rename(file + ".new", file);
  StartReader({"--notify"});
  ASSERT_TRUE(desktop_->HasCalls(1)) << ReaderLog();
  const Call call = desktop_->Calls()[0];
  EXPECT_EQ(call.at("summary"), "big needs your attention");
  const std::string& body = call.at("body");
  EXPECT_LE(body.size(), 4000u);
  EXPECT_GT(body.size(), 3000u);
  EXPECT_EQ(body.rfind("Permission: xxx", 0), 0u);
  EXPECT_EQ(ReaderLog(), "");
}

// A unix socket that takes connections and never answers, in a folder of
// the test's own that only its user may enter, as a terminal's server
// socket is kept.
class SilentSocket {
 public:
  explicit SilentSocket(const std::string& folder) : path_(folder + "/silent/default") {
    fs::create_directories(folder + "/silent");
    ::chmod((folder + "/silent").c_str(), 0700);
    fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path_.copy(address.sun_path, sizeof address.sun_path - 1);
    // Connections wait in the backlog, taken by the kernel: the clients
    // are connected and get no answer.
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, 64), 0);
  }
  SilentSocket(const SilentSocket&) = delete;
  SilentSocket& operator=(const SilentSocket&) = delete;
  ~SilentSocket() { ::close(fd_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
};

TEST_F(SessionsNotify, ATerminalThatNeverAnswersHoldsUpNoAlert) {
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  SilentSocket socket(home_);
  // Ten sessions whose panes are on that terminal, each waiting.
  constexpr int kSessions = 10;
  for (int i = 0; i < kSessions; ++i) {
    e2e::Invocation run;
    run.environment = {"TMUX=" + socket.Path() + ",1,0", "TMUX_PANE=%" + std::to_string(i)};
    for (const char* event :
         {R"("UserPromptSubmit")", R"("PermissionRequest","tool_name":"Bash")"}) {
      run.input = R"({"session_id":"t)" + std::to_string(i) + R"(","cwd":"/w","hook_event_name":)" +
                  event + "}";
      const e2e::Outcome outcome = e2e::RunExecutable(home_, run);
      ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
    }
  }
  ASSERT_TRUE(fs::exists(home_ + "/.lanternfly/indicators/context/t9.json"));
  StartReader({"--notify-command", CommandLine()});
  // Asked one after the other, the pane questions would take the whole
  // timeout each; asked beside each other, the unanswered ones count as
  // not in front, and the terminal is not asked again for a while.
  ASSERT_TRUE(Eventually([&] { return LineCount(Commands()) == kSessions; })) << ReaderLog();
  EXPECT_EQ(ReaderLog(), "");
}

// A tmux server of the test's own with two windows, a pane in each, and a
// client attached to it from a pane of a second server, as a user's
// terminal would be.
class Tmux {
 public:
  explicit Tmux(const std::string& folder)
      : innerSocket_(folder + "/tmux-inner"), inner_(innerSocket_), outer_(folder + "/tmux-outer") {
    inner_.Window("", 80, 20);
    inner_.Window("");
    SelectWindow(0);
    outer_.Window("env -u TMUX " + inner_.Command() + " attach -t main", 100, 30);
  }

  bool Attached() const {
    return Eventually([&] { return inner_.Show("#{session_attached}") == "1"; });
  }
  // The value of TMUX in the panes, and the pane id of window `window`.
  std::string TmuxVariable() const { return innerSocket_ + "," + inner_.Show("#{pid}") + ",0"; }
  std::string Pane(int window) const {
    return inner_.Show("#{pane_id}", "main:" + std::to_string(window));
  }
  std::string PanePid(const std::string& pane) const { return inner_.Show("#{pane_pid}", pane); }
  std::string ActiveWindow() const { return inner_.Show("#{window_index}"); }
  void SelectWindow(int window) const {
    inner_.Run("select-window -t main:" + std::to_string(window));
  }

 private:
  std::string innerSocket_;
  // Ended in the reverse order: the outer server, whose pane holds the
  // client, before the inner one.
  TmuxServer inner_;
  TmuxServer outer_;
};

TEST_F(SessionsNotify, NoAlertForThePaneInFrontAndAClickGoesToThePane) {
  if (!sessions_e2e::kFollowsParents) GTEST_SKIP() << sessions_e2e::kNoParents;
  if (!HaveTmux()) GTEST_SKIP() << "tmux is not installed";
  if (e2e::TargetUnderTest().Emulated()) {
    GTEST_SKIP() << "under an emulator the host process is the emulator's";
  }
  desktop_->Up();
  Tmux tmux(home_);
  ASSERT_TRUE(tmux.Attached());
  const std::string front = tmux.Pane(0);
  const std::string behind = tmux.Pane(1);
  ASSERT_EQ(front.rfind('%', 0), 0u) << front;
  ASSERT_EQ(behind.rfind('%', 0), 0u) << behind;
  // Each session's hook runs in its pane, as the agent host would run it.
  const auto inPane = [&](const std::string& id, const std::string& pane) {
    e2e::Invocation run;
    run.environment = {"TMUX=" + tmux.TmuxVariable(), "TMUX_PANE=" + pane};
    for (const char* event :
         {R"("UserPromptSubmit")", R"("PermissionRequest","tool_name":"Bash")"}) {
      run.input = R"({"session_id":")" + id + R"(","cwd":")" + home_ + "/src/" + id +
                  R"(","hook_event_name":)" + event + "}";
      const e2e::Outcome outcome = e2e::RunExecutable(home_, run);
      ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
      // The pane's own process stands for the agent that runs there.
      MakeHost(home_ + "/.lanternfly/indicators/context/" + id + ".json", tmux.PanePid(pane));
    }
  };
  StartReader({"--notify"});
  inPane("front", front);
  inPane("behind", behind);
  // The session behind is alerted; the one in front, due first, is not.
  ASSERT_TRUE(desktop_->HasCalls(1)) << ReaderLog();
  EXPECT_EQ(desktop_->Calls()[0]["summary"], "behind needs your attention");
  EXPECT_EQ(desktop_->Calls().size(), 1u);

  // The user looks away: the session still waits, and is alerted.
  tmux.SelectWindow(1);
  ASSERT_TRUE(desktop_->HasCalls(2)) << ReaderLog();
  std::vector<Call> calls = desktop_->Calls();
  EXPECT_EQ(calls[1]["summary"], "front needs your attention");

  // A click on it brings its pane forward.
  desktop_->Click(calls[1]["id"], "default");
  EXPECT_TRUE(Eventually([&] { return tmux.ActiveWindow() == "0"; })) << ReaderLog();
  tmux.SelectWindow(1);
  desktop_->Click(calls[0]["id"], "focus");
  EXPECT_TRUE(Eventually([&] { return tmux.ActiveWindow() == "1"; })) << ReaderLog();
  EXPECT_EQ(ReaderLog(), "");
}

// A stand-in agent host for session `id`: runs the hook through sh -c
// for each event, as hosts do, then stays. Its name is no shell's.
StartedProgram StartAgentHost(const std::string& home, const std::string& id) {
  const std::string folder = home + "/host-" + id;
  fs::create_directories(folder);
  std::string script = "#!/bin/sh\n";
  const std::string events[] = {R"("UserPromptSubmit","prompt":"Fix the )" + id + "\"",
                                R"("PermissionRequest","tool_name":"Bash")"};
  for (std::size_t i = 0; i < std::size(events); ++i) {
    const std::string event = folder + "/event" + std::to_string(i) + ".json";
    std::ofstream(event) << R"({"session_id":")" << id << R"(","cwd":"/w/)" << id
                         << R"(","hook_event_name":)" << events[i] << "}";
    script += "sh -c \"'" LANTERNFLY_EXECUTABLE "' < '" + event + "'\"\n";
  }
  script += "touch '" + folder + "/ready'\nexec sleep 600\n";
  const std::string hostPath = folder + "/agent-host";
  std::ofstream(hostPath) << script;
  ::chmod(hostPath.c_str(), 0700);
  StartedProgram host = Start({hostPath}, {"HOME=" + home, "PATH=/usr/bin:/bin"}, folder + "/log");
  EXPECT_TRUE(Eventually([&] { return fs::exists(folder + "/ready"); })) << Read(folder + "/log");
  return host;
}

TEST_F(SessionsNotify, AHostThatEndsIsAlertedAsGoneWithoutAction) {
  if (e2e::TargetUnderTest().Emulated()) {
    GTEST_SKIP() << "under an emulator the host process is the emulator's";
  }
  desktop_->Up();
  // A session whose host ended before the reader started is no news.
  StartedProgram old = StartAgentHost(home_, "old");
  old.Stop(SIGKILL);
  StartedProgram host = StartAgentHost(home_, "g");
  StartReader({"--notify", "--notify-on", "attention,gone", "--notify-command", CommandLine()});
  // The attention alert tells that the reader has looked.
  ASSERT_TRUE(desktop_->HasCalls(1)) << ReaderLog();
  // No file changes when the host is killed: only its end tells.
  host.Stop(SIGKILL);
  ASSERT_TRUE(desktop_->HasCalls(3)) << ReaderLog();
  std::vector<Call> calls = desktop_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0]["summary"], "Fix the g needs your attention");
  // The attention note's close and the gone note are sent side by side,
  // so either may reach the service first.
  if (calls[1]["call"] != "CloseNotification") std::swap(calls[1], calls[2]);
  EXPECT_EQ(calls[1]["call"], "CloseNotification");
  EXPECT_EQ(calls[2]["summary"], "Fix the g is gone");
  EXPECT_EQ(calls[2]["body"], "Permission: Bash\n/w/g");
  // Nothing to go to: the gone note has no action.
  EXPECT_EQ(calls[0]["actions"], "default|Go to session|focus|Go to session");
  EXPECT_EQ(calls[2]["actions"], "");
  ASSERT_TRUE(Eventually([&] { return Commands().find(">gone") != std::string::npos; }));
  EXPECT_EQ(Commands(), "g >attention Permission: Bash\ng attention>gone Permission: Bash\n");
  EXPECT_EQ(ReaderLog(), "");
}

TEST_F(SessionsNotify, SessionsOfOtherHostsAreAlertedApart) {
  if (e2e::TargetUnderTest().Emulated()) {
    GTEST_SKIP() << "an emulated reader on every ssh host is too slow for the alerts' bounds";
  }
  SshRig rig;
  if (!rig.Missing().empty()) GTEST_SKIP() << rig.Missing();
  rig.AddMachine("boxa");
  ASSERT_TRUE(rig.Start()) << rig.Missing();
  const auto hook = [&](const std::string& home, const std::string& event) {
    e2e::Invocation run;
    run.input = R"({"session_id":"r","cwd":"/r","hook_event_name":)" + event + "}";
    const e2e::Outcome outcome = e2e::RunExecutable(home, run);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
  };
  const std::string attention = R"("PermissionRequest","tool_name":"Bash")";
  // The same session id here and on the host: two sessions, two alerts.
  hook(home_, attention);
  hook(rig.Home("boxa"), attention);
  StartReader({"--notify-command",
               "echo \"$LANTERNFLY_REMOTE|$LANTERNFLY_SESSION_ID|$LANTERNFLY_STATE\" >> " + home_ +
                   "/commands",
               "--host", "boxa"},
              {"LANTERNFLY_SSH=" + rig.SshCommand()});
  const auto lines = [&] {
    std::vector<std::string> seen;
    std::istringstream text(Commands());
    for (std::string line; std::getline(text, line);) seen.push_back(line);
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  using Lines = std::vector<std::string>;
  ASSERT_TRUE(Eventually([&] { return lines().size() >= 2; })) << ReaderLog() << rig.Log();
  EXPECT_EQ(lines(), (Lines{"boxa|r|attention", "|r|attention"}));
  // Answered on the host, then waiting again: a new episode there only.
  // The host's stream may fold quick changes into one, so the pair is
  // repeated until the reader has seen one.
  int round = 0;
  ASSERT_TRUE(Eventually([&] {
    hook(rig.Home("boxa"), ++round % 2 ? R"("UserPromptSubmit")" : attention);
    return lines().size() >= 3;
  })) << ReaderLog();
  const Lines seen = lines();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "|r|attention"), 1) << Commands();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "boxa|r|attention"),
            static_cast<std::ptrdiff_t>(seen.size() - 1))
      << Commands();
}

// Tools such as tmux and gdbus close their error stream as they end, which
// may be seen before the end of their output: that is no timeout.
TEST(ChildProcessPosix, OutputAfterTheErrorStreamClosesIsStillRead) {
  if (UnderWine()) GTEST_SKIP() << "for the Linux build";
  const auto child =
      platform::StartChildProcess({"sh", "-c", "exec 2>&-; sleep 0.3; echo answer"}, false);
  std::string output;
  platform::ChildRead read;
  while ((read = child->Read(output, std::chrono::seconds(10))) == platform::ChildRead::Data) {
  }
  EXPECT_EQ(read, platform::ChildRead::Ended);
  EXPECT_EQ(output, "answer\n");
  EXPECT_EQ(child->Wait(), 0);
}

// The actions of a note whose session waits on a pending request, where the
// service shows actions.
constexpr const char* kAnswerActions =
    "default|Go to session|focus|Go to session|allow-once|Allow once|deny|Deny";
constexpr const char* kFocusActions = "default|Go to session|focus|Go to session";

TEST_F(SessionsNotify, AllowOnceAndDenyAnswerTheRequestOnceAndADismissedNoteAnswersNothing) {
  if (e2e::TargetUnderTest().Emulated()) {
    GTEST_SKIP() << "the stand-in host runs the reader natively";
  }
  desktop_->Up();
  StartReader({"--notify"});
  const std::string decision = home_ + "/decision";
  struct Case {
    const char* session;
    const char* press;  // the action invoked; empty: the note is dismissed
    std::string decided;
  };
  const Case cases[] = {
      {"s-allow", "allow-once", kAllowDocument},
      {"s-deny", "deny", kDenyDocument},
      {"s-dismissed", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.session);
    fs::remove(decision);
    const std::size_t before = desktop_->Calls().size();
    const std::string event = R"({"hook_event_name":"PermissionRequest","session_id":")" +
                              std::string(c.session) +
                              R"(","tool_name":"Bash","tool_input":{"command":"make clean"}})";
    // The dismissed note's request waits briefly: its wait ends unanswered.
    StartedProgram host = PermissionHost(home_, 20000, *c.press ? "15s" : "2s", decision, event);
    const std::string request = PendingRequestId(home_);
    ASSERT_FALSE(request.empty());
    // The indicator hook's run for the same event: the session waits.
    RunHook(home_, event);
    std::string id;
    ASSERT_TRUE(Eventually([&] {
      std::vector<Call> calls = desktop_->Calls();
      for (std::size_t i = before; i < calls.size(); ++i) {
        if (calls[i]["actions"] == kAnswerActions) id = calls[i]["id"];
      }
      return !id.empty();
    })) << ReaderLog();
    if (*c.press) {
      desktop_->Click(id, c.press);
    } else {
      desktop_->Dismiss(id);
    }
    EXPECT_TRUE(Eventually([&] { return host.Ended(); }));
    EXPECT_EQ(Read(decision), c.decided);
    EXPECT_FALSE(fs::exists(home_ + "/.lanternfly/indicators/requests/" + request + ".answer"));
  }
  EXPECT_EQ(ReaderLog(), "");
}

TEST_F(SessionsNotify, AServiceWithoutActionsShowsNoAnswers) {
  if (e2e::TargetUnderTest().Emulated()) {
    GTEST_SKIP() << "the stand-in host runs the reader natively";
  }
  desktop_->Up("noactions");
  StartedProgram host = PermissionHost(home_, 20000, "15s", home_ + "/decision");
  ASSERT_FALSE(PendingRequestId(home_).empty());
  RunHook(home_, kPermissionEvent);
  StartReader({"--notify"});
  ASSERT_TRUE(desktop_->HasCalls(1)) << ReaderLog();
  // A new detail replaces the note, long after the service was asked what
  // it shows: still no answers on it.
  RunHook(home_,
          R"({"hook_event_name":"PermissionRequest","session_id":"s-1","tool_name":"Edit"})");
  ASSERT_TRUE(desktop_->HasCalls(2)) << ReaderLog();
  for (Call& call : desktop_->Calls()) EXPECT_EQ(call["actions"], kFocusActions);
  EXPECT_EQ(ReaderLog(), "");
}

}  // namespace
}  // namespace sessions_e2e
