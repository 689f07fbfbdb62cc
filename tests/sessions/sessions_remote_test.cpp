// End-to-end runs of lanternfly-sessions with --host against real sshd
// machines on the loopback interface: merged views, failing hosts, hostile
// remote text and refused destinations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e/run_executable.h"
#include "sessions/reader_e2e.h"
#include "sessions/ssh_rig.h"

namespace sessions_e2e {
namespace {

namespace fs = std::filesystem;
using e2e::Outcome;

// Writes one hook event into the store below `home`.
void Hook(const std::string& home, const std::string& event) {
  e2e::Invocation run;
  run.input = event;
  run.executable = LANTERNFLY_EXECUTABLE;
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

// A local store and a rig of machines, with the reader run against both.
class SessionsRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderWine()) GTEST_SKIP() << "the ssh machines are reached from the Linux reader only";
    if (!rig_.Missing().empty()) GTEST_SKIP() << rig_.Missing();
  }
  void TearDown() override { e2e::RemoveTree(home_); }

  void Start() { ASSERT_TRUE(rig_.Start()) << rig_.Missing(); }

  Outcome Read(std::vector<std::string> arguments, std::vector<std::string> environment = {}) {
    e2e::Invocation run;
    run.arguments = std::move(arguments);
    run.executable = ReaderExecutable();
    run.environment = std::move(environment);
    run.environment.push_back("NO_COLOR=1");
    run.environment.push_back("LANTERNFLY_SSH=" + rig_.SshCommand());
    run.debug = std::nullopt;
    return e2e::RunExecutable(home_, run);
  }

  SshRig rig_;
  std::string home_ = e2e::MakeTemporaryFolder();
};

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

TEST_F(SessionsRemote, HostsThatCannotBeAskedAreReportedBesideTheOthers) {
  rig_.AddMachine("good");
  rig_.AddUnreachable("nowhere");
  rig_.AddMachine("noreader", "PATH=/usr/bin:/bin");
  rig_.AddMachine("garbage", "echo 'this is no JSON'; exit 0");
  rig_.AddMachine("huge", "head -c 104857600 /dev/zero | tr '\\0' ' '; exit 0");
  rig_.AddMachine("silent", "exec sleep 30");
  Start();
  Hook(rig_.Home("good"), R"({"session_id":"g","hook_event_name":"Stop","cwd":"/g"})");
  const std::vector<std::string> hosts = {
      "--host",  "good",   "--host", "nowhere", "--host", "noreader",       "--host",
      "garbage", "--host", "huge",   "--host",  "silent", "--host-timeout", "2s"};
  std::vector<std::string> arguments = hosts;
  const Outcome listing = Read(arguments);
  ASSERT_EQ(listing.exitCode, 0) << listing.standardError;
  const std::string refused =
      R"(nowhere: unreachable \(ssh: connect to host 127\.0\.0\.1 port [0-9]+: Connection refused\))";
  EXPECT_TRUE(std::regex_search(listing.standardOutput, std::regex(refused)))
      << listing.standardOutput;
  for (const char* line :
       {"good  done  Ns  /g  Finished\n\n",
        "noreader: unreachable (/bin/sh: 1: lanternfly-sessions: not found)\n",
        "garbage: unreachable (answered something that is not the reader's JSON)\n",
        "huge: unreachable (answered more than 16 MiB)\n",
        "silent: unreachable (no answer within 2s)\n"}) {
    EXPECT_NE(MaskAges(listing.standardOutput).find(line), std::string::npos)
        << line << "\n"
        << listing.standardOutput;
  }

  arguments.push_back("--summary");
  const Outcome summary = Read(arguments);
  EXPECT_EQ(summary.exitCode, 0);
  EXPECT_EQ(summary.standardOutput, "1 done (5 hosts unreachable)\n");

  arguments.back() = "--json";
  const Outcome json = Read(arguments);
  EXPECT_EQ(json.exitCode, 0);
  EXPECT_NE(json.standardOutput.find("{\n      \"remote\": \"garbage\",\n      \"ok\": false,\n"
                                     "      \"error\": \"answered something that is not the "
                                     "reader's JSON\"\n    }"),
            std::string::npos)
      << json.standardOutput;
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

TEST_F(SessionsRemote, RemoteCommandNamesTheReadersPathOnTheHost) {
  rig_.AddMachine("elsewhere", "PATH=/usr/bin:/bin");
  Start();
  Hook(rig_.Home("elsewhere"), R"({"session_id":"e","hook_event_name":"Stop"})");
  const Outcome outcome = Read({"--summary", "--host", "elsewhere", "--remote-command",
                                rig_.Folder() + "/bin/lanternfly-sessions"});
  EXPECT_EQ(outcome.standardOutput, "1 done\n") << outcome.standardError;
}

}  // namespace
}  // namespace sessions_e2e
