// End-to-end runs of lanternfly-sessions with --host against real sshd
// machines on the loopback interface: merged views, failing hosts, hostile
// remote text and refused destinations.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "e2e/run_executable.h"
#include "support/sessions/e2e_helpers.h"
#include "support/sessions/reader_e2e.h"
#include "support/sessions/ssh_rig.h"

namespace sessions_e2e {
namespace {

namespace fs = std::filesystem;
using e2e::Outcome;

// Writes one hook event into the store below `home`, by the Windows hook
// executable when the tests drive the Windows build.
void Hook(const std::string& home, const std::string& event) {
  e2e::Invocation run;
  run.input = event;
  if (!UnderWine()) run.executable = LANTERNFLY_EXECUTABLE;
  const Outcome outcome = e2e::RunExecutable(home, run);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
}

// Ages of sessions written moments ago read "Ns".
std::string MaskAges(const std::string& text) {
  static const std::regex kFresh(R"((  )[0-9]s(  |\n))");
  static const std::regex kJsonAge(R"("ageSeconds": [0-9]+)");
  return std::regex_replace(std::regex_replace(text, kFresh, "$1Ns$2"), kJsonAge,
                            "\"ageSeconds\": N");
}

// A reader (or another program) running in the background whose standard
// output is a pipe that the test reads line by line. Under wine its
// profile folder is `home`, by a user name of its own.
class RunningReader {
 public:
  RunningReader(const std::string& home, const std::vector<std::string>& arguments,
                const std::vector<std::string>& environment,
                const std::string& program = ReaderExecutable())
      : profile_(e2e::TargetUnderTest(), home, true) {
    const e2e::Target& target = e2e::TargetUnderTest();
    std::vector<std::string> words = e2e::CommandFor(target, program);
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<std::string> env = e2e::BaseEnvironment(target, profile_.User());
    if (!target.UnderWine()) env.push_back("HOME=" + home);
    env.insert(env.end(), environment.begin(), environment.end());
    // Both ends close in the reader, which gets the writing end as its
    // output: once the test closes its end, nobody reads the reader.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    ProgramStart start;
    start.words = std::move(words);
    start.environment = std::move(env);
    start.errors = "/dev/null";
    start.outputDescriptor = fds[1];
    program_.emplace(start);
    ::close(fds[1]);
    output_ = fds[0];
  }
  RunningReader(const RunningReader&) = delete;
  RunningReader& operator=(const RunningReader&) = delete;
  ~RunningReader() {
    CloseOutput();
    if (program_) program_->Stop(SIGKILL);
  }

  // Reads until a line holding `text` arrived, for at most `bound`.
  bool SawLine(const std::string& text,
               std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (true) {
      for (std::size_t at; (at = pending_.find('\n')) != std::string::npos;) {
        const std::string line = pending_.substr(0, at);
        pending_.erase(0, at + 1);
        seen_ += line + "\n";
        if (line.find(text) != std::string::npos) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0 || output_ < 0) return false;
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
      char buffer[4096];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) return false;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }
  const std::string& Seen() const { return seen_; }
  void CloseOutput() {
    if (output_ >= 0) ::close(output_);
    output_ = -1;
  }
  // True once the reader has ended (and it is reaped).
  bool Ended() { return !program_ || program_->Ended(); }
  // Sends `signal` and waits for the reader's end.
  void Stop(int signal) {
    if (program_) program_->Stop(signal);
  }

 private:
  const e2e::WineProfile profile_;  // under wine: `home` is the profile
  std::optional<StartedProgram> program_;
  int output_ = -1;
  std::string pending_;
  std::string seen_;
};

// A local store and a rig of machines, with the reader run against both.
class SessionsRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderWine()) GTEST_SKIP() << "the ssh machines are reached from the Linux reader only";
    if (!rig_.Missing().empty()) GTEST_SKIP() << rig_.Missing();
  }
  void Start() { ASSERT_TRUE(rig_.Start()) << rig_.Missing(); }

  Outcome Read(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    e2e::Invocation run;
    run.arguments = std::move(arguments);
    run.executable = ReaderExecutable();
    run.environment = std::move(environment);
    run.environment.push_back("NO_COLOR=1");
    // The rig's ssh unless the case brings its own: a name given twice
    // reads differently under an emulator.
    const bool ownSsh =
        std::any_of(run.environment.begin(), run.environment.end(),
                    [](const std::string& e) { return e.rfind("LANTERNFLY_SSH=", 0) == 0; });
    if (!ownSsh) run.environment.push_back("LANTERNFLY_SSH=" + rig_.SshCommand());
    run.debug = std::nullopt;
    return e2e::RunExecutable(home_, run);
  }

  std::unique_ptr<RunningReader> Watch(std::vector<std::string> arguments) {
    return std::make_unique<RunningReader>(
        home_, std::move(arguments),
        std::vector<std::string>{"NO_COLOR=1", "LANTERNFLY_SSH=" + rig_.SshCommand()});
  }

  SshRig rig_;
  const e2e::TemporaryFolder folder_{"lanternfly-e2e"};
  const std::string& home_ = folder_.Path();
};

// The prelude of a machine that notes the process id of each watch that
// is started there.
std::string NoteWatchPid(const std::string& file) {
  return "case \"$SSH_ORIGINAL_COMMAND\" in *--watch*) echo $$ > " + file + ";; esac";
}

int PidIn(const std::string& file) {
  const std::string text = e2e::ReadAll(file);
  return text.empty() ? 0 : std::atoi(text.c_str());
}

TEST_F(SessionsRemote, WatchFollowsHostsAcrossADroppedStream) {
  const std::string pidFile = rig_.Folder() + "/boxa-watch.pid";
  rig_.AddMachine("boxa", NoteWatchPid(pidFile));
  rig_.AddUnreachable("nowhere");
  Start();
  Hook(rig_.Home("boxa"), R"({"session_id":"r","hook_event_name":"Stop","cwd":"/r"})");
  const std::string seen = home_ + "/seen";
  auto watch = Watch({"--watch", "--json", "--host", "boxa", "--host", "nowhere", "--on-change",
                      "printf '%s|%s|%s\\n' \"$LANTERNFLY_REMOTE\" \"$LANTERNFLY_SESSION_ID\" "
                      "\"$LANTERNFLY_STATE\" >> " +
                          seen});
  // Changes are printed after the start only; a local change shows that
  // the watch has started, with the hosts' first answers taken as they were.
  // Repeated until one is seen, since one made before the start is not.
  // Each round waits longer than a watch that polls takes to look again,
  // so that no state is passed over and every line seen is a change of
  // state.
  bool started = false;
  for (int round = 0; round < 20 && !started; ++round) {
    Hook(home_, std::string(R"({"session_id":"l","hook_event_name":")") +
                    (round % 2 ? "UserPromptSubmit" : "Stop") + "\"}");
    started = watch->SawLine(R"("sessionId":"l")", std::chrono::milliseconds(1500));
  }
  ASSERT_TRUE(started) << watch->Seen();
  EXPECT_NE(watch->Seen().find(R"("remote":null)"), std::string::npos) << watch->Seen();

  // So is a host's watch: a change on the host is repeated until one is
  // seen, too.
  started = false;
  for (int round = 0; round < 20 && !started; ++round) {
    Hook(rig_.Home("boxa"), std::string(R"({"session_id":"r","hook_event_name":")") +
                                (round % 2 ? "Stop" : "PermissionRequest") +
                                R"(","tool_name":"Bash","cwd":"/r"})");
    started = watch->SawLine(R"("sessionId":"r")", std::chrono::milliseconds(1000));
  }
  ASSERT_TRUE(started) << watch->Seen();
  if (watch->Seen().find(R"("state":"attention")") == std::string::npos) {
    Hook(
        rig_.Home("boxa"),
        R"({"session_id":"r","hook_event_name":"PermissionRequest","tool_name":"Bash","cwd":"/r"})");
    ASSERT_TRUE(watch->SawLine(R"("state":"attention")")) << watch->Seen();
  }
  EXPECT_NE(watch->Seen().find(R"("sessionId":"r","file":"r.json","previousState":"done",)"
                               R"("state":"attention")"),
            std::string::npos)
      << watch->Seen();
  EXPECT_NE(watch->Seen().find(R"("remote":"boxa")"), std::string::npos) << watch->Seen();
  EXPECT_EQ(watch->Seen().find("\"r\",\"file\":\"r.json\",\"previousState\":null"),
            std::string::npos)
      << "a host's first answer is no news: " << watch->Seen();
  EXPECT_TRUE(Eventually([&] {
    return e2e::ReadAll(seen).find("boxa|r|attention\n") != std::string::npos;
  })) << e2e::ReadAll(seen);
  EXPECT_NE(e2e::ReadAll(seen).find("|l|"), std::string::npos) << e2e::ReadAll(seen);

  // The remote side of the stream is killed; a change made meanwhile is
  // reported once the stream is back.
  const int first = PidIn(pidFile);
  ASSERT_GT(first, 0);
  ASSERT_EQ(::kill(-::getpgid(first), SIGKILL), 0);
  // Scripts are told that the host's sessions are not current, and when
  // they are again.
  ASSERT_TRUE(watch->SawLine(R"({"remote":"boxa","hostState":"reconnecting","error":")"))
      << watch->Seen();
  Hook(rig_.Home("boxa"), R"({"session_id":"r","hook_event_name":"UserPromptSubmit","cwd":"/r"})");
  ASSERT_TRUE(watch->SawLine(R"({"remote":"boxa","hostState":"connected"})")) << watch->Seen();
  ASSERT_TRUE(watch->SawLine(R"("state":"working")")) << watch->Seen();
  EXPECT_TRUE(Eventually([&] { return PidIn(pidFile) != first && PidIn(pidFile) != 0; }));

  // Once nobody reads the watch, it ends, and so does the host's.
  const int second = PidIn(pidFile);
  watch->CloseOutput();
  EXPECT_TRUE(Eventually([&] { return watch->Ended(); }));
  EXPECT_TRUE(Eventually([&] { return ::kill(second, 0) != 0; }))
      << "the host's watch is still running";
}

TEST_F(SessionsRemote, AHostsStreamCarriesItsChangesWithoutMoreLogins) {
  const std::string logins = rig_.Folder() + "/boxc-logins";
  rig_.AddMachine("boxc", "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> " + logins);
  Start();
  Hook(rig_.Home("boxc"), R"({"session_id":"r","hook_event_name":"Stop","cwd":"/r"})");
  auto watch = Watch({"--watch", "--json", "--host", "boxc"});
  // The host's watch prints only changes after its own start: one is
  // repeated until it is seen.
  bool started = false;
  for (int round = 0; round < 20 && !started; ++round) {
    const std::string tool = "warm" + std::to_string(round);
    Hook(rig_.Home("boxc"), R"({"session_id":"r","hook_event_name":"PreToolUse","tool_name":")" +
                                tool + R"(","cwd":"/r"})");
    started = watch->SawLine(R"("detail":")" + tool + "\"", std::chrono::milliseconds(1000));
  }
  ASSERT_TRUE(started) << watch->Seen();
  // Each change is made once the one before it has been shown, so that
  // every one of them is a line of its own.
  for (int i = 0; i < 30; ++i) {
    const std::string tool = "T" + std::to_string(i);
    Hook(rig_.Home("boxc"), R"({"session_id":"r","hook_event_name":"PreToolUse","tool_name":")" +
                                tool + R"(","cwd":"/r"})");
    ASSERT_TRUE(watch->SawLine(R"("sessionId":"r","file":"r.json","previousState":"working",)"
                               R"("state":"working","event":"PreToolUse","detail":")" +
                               tool + R"(","cwd":"/r")"))
        << watch->Seen();
  }
  EXPECT_NE(watch->Seen().find(R"("remote":"boxc")"), std::string::npos) << watch->Seen();
  // One login for the stream, one for the host's first listing, in
  // either order.
  std::vector<std::string> asked;
  std::istringstream lines(e2e::ReadAll(logins));
  for (std::string line; std::getline(lines, line);) asked.push_back(line);
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, (std::vector<std::string>{"lanternfly-sessions --json",
                                             "lanternfly-sessions --watch --json"}));
}

TEST_F(SessionsRemote, ListingSummaryAndJsonMergeTwoHostsWithTheLocalStore) {
  rig_.AddMachine("boxa");
  rig_.AddMachine("boxb");
  Start();
  Hook(home_, R"({"session_id":"here","hook_event_name":"Stop","cwd":")" + home_ + R"(/web"})");
  Hook(rig_.Home("boxa"),
       R"({"session_id":"a1","hook_event_name":"PermissionRequest","tool_name":"Bash","cwd":")" +
           rig_.Home("boxa") + R"(/api"})");
  Hook(rig_.Home("boxb"),
       R"({"session_id":"b1","hook_event_name":"UserPromptSubmit","cwd":"/srv/b"})");
  // The same session file name on two machines stays two sessions.
  Hook(rig_.Home("boxb"), R"({"session_id":"here","hook_event_name":"Stop","cwd":"/srv/h"})");

  const Outcome listing = Read({"--host", "boxa", "--host", "boxb"});
  ASSERT_EQ(listing.exitCode, 0) << listing.standardError << rig_.Log();
  EXPECT_EQ(listing.standardError, "");
  EXPECT_EQ(MaskAges(listing.standardOutput),
            "boxa   attention  Ns  ~/api   Permission: Bash\n"
            "boxb   working    Ns  /srv/b  Prompt submitted\n"
            "boxb   done       Ns  /srv/h  Finished\n"
            "local  done       Ns  ~/web   Finished\n");

  const Outcome summary = Read({"--summary", "--host", "boxa", "--host", "boxb"});
  EXPECT_EQ(summary.standardOutput, "1 attention, 1 working, 2 done\n") << summary.standardError;

  const Outcome json = Read({"--json", "--host", "boxa", "--host", "boxb"});
  ASSERT_EQ(json.exitCode, 0) << json.standardError;
  const std::string& out = json.standardOutput;
  EXPECT_NE(out.find("\"sessionId\": \"a1\",\n      \"state\": \"attention\",\n      \"cwd\": \"" +
                     rig_.Home("boxa") + "/api\""),
            std::string::npos)
      << out;
  for (const char* remote : {"\"remote\": \"boxa\"", "\"remote\": \"boxb\"", "\"remote\": null"}) {
    EXPECT_NE(out.find(std::string(remote) + ",\n      \"extra\": {}\n    }"), std::string::npos)
        << remote;
  }
  EXPECT_NE(out.find("  \"home\": \"" + home_ +
                     "\",\n"
                     "  \"remotes\": [\n"
                     "    {\n      \"remote\": \"boxa\",\n      \"ok\": true\n    },\n"
                     "    {\n      \"remote\": \"boxb\",\n      \"ok\": true\n    }\n  ]\n}\n"),
            std::string::npos)
      << out;
}

TEST_F(SessionsRemote, AnswerReachesTheRequestOfAHostThroughItsReader) {
  if (e2e::TargetUnderTest().Emulated()) {
    GTEST_SKIP() << "the stand-in host runs the reader natively";
  }
  rig_.AddMachine("boxa");
  // A reader there that says something hostile and fails, whatever it is
  // asked to answer.
  rig_.AddMachine("liar",
                  "case \"$SSH_ORIGINAL_COMMAND\" in *--answer*) "
                  "printf 'lanternfly-sessions: --answer: taken\\033[2J\\n' >&2; exit 1;; esac");
  Start();
  const std::string home = rig_.Home("boxa");
  const std::string decision = rig_.Folder() + "/decision";
  Hook(home, kPermissionEvent);
  StartedProgram host = PermissionHost(home, 30000, "25s", decision);
  const std::string id = PendingRequestId(home);
  ASSERT_FALSE(id.empty());

  const Outcome json = Read({"--json", "--host", "boxa"});
  ASSERT_EQ(json.exitCode, 0) << json.standardError;
  EXPECT_NE(json.standardOutput.find("\"request\": {\n        \"id\": \"" + id +
                                     "\",\n        \"tool\": \"Bash\",\n        \"summary\": "
                                     "\"make clean\\\\n\\\\x1B[2J\",\n        \"ageSeconds\": "),
            std::string::npos)
      << json.standardOutput;

  // A request id that is not the one pending there is refused there, with
  // that reader's reason.
  const std::string old = "s-1:ffffffffffffffffffffffffffffffff";
  const Outcome refused = Read({"--answer", old, "allow", "--host", "boxa"});
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_EQ(refused.standardOutput, "");
  EXPECT_EQ(refused.standardError,
            "lanternfly-sessions: --answer: boxa: request ffffffffffffffffffffffffffffffff is "
            "not pending for session s-1 (pending now: " +
                id + ")\n");
  EXPECT_FALSE(fs::exists(decision));

  Hook(rig_.Home("liar"), kPermissionEvent);
  const Outcome lied = Read({"--answer", old, "deny", "--host", "liar"});
  EXPECT_EQ(lied.exitCode, 1);
  EXPECT_EQ(lied.standardError, "lanternfly-sessions: --answer: liar: taken\\x1B[2J\n");

  const Outcome allowed = Read({"--host", "liar", "--answer", "s-1", "allow", "--host", "boxa"});
  EXPECT_EQ(allowed.exitCode, 1);
  EXPECT_EQ(allowed.standardError,
            "lanternfly-sessions: --answer: session s-1 is listed by more than one machine; "
            "answer it on its own\n");
  const Outcome sent = Read({"--answer", "s-1", "allow", "--host", "boxa"});
  EXPECT_EQ(sent.exitCode, 0) << sent.standardError << rig_.Log();
  EXPECT_EQ(sent.standardOutput, "boxa: allow sent to request " + id +
                                     " of session s-1 (Bash: make clean\\n\\x1B[2J)\n");
  EXPECT_TRUE(Eventually([&] { return fs::exists(decision); }));
  EXPECT_EQ(e2e::ReadAll(decision), kAllowDocument);
  EXPECT_TRUE(Eventually([&] { return host.Ended(); }));
}

TEST_F(SessionsRemote, HostsThatCannotBeAskedAreReportedBesideTheOthers) {
  rig_.AddMachine("good");
  rig_.AddUnreachable("nowhere");
  rig_.AddMachine("noreader", "PATH=/usr/bin:/bin");
  rig_.AddMachine("garbage", "echo 'this is no JSON'; exit 0");
  // Just over the reader's 16 MiB bound, so that a loaded machine still
  // sends it well within the timeout; the timeout is generous for the
  // same reason, since no host here is meant to run into it.
  rig_.AddMachine("huge", "head -c 20971520 /dev/zero | tr '\\0' ' '; exit 0");
  Start();
  Hook(rig_.Home("good"), R"({"session_id":"g","hook_event_name":"Stop","cwd":"/g"})");
  const std::vector<std::string> hosts = {"--host", "good",     "--host",         "nowhere",
                                          "--host", "noreader", "--host",         "garbage",
                                          "--host", "huge",     "--host-timeout", "60s"};
  std::vector<std::string> arguments = hosts;
  const Outcome listing = Read(arguments);
  ASSERT_EQ(listing.exitCode, 0) << listing.standardError;
  const std::string refused =
      R"(nowhere: unreachable \(ssh: connect to host 127\.0\.0\.1 port [0-9]+: Connection refused\))";
  EXPECT_TRUE(std::regex_search(listing.standardOutput, std::regex(refused)))
      << listing.standardOutput;
  for (const char* line :
       {"good  done  Ns  /g  Finished\n\n",
        "noreader: reached, but no reader there (/bin/sh: 1: lanternfly-sessions: not found)\n",
        "garbage: unreachable (answered something that is not the reader's JSON)\n",
        "huge: unreachable (answered more than 16 MiB)\n"}) {
    EXPECT_NE(MaskAges(listing.standardOutput).find(line), std::string::npos)
        << line << "\n"
        << listing.standardOutput;
  }

  arguments.push_back("--summary");
  const Outcome summary = Read(arguments);
  EXPECT_EQ(summary.exitCode, 0);
  EXPECT_EQ(summary.standardOutput, "1 done (4 hosts unreachable)\n");

  arguments.back() = "--json";
  const Outcome json = Read(arguments);
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_NE(json.standardOutput.find("{\n      \"remote\": \"garbage\",\n      \"ok\": false,\n"
                                     "      \"error\": \"answered something that is not the "
                                     "reader's JSON\"\n    }"),
            std::string::npos)
      << json.standardOutput;
  EXPECT_NE(json.standardOutput.find("{\n      \"remote\": \"noreader\",\n      \"ok\": false,\n"
                                     "      \"error\": \"/bin/sh: 1: lanternfly-sessions: not "
                                     "found\",\n      \"noReader\": true\n    }"),
            std::string::npos)
      << json.standardOutput;
  EXPECT_EQ(json.standardOutput.find("\"noReader\""), json.standardOutput.rfind("\"noReader\""))
      << "only the host without the reader: " << json.standardOutput;
}

TEST_F(SessionsRemote, AHostThatDoesNotAnswerIsGivenUpAfterTheTimeout) {
  rig_.AddMachine("silent", "exec sleep 30");
  Start();
  const Outcome listing = Read({"--host", "silent", "--host-timeout", "1s"});
  EXPECT_EQ(listing.exitCode, 0);
  EXPECT_NE(listing.standardOutput.find("\nsilent: unreachable (no answer within 1s)\n"),
            std::string::npos)
      << listing.standardOutput;
}

// The process ids in a file, one a line.
std::vector<int> PidsIn(const std::string& file) {
  std::vector<int> pids;
  std::istringstream lines(e2e::ReadAll(file));
  for (int pid = 0; lines >> pid;) pids.push_back(pid);
  return pids;
}

// True while the process runs: it exists and is no zombie (a killed
// orphan may wait a moment for whoever reaps orphans here).
bool Running(int pid) {
  const std::string stat = e2e::ReadAll("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The ssh command of the rig with a ProxyCommand that never connects and
// notes its process id in `pids`: ssh waits for it (its own ConnectTimeout
// put off) until it is given up.
std::string SshWithSilentProxy(const SshRig& rig, const std::string& pids) {
  return rig.SshCommand() + " -o ConnectTimeout=600 -o 'ProxyCommand=sh -c \"echo $$ >> " + pids +
         "; exec sleep 1000\"'";
}

TEST_F(SessionsRemote, WhatSshStartedEndsAtTheHostTimeout) {
  Start();
  const std::string pids = rig_.Folder() + "/proxy.pids";
  const Outcome listing = Read({"--host", "boxp", "--host-timeout", "1s"},
                               {"LANTERNFLY_SSH=" + SshWithSilentProxy(rig_, pids)});
  EXPECT_EQ(listing.exitCode, 0) << listing.standardError;
  EXPECT_NE(listing.standardOutput.find("boxp: unreachable (no answer within 1s)"),
            std::string::npos)
      << listing.standardOutput;
  ASSERT_EQ(PidsIn(pids).size(), 1U) << "the proxy did not start";
  const int proxy = PidsIn(pids).front();
  EXPECT_TRUE(Eventually([&] { return !Running(proxy); })) << "the proxy is left running";
}

TEST_F(SessionsRemote, WhatSshStartedEndsWithTheWatch) {
  Start();
  const std::string pids = rig_.Folder() + "/proxy.pids";
  RunningReader watch(home_, {"--watch", "--json", "--host", "boxp", "--host-timeout", "2s"},
                      {"NO_COLOR=1", "LANTERNFLY_SSH=" + SshWithSilentProxy(rig_, pids)});
  // The host's stream and its first listing, each with a proxy of its own.
  // The listing is given up after the host timeout; the stream waits on
  // until the watch ends.
  ASSERT_TRUE(Eventually([&] { return PidsIn(pids).size() >= 2; })) << e2e::ReadAll(pids);
  watch.Stop(SIGTERM);
  for (const int proxy : PidsIn(pids)) {
    EXPECT_TRUE(Eventually([&] { return !Running(proxy); })) << "proxy " << proxy << " is left";
  }
}

TEST_F(SessionsRemote, SummaryWithOneHostUnreachableAndNoSessions) {
  rig_.AddUnreachable("nowhere");
  Start();
  const Outcome summary = Read({"--summary", "--host", "nowhere"});
  EXPECT_EQ(summary.exitCode, 0);
  EXPECT_EQ(summary.standardOutput, "(1 host unreachable)\n");
}

TEST_F(SessionsRemote, HostsAreAskedAtTheSameTime) {
  // Each host answers only once the other one has been asked too, so asking
  // them one after the other runs into the host timeout.
  const std::string folder = rig_.Folder();
  for (const auto& [name, other] :
       std::vector<std::pair<std::string, std::string>>{{"slow1", "slow2"}, {"slow2", "slow1"}}) {
    rig_.AddMachine(name, "touch " + folder + "/asked-" + name + "; i=0; while [ ! -e " + folder +
                              "/asked-" + other + " ] && [ $i -lt 200 ]; do sleep 0.05; " +
                              "i=$((i+1)); done");
  }
  Start();
  Hook(rig_.Home("slow1"), R"({"session_id":"s1","hook_event_name":"Stop"})");
  Hook(rig_.Home("slow2"), R"({"session_id":"s2","hook_event_name":"Stop"})");
  const Outcome summary =
      Read({"--summary", "--host", "slow1", "--host", "slow2", "--host-timeout", "5s"});
  EXPECT_EQ(summary.standardOutput, "2 done\n") << summary.standardError;
}

TEST_F(SessionsRemote, DestinationsThatSshWouldReadAsOptionsAreRefused) {
  Start();
  const std::string marker = home_ + "/proxy-ran";
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--host=-oProxyCommand=touch " + marker},
        std::vector<std::string>{"--host", "-oProxyCommand=touch " + marker},
        std::vector<std::string>{"--host="}}) {
    const Outcome outcome = Read(arguments);
    EXPECT_EQ(outcome.exitCode, 2) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, "");
    EXPECT_FALSE(fs::exists(marker));
  }
  const Outcome badSsh = Read({"--host", "x"}, {"LANTERNFLY_SSH=ssh -F 'unterminated"});
  EXPECT_EQ(badSsh.exitCode, 2);
  EXPECT_NE(badSsh.standardError.find("LANTERNFLY_SSH"), std::string::npos);
}

TEST_F(SessionsRemote, HostileRemoteTextIsNeutralised) {
  rig_.AddMachine("evil");
  Start();
  Hook(
      rig_.Home("evil"),
      R"x({"session_id":"x","hook_event_name":"Notification","message":"waiting for your input \u001b]0;pwn\u0007 \u009b2J $(touch /tmp/no)","cwd":"/e/\u001b[2J\u202e"})x");
  const Outcome listing = Read({"--host", "evil"});
  ASSERT_EQ(listing.exitCode, 0) << listing.standardError;
  EXPECT_EQ(listing.standardOutput.find('\x1b'), std::string::npos) << listing.standardOutput;
  EXPECT_NE(listing.standardOutput.find("/e/\\x1B[2J\\u202E"), std::string::npos)
      << listing.standardOutput;
  EXPECT_NE(listing.standardOutput.find("\\x1B]0;pwn\\x07 \\u009B2J $(touch /tmp/no)"),
            std::string::npos)
      << listing.standardOutput;
}

TEST_F(SessionsRemote, RemoteAgesOutOfRangeAreUnknown) {
  // Ages that overflow the clock, or any integer, each read as unknown
  // (the sanitizers' build runs this case too).
  std::string sessions;
  for (const char* age :
       {"9223372036854775807", "-9223372036854775808", "1e400", "18446744073709551616"}) {
    sessions += std::string(sessions.empty() ? "" : ",") + R"({"file":")" + age +
                R"(.json","state":"done","ageSeconds":)" + age + "}";
  }
  rig_.AddMachine("odd", "printf '%s' '{\"sessions\":[" + sessions + "]}'; exit 0");
  Start();
  const Outcome listing = Read({"--host", "odd", "--stale-after", "1h"});
  EXPECT_EQ(listing.exitCode, 0) << listing.standardError;
  EXPECT_EQ(listing.standardOutput,
            "odd  done  ?  -\nodd  done  ?  -\nodd  done  ?  -\nodd  done  ?  -\n");
  const Outcome json = Read({"--json", "--host", "odd"});
  EXPECT_EQ(json.exitCode, 0) << json.standardError;
  std::size_t unknown = 0;
  for (std::size_t at = 0;
       (at = json.standardOutput.find("\"ageSeconds\": null", at)) != std::string::npos; ++at) {
    ++unknown;
  }
  EXPECT_EQ(unknown, 4U) << json.standardOutput;
  const Outcome summary = Read({"--summary", "--host", "odd"});
  EXPECT_EQ(summary.exitCode, 0) << summary.standardError;
  EXPECT_EQ(summary.standardOutput, "4 done\n");
}

TEST_F(SessionsRemote, RemoteCommandNamesTheReadersPathOnTheHost) {
  rig_.AddMachine("elsewhere", "PATH=/usr/bin:/bin");
  Start();
  Hook(rig_.Home("elsewhere"), R"({"session_id":"e","hook_event_name":"Stop"})");
  const Outcome outcome = Read({"--summary", "--host", "elsewhere", "--remote-command",
                                rig_.Folder() + "/bin/lanternfly-sessions"});
  EXPECT_EQ(outcome.standardOutput, "1 done\n") << outcome.standardError;
}

TEST_F(SessionsRemote, FocusOfARemoteSessionAsksThatHostsReader) {
  const std::string asked = rig_.Folder() + "/asked";
  rig_.AddMachine("boxf", "printf '%s\\n' \"$SSH_ORIGINAL_COMMAND\" >> " + asked);
  Start();
  const std::string marker = home_ + "/pwned";
  const std::string id = "-x;touch " + marker + " $(touch " + marker + ")'";
  Hook(rig_.Home("boxf"), R"({"session_id":")" + id +
                              R"(","hook_event_name":"PermissionRequest","tool_name":"Bash"})");
  const Outcome outcome = Read({"--focus", "attention", "--host", "boxf"});
  // The host's reader finds no terminal pane for the session and says so.
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.standardError.find("has no terminal pane"), std::string::npos)
      << outcome.standardError;
  const std::string lines = e2e::ReadAll(asked);
  EXPECT_NE(lines.find("lanternfly-sessions '--focus=-x;touch " + marker + " $(touch " + marker +
                       ")'\\'''\n"),
            std::string::npos)
      << lines;
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(SessionsRemote, FocusOfARemoteSessionOnATerminalSaysOnlyWhatWentWrong) {
  if (e2e::TargetUnderTest().Emulated()) {
    GTEST_SKIP() << "runs the Linux reader on a pseudo-terminal directly";
  }
  rig_.AddMachine("boxt");
  Start();
  Hook(rig_.Home("boxt"),
       R"({"session_id":"t","hook_event_name":"PermissionRequest","tool_name":"Bash"})");
  std::vector<std::string> words = {ReaderExecutable(), "--focus", "attention", "--host", "boxt"};
  // The rig's ssh at ssh's own log level, which notes a closed connection.
  std::string config = e2e::ReadAll(rig_.Folder() + "/ssh_config");
  const auto level = config.find("LogLevel ERROR");
  ASSERT_NE(level, std::string::npos);
  config.replace(level, 14, "LogLevel INFO");
  std::ofstream(rig_.Folder() + "/ssh_config_info", std::ios::binary) << config;
  std::string ssh = rig_.SshCommand();
  ssh.replace(ssh.rfind("ssh_config"), 10, "ssh_config_info");
  std::vector<std::string> env = e2e::BaseEnvironment(e2e::TargetUnderTest(), "");
  env.insert(env.end(), {"HOME=" + home_, "NO_COLOR=1", "TERM=dumb", "LANTERNFLY_SSH=" + ssh});
  // The reader on a terminal of its own, as a tmux key runs it.
  int terminal = -1;
  const pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::vector<char*> argv = e2e::Pointers(words);
    std::vector<char*> envp = e2e::Pointers(env);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  // Everything it shows, until its terminal closes (at most a minute, a
  // bound for a run that went wrong).
  std::string shown;
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    pollfd fd{terminal, POLLIN, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(terminal, buffer, sizeof buffer);
    if (n <= 0) break;
    shown.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(terminal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << shown;
  // The host's reader finds no terminal pane for the session and says so; ssh
  // adds nothing.
  EXPECT_NE(shown.find("has no terminal pane"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Connection to"), std::string::npos) << shown;
}

// The Windows reader asks hosts through the system's ssh.exe: a stand-in
// that answers from files, run under wine.
TEST(SessionsRemoteWindows, HostsAreAskedThroughTheSystemsSsh) {
  if (!UnderWine()) GTEST_SKIP() << "drives the Windows reader under wine";
  const char* standIn = std::getenv("LANTERNFLY_E2E_STAND_IN_SSH");
  if (standIn == nullptr) GTEST_SKIP() << "LANTERNFLY_E2E_STAND_IN_SSH must name stand_in_ssh.exe";
  const e2e::TemporaryFolder folder("lanternfly-e2e");
  const std::string& home = folder.Path();
  const std::string hosts = home + "/hosts";
  const std::string remote = home + "/remote";
  fs::create_directories(hosts);
  fs::create_directories(remote + "/.lanternfly/indicators/sessions");
  std::ofstream(remote + "/.lanternfly/indicators/sessions/w.json", std::ios::binary)
      << R"({"sessionId":"w","state":"attention","cwd":")" << remote
      << R"(/src","event":"Notification","detail":"evil \u001b[2J","updatedUtc":"2026-12-20T00:00:00Z"})";
  // The host's answer is what the Linux reader prints for that store.
  ASSERT_EQ(std::system(("HOME=" + remote + " " + LANTERNFLY_SESSIONS_EXECUTABLE + " --json > " +
                         hosts + "/boxw.json")
                            .c_str()),
            0);

  e2e::Invocation run;
  run.executable = ReaderExecutable();
  run.arguments = {"--host", "boxw",    "--host",        "refused",
                   "--host", "missing", "--stale-after", "100d"};
  run.environment = {"NO_COLOR=1", "LANTERNFLY_SSH=" + e2e::WindowsPath(standIn),
                     "LANTERNFLY_STAND_IN_HOSTS=" + e2e::WindowsPath(hosts)};
  run.debug = std::nullopt;
  const Outcome outcome = e2e::RunExecutable(home, run);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
  const std::string out = std::regex_replace(outcome.standardOutput,
                                             std::regex("attention  [0-9]+[smhd]"), "attention  N");
  EXPECT_NE(out.find("boxw  attention  N  ~/src  evil \\x1B[2J\n"), std::string::npos) << out;
  EXPECT_NE(out.find("refused: unreachable (ssh: connect to host refused port 22: Connection "
                     "refused)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("missing: reached, but no reader there (sh: 1: lanternfly-sessions: not "
                     "found)\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(e2e::ReadAll(hosts + "/boxw.words"), "lanternfly-sessions\n--json\n");
}

// The Windows reader's watch follows a host through the system's ssh.exe:
// the stand-in, connected to a stand-in host that runs the Windows reader
// with the host's own profile for each connection, as a login would. When
// the stream is killed, the host's reader, whose output nobody reads any
// more, ends by itself although nothing changes there.
TEST(SessionsRemoteWindows, WatchFollowsAHostAcrossAKilledStream) {
  // Starting a program under wine on a busy machine can take seconds.
  constexpr std::chrono::seconds kWineBound{30};
  if (!UnderWine()) GTEST_SKIP() << "drives the Windows reader under wine";
  const char* standIn = std::getenv("LANTERNFLY_E2E_STAND_IN_SSH");
  if (standIn == nullptr) GTEST_SKIP() << "LANTERNFLY_E2E_STAND_IN_SSH must name stand_in_ssh.exe";
  const e2e::TemporaryFolder folder("lanternfly-e2e");
  const std::string& home = folder.Path();
  const std::string hosts = home + "/hosts";
  const std::string remote = home + "/remote";
  fs::create_directories(hosts);
  fs::create_directories(remote);
  Hook(remote, R"({"session_id":"r","hook_event_name":"Stop"})");
  const std::string hostsFolder = "LANTERNFLY_STAND_IN_HOSTS=" + e2e::WindowsPath(hosts);
  RunningReader host(
      remote, {"--host", "boxw"},
      {hostsFolder, "LANTERNFLY_STAND_IN_READER=" + e2e::WindowsPath(ReaderExecutable())}, standIn);
  ASSERT_TRUE(Eventually([&] { return fs::exists(hosts + "/boxw.pipe"); }))
      << "the stand-in host did not start";

  // One watch prints JSON and runs a command for each change, the other
  // prints lines, which say how the host's stream goes.
  const std::vector<std::string> environment = {
      "NO_COLOR=1", "LANTERNFLY_SSH=" + e2e::WindowsPath(standIn), hostsFolder};
  const std::string seen = home + "/seen";
  RunningReader json(home,
                     {"--watch", "--json", "--host", "boxw", "--on-change",
                      "echo !LANTERNFLY_REMOTE!^|!LANTERNFLY_SESSION_ID!^|!LANTERNFLY_STATE!>>" +
                          e2e::WindowsPath(seen)},
                     environment);
  RunningReader lines(home, {"--watch", "--host", "boxw"}, environment);
  // A change made before a watch has looked at the store is not news to
  // it, so changes are repeated until each watch has reported one, the
  // local ones first, then the host's.
  const auto reported = [&](const std::string& where, const std::string& first,
                            const std::string& second, const std::string& jsonLine,
                            const std::string& linesLine) {
    bool jsonSaw = false;
    bool linesSaw = false;
    for (int round = 0; round < 20 && !(jsonSaw && linesSaw); ++round) {
      Hook(where, round % 2 ? second : first);
      if (!jsonSaw) jsonSaw = json.SawLine(jsonLine, std::chrono::milliseconds(1500));
      if (!linesSaw) linesSaw = lines.SawLine(linesLine, std::chrono::milliseconds(1500));
    }
    return jsonSaw && linesSaw;
  };
  ASSERT_TRUE(reported(home, R"({"session_id":"l","hook_event_name":"Stop"})",
                       R"({"session_id":"l","hook_event_name":"UserPromptSubmit"})",
                       R"("sessionId":"l")", "  l  "))
      << json.Seen() << lines.Seen();
  const std::string attention =
      R"({"session_id":"r","hook_event_name":"PermissionRequest","tool_name":"Bash"})";
  ASSERT_TRUE(reported(remote, attention, R"({"session_id":"r","hook_event_name":"Stop"})",
                       R"("sessionId":"r")", "boxw: "))
      << json.Seen() << lines.Seen();
  if (json.Seen().find(R"("state":"attention")") == std::string::npos) {
    Hook(remote, attention);
    ASSERT_TRUE(json.SawLine(R"("state":"attention")", kWineBound)) << json.Seen();
  }
  EXPECT_NE(json.Seen().find(R"("sessionId":"r","file":"r.json","previousState":"done",)"
                             R"("state":"attention")"),
            std::string::npos)
      << json.Seen();
  EXPECT_NE(json.Seen().find(R"("remote":"boxw")"), std::string::npos) << json.Seen();
  // A local session's LANTERNFLY_REMOTE is empty.
  EXPECT_TRUE(Eventually([&] {
    const std::string commands = "\n" + e2e::ReadAll(seen);
    return commands.find("\nboxw|r|attention") != std::string::npos &&
           commands.find("\n|l|") != std::string::npos;
  })) << e2e::ReadAll(seen);

  // The host kills the ssh of both watches. Each host reader's output is
  // closed now: it ends by itself, without a change to print.
  std::ofstream(hosts + "/boxw.drop").close();
  EXPECT_TRUE(lines.SawLine("boxw: reconnecting (", kWineBound)) << lines.Seen();
  const auto watchesEnded = [&] {
    const std::string log = e2e::ReadAll(hosts + "/boxw.ended");
    int count = 0;
    for (std::size_t at = 0;
         (at = log.find("lanternfly-sessions --watch --json: exit 0\n", at)) != std::string::npos;
         ++at) {
      ++count;
    }
    return count;
  };
  EXPECT_TRUE(Eventually([&] { return watchesEnded() >= 2; }))
      << e2e::ReadAll(hosts + "/boxw.ended");

  // A change made meanwhile is reported once the streams are back.
  Hook(remote, R"({"session_id":"r","hook_event_name":"UserPromptSubmit"})");
  EXPECT_TRUE(lines.SawLine("boxw: connected", kWineBound)) << lines.Seen();
  EXPECT_TRUE(json.SawLine(R"("state":"working")", kWineBound)) << json.Seen();
  EXPECT_TRUE(Eventually([&] {
    return e2e::ReadAll(seen).find("boxw|r|working") != std::string::npos;
  })) << e2e::ReadAll(seen);
}

}  // namespace
}  // namespace sessions_e2e
