// End-to-end runs of lanternfly-sessions with --host against real sshd
// machines on the loopback interface: merged views, failing hosts, hostile
// remote text and refused destinations.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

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

TEST(SessionsRemote, RigReachesEachMachinesOwnStore) {
  SshRig rig;
  if (!rig.Missing().empty()) GTEST_SKIP() << rig.Missing();
  rig.AddMachine("boxa");
  rig.AddMachine("boxb");
  ASSERT_TRUE(rig.Start()) << rig.Missing();
  Hook(rig.Home("boxa"), R"({"session_id":"on-a","hook_event_name":"Stop"})");
  e2e::Invocation run;
  run.executable = "/usr/bin/ssh";
  run.arguments = {"-F", rig.Folder() + "/ssh_config", "boxa", "lanternfly-sessions", "--summary"};
  run.debug = std::nullopt;
  const std::string home = e2e::MakeTemporaryFolder();
  const Outcome a = e2e::RunExecutable(home, run);
  EXPECT_EQ(a.standardOutput, "1 done\n") << a.standardError << rig.Log();
  run.arguments[2] = "boxb";
  const Outcome b = e2e::RunExecutable(home, run);
  EXPECT_EQ(b.standardOutput, "") << b.standardError;
  EXPECT_EQ(b.exitCode, 0) << b.standardError;
  e2e::RemoveTree(home);
}

}  // namespace
}  // namespace sessions_e2e
