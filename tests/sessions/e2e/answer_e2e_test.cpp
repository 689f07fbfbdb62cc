// Answering a permission request end to end: a stand-in agent host runs
// --answer-hook as hosts run their permission command (the event on
// standard input, a time limit, the decision read from standard output,
// the process killed at the limit), and --answer answers it from a script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "e2e/run_executable.h"
#include "support/sessions/e2e_helpers.h"
#include "support/temporary_folder.h"

namespace sessions_e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAllow = kAllowDocument;
constexpr const char* kDeny = kDenyDocument;
constexpr const char* kEvent = kPermissionEvent;

// Waits, looking every few milliseconds, until `ready` holds or 20 s pass.
bool Eventually(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class AnswerE2eTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (e2e::TargetUnderTest().Emulated()) {
      GTEST_SKIP() << "the stand-in host runs the reader natively";
    }
  }
  std::string Home() const { return folder_.Path(); }
  std::string Requests() const { return Home() + "/.lanternfly/indicators/requests"; }

  // The stand-in host running --answer-hook with `limitMs` and the reader's
  // own `wait`; its decision lands in the file Decision() names.
  StartedProgram Host(int limitMs, const std::string& wait) {
    return PermissionHost(Home(), limitMs, wait, Decision());
  }
  std::string Decision() const { return Home() + "/decision"; }

  // The one request file's id, once it is there.
  std::string PendingId() {
    std::string id = PendingRequestId(Home());
    EXPECT_FALSE(id.empty());
    return id;
  }

  // The reader with `arguments` (shell words): exit status and both outputs.
  std::pair<int, std::string> Reader(const std::string& arguments) const {
    const std::string out = Home() + "/reader-out";
    const int status = std::system(("env -i HOME=" + ShellQuoted(Home()) + " PATH=/usr/bin:/bin " +
                                    ShellQuoted(LANTERNFLY_SESSIONS_EXECUTABLE) + " " + arguments +
                                    " >" + ShellQuoted(out) + " 2>&1")
                                       .c_str());
    return {WEXITSTATUS(status), e2e::ReadAll(out)};
  }
  // The hook with `event` on standard input, as the host runs it.
  void Hook(const std::string& event) const {
    const std::string file = Home() + "/hook-event.json";
    std::ofstream(file, std::ios::binary) << event;
    ASSERT_EQ(std::system(("env -i HOME=" + ShellQuoted(Home()) + " " +
                           ShellQuoted(LANTERNFLY_EXECUTABLE) + " <" + ShellQuoted(file))
                              .c_str()),
              0);
  }

  std::string DecisionMade() {
    EXPECT_TRUE(Eventually([&] { return fs::exists(Decision()); }));
    return e2e::ReadAll(Decision());
  }
  bool RequestsEmpty() const {
    return !fs::exists(Requests()) || fs::is_empty(fs::path(Requests()));
  }

  testing_support::TemporaryFolder folder_;
};

TEST_F(AnswerE2eTest, AllowAndDenyGiveExactlyTheirDocumentsAndLeaveNothingBehind) {
  for (const auto& [answer, document] : {std::pair{"allow", kAllow}, std::pair{"deny", kDeny}}) {
    SCOPED_TRACE(answer);
    fs::remove(Decision());
    StartedProgram host = Host(20000, "15s");
    const std::string id = PendingId();
    ASSERT_FALSE(id.empty());
    struct stat info {};
    ASSERT_EQ(::stat(Requests().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const auto [status, said] = Reader("--answer s-1 " + std::string(answer));
    EXPECT_EQ(status, 0) << said;
    EXPECT_EQ(said, std::string(answer) + " sent to request " + id +
                        " of session s-1 (Bash: make clean\\n\\x1B[2J)\n");
    EXPECT_EQ(DecisionMade(), document);
    EXPECT_TRUE(Eventually([&] { return host.Ended(); }));
    EXPECT_TRUE(RequestsEmpty());
  }
}

TEST_F(AnswerE2eTest, AnOldRequestIdDoesNothingAndSilenceLeavesTheHostToDecide) {
  StartedProgram host = Host(20000, "2s");
  const std::string id = PendingId();
  ASSERT_FALSE(id.empty());
  const auto [status, said] = Reader("--answer s-1:ffffffffffffffffffffffffffffffff allow");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(said,
            "lanternfly-sessions: --answer: request ffffffffffffffffffffffffffffffff is not "
            "pending for session s-1 (pending now: " +
                id + ")\n");
  // The reader's own wait ends first: no decision, no request left.
  EXPECT_EQ(DecisionMade(), "");
  EXPECT_TRUE(RequestsEmpty());
}

TEST_F(AnswerE2eTest, TheSessionMovingOnEndsTheWaitWithNoOutput) {
  StartedProgram host = Host(60000, "50s");
  ASSERT_FALSE(PendingId().empty());
  // The indicator hook's run for the same request stores attention: that
  // is no moving on.
  Hook(kEvent);
  // The prompt answered in the host: the tool runs and the session works.
  Hook(R"({"hook_event_name":"PostToolUse","session_id":"s-1","tool_name":"Bash"})");
  EXPECT_EQ(DecisionMade(), "");
  EXPECT_TRUE(RequestsEmpty());
  const auto [status, said] = Reader("--answer s-1 allow");
  EXPECT_EQ(status, 1);
  EXPECT_EQ(said, "lanternfly-sessions: --answer: nothing is pending for session s-1\n");
}

TEST_F(AnswerE2eTest, AWaiterKilledAtTheHostsLimitLeavesNoRequestThatCanBeAnswered) {
  StartedProgram host = Host(1500, "50s");
  const std::string id = PendingId();
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(DecisionMade(), "");
  // SIGKILL leaves the file, but its waiter is gone.
  EXPECT_TRUE(fs::exists(Requests() + "/" + id + ".json"));
  for (const std::string& target : {std::string("s-1"), "s-1:" + id}) {
    SCOPED_TRACE(target);
    const auto [status, said] = Reader("--answer " + target + " allow");
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("pending for session s-1"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(Requests() + "/" + id + ".answer"));
  }
  const auto [listed, json] = Reader("--json");
  EXPECT_EQ(json.find("\"request\""), std::string::npos);
}

TEST_F(AnswerE2eTest, TheHostsSigtermRemovesTheRequest) {
  std::ofstream(Home() + "/event.json", std::ios::binary) << kEvent;
  ProgramStart start;
  start.words = {LANTERNFLY_SESSIONS_EXECUTABLE, "--answer-hook"};
  start.environment = {"HOME=" + Home(), "PATH=/usr/bin:/bin"};
  // Its standard input is empty: bad input ends it at once, silently.
  StartedProgram empty(start);
  EXPECT_TRUE(Eventually([&] { return empty.Ended(); }));
  EXPECT_TRUE(RequestsEmpty());
  StartedProgram host = Host(60000, "50s");
  ASSERT_FALSE(PendingId().empty());
  // The host's process group is the test's: signal the waiter alone.
  ASSERT_EQ(std::system(("pkill -TERM -P " + std::to_string(host.Pid())).c_str()), 0);
  EXPECT_EQ(DecisionMade(), "");
  EXPECT_TRUE(RequestsEmpty());
}

}  // namespace
}  // namespace sessions_e2e
