// The real executable's context file: the host process found past the
// shell that ran the hook, this machine, the terminal's ids as plain data.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "e2e/run_executable.h"
#include "store/context_file.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kContext = ".lanternfly/indicators/context/abc.json";
const std::string kSession = ".lanternfly/indicators/sessions/abc.json";

// The 22nd field of /proc/self/stat: this process's start after boot.
std::string OwnStartTime() {
  const std::string stat = ReadAll("/proc/self/stat");
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  for (int i = 3; i <= 22; ++i) fields >> field;
  return field;
}

std::string OwnName() {
  const std::string stat = ReadAll("/proc/self/stat");
  const auto open = stat.find('(');
  return stat.substr(open + 1, stat.rfind(')') - open - 1);
}

TEST(ContextEndToEnd, HostIsFoundPastTheShellAndValuesStayData) {
  const Target& target = TargetUnderTest();
  if (target.UnderWine() || target.Emulated() || !target.wrapper.empty()) {
    GTEST_SKIP() << "runs the Linux executable through /bin/sh, directly";
  }
  const TemporaryFolder home;
  const std::string marker = home.Path() + "/ran";
  // Values that would run a command, or reach a terminal, if anything
  // passed them to a shell or printed them raw.
  const std::string hostilePane = "%1; touch " + marker + "\x1b]2;x\x07";
  const std::string hostileSocket = "$(touch " + marker + "),1,0";
  Invocation run;
#if defined(LANTERNFLY_E2E_PORTABLE)
  const bool portable = true;
#else
  const bool portable = false;
  run.executable = "/bin/sh";
  run.arguments = {"-c", "'" + target.executable + "'"};
#endif
  run.input = R"({"session_id":"abc","hook_event_name":"UserPromptSubmit","cwd":"/w",)"
              R"("prompt":"\n  Rename the `$(touch )` helper\u001b[2J  \nsecond line"})";
  run.environment = {"TMUX=" + hostileSocket,
                     "TMUX_PANE=" + hostilePane,
                     "WEZTERM_PANE=7",
                     "WT_SESSION=0f1e",
                     "STY=77.work",
                     "WINDOW=1",
                     "ZELLIJ_SESSION_NAME=z; rm -rf /"};
  const Outcome outcome = RunExecutable(home.Path(), run);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardError, "");

  const std::string bytes = ReadAll(home.Path() + "/" + kContext);
  const store::SessionContext context = store::ReadContext(bytes);
  char machine[256] = {};
  gethostname(machine, sizeof machine - 1);
  EXPECT_EQ(context.sessionId, "abc");
  EXPECT_EQ(context.machine, machine);
  EXPECT_EQ(context.platform, "linux");
  std::string bootId = ReadAll("/proc/sys/kernel/random/boot_id");
  bootId.pop_back();
  EXPECT_EQ(context.bootId, portable ? "" : bootId);
  // Without process names, the leader of the hook's process group, which
  // is this test's; none when that leader has ended.
  if (portable && kill(getpgrp(), 0) != 0) {
    EXPECT_FALSE(context.host.has_value());
    GTEST_SKIP() << "this test's process group has no leader any more";
  }
  ASSERT_TRUE(context.host.has_value());
  EXPECT_EQ(context.host->pid, static_cast<std::uint32_t>(portable ? getpgrp() : getpid()));
  EXPECT_EQ(context.host->name, portable ? "" : OwnName());
  EXPECT_EQ(context.host->started, portable ? "" : OwnStartTime());
  EXPECT_EQ(context.tmux, hostileSocket);
  EXPECT_EQ(context.tmuxPane, hostilePane);
  EXPECT_EQ(context.weztermPane, "7");
  EXPECT_EQ(context.kittyWindowId, std::nullopt);
  EXPECT_EQ(context.wtSession, "0f1e");
  EXPECT_EQ(context.screenSession, "77.work");
  EXPECT_EQ(context.screenWindow, "1");
  EXPECT_EQ(context.zellijSession, "z; rm -rf /");
  EXPECT_EQ(context.kittyListenOn, std::nullopt);
  EXPECT_EQ(context.consoleWindow, std::nullopt);
  EXPECT_EQ(context.title, "Rename the `$(touch )` helper\x1b[2J");
  // Stored as printable ASCII, like every store document.
  for (const char c : bytes) {
    EXPECT_TRUE(c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F)) << static_cast<int>(c);
  }
  EXPECT_FALSE(fs::exists(marker));
  // The session file is the seven-member document it always was.
  EXPECT_EQ(ReadAll(home.Path() + "/" + kSession).find("\"tmux"), std::string::npos);
}

}  // namespace
}  // namespace e2e
