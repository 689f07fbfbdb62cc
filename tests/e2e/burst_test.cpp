// Many runs of one session released at once: the run that started last
// is the one whose state stays stored, in the session file and in the
// context file alike.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "e2e/run_executable.h"
#include "input/json_reader.h"
#include "input/lookup.h"
#include "support/store_fixtures.h"

namespace e2e {
namespace {

using testing_support::kStore;

// The size of every run's standard input pipe, and more than it holds: a
// write of that much returns only once the run has read from its pipe.
constexpr int kPipeSize = 4096;

std::string TextIn(const std::string& bytes, std::string_view member) {
  try {
    return input::LookupText(input::Document::Parse(platform::ByteBuffer(bytes)), member)
        .value_or("");
  } catch (...) {
    return "(unreadable)";
  }
}

bool WriteAllOf(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A run that has started and waits at the barrier: it took its clock, read
// the first part of its event, and waits for the rest.
struct HeldRun {
  pid_t pid = -1;
  int input = -1;
  std::string rest;
};

// Starts the hook on `event`, padded with blanks to more than its pipe
// holds, and returns once the run has read from its pipe, so that its
// clock was read before this returns. Everything but the last byte is
// written; the last byte and the end of input release it.
HeldRun StartHeld(const std::string& home, const std::string& user, const std::string& event) {
  const Target& target = TargetUnderTest();
  std::string input = event + std::string(2 * kPipeSize, ' ');
  HeldRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return run;
  fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
  std::vector<std::string> env = BaseEnvironment(target, user);
  env.push_back("HOME=" + home);
  std::vector<std::string> args = CommandFor(target, target.executable);
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  run.pid = fork();
  if (run.pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(fds[0], 0);
    dup2(null, 1);
    dup2(null, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[0]);
  run.input = fds[1];
  run.rest = input.substr(input.size() - 1);
  input.pop_back();
  if (!WriteAllOf(run.input, input)) {
    close(run.input);
    run.input = -1;
  }
  return run;
}

struct BurstCase {
  const char* name;
  // The event of run k.
  std::string (*event)(int k);
  // Where the run's mark is to be found: the stored file and its member.
  std::string markFile;
  const char* markMember;
};

std::string ToolEvent(int k) {
  return R"({"session_id":"burst","hook_event_name":"PreToolUse","cwd":"/w","tool_name":"run-)" +
         std::to_string(k) + "\"}";
}

std::string PromptEvent(int k) {
  return R"({"session_id":"burst","hook_event_name":"UserPromptSubmit","cwd":"/w","prompt":"run-)" +
         std::to_string(k) + "\"}";
}

const BurstCase kBursts[] = {
    {"tool events: the session file", &ToolEvent, kStore + "/sessions/burst.json", "detail"},
    {"prompts: the context file", &PromptEvent, kStore + "/context/burst.json", "title"},
};

TEST(BurstTest, TheLatestStartedRunStaysStored) {
  const Target& target = TargetUnderTest();
  if (!target.wrapper.empty()) GTEST_SKIP() << "a burst of hundreds of wrapped runs is too slow";
    // Runs under wine start some fifty times slower, and each holds more
    // memory while it waits; fewer of them still overlap.
#ifdef LANTERNFLY_SANITIZED
  const int kRuns = target.UnderWine() ? 30 : 150;
  const int kRounds = 2;
#else
  const int kRuns = target.UnderWine() ? 40 : 400;
  const int kRounds = target.UnderWine() ? 2 : 3;
#endif
  for (const BurstCase& c : kBursts) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      const TemporaryFolder home;
      const WineProfile profile(target, home.Path(), true);
      // Each run is started once the one before has read its clock, so
      // their start times are in the order of k and the last is latest.
      std::vector<HeldRun> runs;
      for (int k = 0; k < kRuns; ++k)
        runs.push_back(StartHeld(home.Path(), profile.User(), c.event(k)));
      for (const HeldRun& run : runs) {
        if (run.input < 0) continue;
        WriteAllOf(run.input, run.rest);
        close(run.input);
      }
      int failed = 0;
      for (const HeldRun& run : runs) {
        int status = 0;
        while (run.pid > 0 && waitpid(run.pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (run.pid <= 0 || run.input < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
          ++failed;
        }
      }
      ASSERT_EQ(failed, 0);
      const std::string latest = "run-" + std::to_string(kRuns - 1);
      const std::string marked = ReadAll(home.Path() + "/" + c.markFile);
      EXPECT_EQ(TextIn(marked, c.markMember), latest);
      // The session file is the latest run's too: it bears that run's time.
      const std::string session = ReadAll(home.Path() + "/" + kStore + "/sessions/burst.json");
      EXPECT_EQ(TextIn(session, "updatedUtc"), TextIn(marked, "updatedUtc"));
    }
  }
}

}  // namespace
}  // namespace e2e
