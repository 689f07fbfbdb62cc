// --prune end to end, racing hook runs of the real executables: sessions
// whose host processes are gone are taken up again by new ones while the
// prune runs, and no file that such a run writes may be lost.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_executable.h"
#include "support/sessions/reader_e2e.h"
#include "support/temporary_folder.h"

extern char** environ;

namespace sessions_e2e {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// `text` with every `from` replaced by `to`.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Runs `words` with standard input from `input` (or empty) and its output
// dropped, as a child of this process; its exit status, -1 when it could
// not start or did not exit.
int RunChild(const std::vector<std::string>& words, const std::vector<std::string>& environment,
             const std::string& input) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                   O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int started =
      posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Event(const std::string& id) {
  return R"({"session_id":")" + id + R"(","hook_event_name":"SessionStart","cwd":"/w"})";
}

TEST(SessionsPruneEndToEnd, ResumedSessionsKeepTheirFilesWhilePruneRuns) {
  if (UnderWine() || e2e::TargetUnderTest().Emulated()) {
    GTEST_SKIP() << "starts the Linux executables directly, many at once";
  }
#if defined(LANTERNFLY_E2E_PORTABLE)
  GTEST_SKIP() << "the plain POSIX build records no start that tells a host from a later one";
#endif
  const testing_support::TemporaryFolder temporary;
  const std::string home = temporary.Path();
  const fs::path store = fs::path(home) / ".lanternfly" / "indicators";
  // One hook run records this test as the host; its files are the pattern
  // of every session. A start the host never had makes a gone session's
  // context, as when its id has gone to a later process.
  RunHook(home, Event("pattern"));
  const std::string session = e2e::ReadAll(store / "sessions" / "pattern.json");
  const std::string context = e2e::ReadAll(store / "context" / "pattern.json");
  const std::string startMember = "\"hostStarted\": \"";
  if (context.find(startMember) == std::string::npos) {
    GTEST_SKIP() << "this build records no start times";
  }
  const std::string goneContext = Replaced(context, startMember, startMember + "9");
  fs::remove(store / "sessions" / "pattern.json");
  fs::remove(store / "context" / "pattern.json");

  const std::vector<std::string> environment = {"HOME=" + home, "PATH=/usr/bin:/bin"};
  constexpr int kSessions = 1000;
  constexpr int kRounds = 3;
  constexpr std::size_t kHookThreads = 4;
  int lostSessions = 0;
  int lostContexts = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::string> ids;
    for (int i = 0; i < kSessions; ++i) {
      char id[32];
      std::snprintf(id, sizeof id, "r%d-%05d", round, i);
      ids.emplace_back(id);
      Write(store / "sessions" / (ids.back() + ".json"), Replaced(session, "pattern", id));
      Write(store / "context" / (ids.back() + ".json"), Replaced(goneContext, "pattern", id));
      Write(fs::path(home) / (ids.back() + ".event"), Event(id));
    }
    // The prune and the hook runs start together; the runs take the
    // sessions up in the order the prune goes through them.
    std::latch start(static_cast<std::ptrdiff_t>(kHookThreads) + 1);
    int pruneStatus = -1;
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
      start.arrive_and_wait();
      pruneStatus = RunChild({LANTERNFLY_SESSIONS_EXECUTABLE, "--prune", "--store", store.string()},
                             environment, "");
    });
    std::vector<int> failedRuns(kHookThreads, 0);
    for (std::size_t t = 0; t < kHookThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (std::size_t i = t; i < ids.size(); i += kHookThreads) {
          const std::string input = (fs::path(home) / (ids[i] + ".event")).string();
          if (RunChild({LANTERNFLY_EXECUTABLE}, environment, input) != 0) ++failedRuns[t];
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(pruneStatus, 0) << "round " << round;
    for (std::size_t t = 0; t < kHookThreads; ++t) EXPECT_EQ(failedRuns[t], 0);
    // Every session was taken up by a run with a live host: its files are
    // that run's, whatever the prune removed before.
    for (const std::string& id : ids) {
      const fs::path sessionPath = store / "sessions" / (id + ".json");
      const fs::path contextPath = store / "context" / (id + ".json");
      if (!fs::exists(sessionPath)) ++lostSessions;
      if (!fs::exists(contextPath) ||
          e2e::ReadAll(contextPath) == Replaced(goneContext, "pattern", id)) {
        ++lostContexts;
      }
      fs::remove(sessionPath);
      fs::remove(contextPath);
    }
  }
  EXPECT_EQ(lostSessions, 0);
  EXPECT_EQ(lostContexts, 0);
}

}  // namespace
}  // namespace sessions_e2e
