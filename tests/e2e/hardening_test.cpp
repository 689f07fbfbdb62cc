// The real executable in a hostile store: links, pipes and sockets planted
// where it writes, two runs with one process id, a permissive umask, a file
// size limit, a huge stored file, and Windows device names.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "e2e/run_executable.h"
#include "store/timestamp.h"
#include "support/planted.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const std::string kStore = ".lanternfly/indicators";
const std::string kSessions = kStore + "/sessions";
const std::string kSession = kSessions + "/abc.json";
const std::string kUsage = kStore + "/usage.json";
const std::string kRunRecord = kStore + "/statusline-run.json";
const std::string kStop = R"({"session_id":"abc","hook_event_name":"Stop"})";
const std::string kStatusLine = R"({"session_id":"abc","rate_limits":{}})";
// A run that lives longer than this is taken for a hung one and killed.
constexpr unsigned kHangSeconds = 30;

bool PlainRun() {
  const Target& target = TargetUnderTest();
  return !target.UnderWine() && target.wrapper.empty();
}

void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// The stored session document of a run, with the timestamp that the file
// carries, which must lie within the run's clock readings.
std::string SessionDocumentOf(const std::string& bytes, const std::string& id,
                              const std::string& state, const std::string& event,
                              const std::string& detail, const Outcome& outcome) {
  const std::string key = "\"updatedUtc\": \"";
  const auto at = bytes.find(key);
  const std::string stamp = at == std::string::npos ? "" : bytes.substr(at + key.size(), 28);
  const auto ticks = store::ParseTimestamp(stamp);
  EXPECT_TRUE(ticks && *ticks >= outcome.before && *ticks <= outcome.after) << stamp;
  return WithCrLf("{\n  \"sessionId\": \"" + id + "\",\n  \"state\": \"" + state +
                  "\",\n  \"cwd\": null,\n  \"transcriptPath\": null,\n  \"event\": \"" + event +
                  "\",\n  \"detail\": \"" + detail + "\",\n  \"updatedUtc\": \"" + stamp + "\"\n}");
}

std::string UsageDocumentOf(const std::string& bytes) {
  const std::string key = "\"updatedUtc\": \"";
  const auto at = bytes.find(key);
  const std::string stamp = at == std::string::npos ? "" : bytes.substr(at + key.size(), 28);
  return WithCrLf("{\n  \"updatedUtc\": \"" + stamp +
                  "\",\n  \"sessionId\": \"abc\",\n  \"rateLimits\": {}\n}");
}

void ExpectCleanEnd(const Outcome& outcome) {
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardOutput, "");
}

fs::file_type TypeAt(const std::string& path) { return fs::symlink_status(path).type(); }

// --- Things planted where a run writes --------------------------------------

using testing_support::PlantCase;
using testing_support::Planted;

// The kinds a run may find at its own paths: every one but a folder.
const std::vector<PlantCase> kPlanted = testing_support::PlantCasesWithout(Planted::Folder);

// Plants the thing at `at`; "victim" and "nothing" are beside the store in
// `home`. Runs in the child before the program starts, or in the test.
bool Plant(Planted planted, const std::string& at, const std::string& home) {
  return testing_support::Plant(planted, at, home + "/victim", home + "/nothing");
}

class HardeningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PlainRun()) GTEST_SKIP() << "runs the Linux executable directly";
  }
  std::string At(const std::string& relative) const { return home_.Path() + "/" + relative; }

  // Runs the program on `input`; `beforeStart` runs in its process first.
  Outcome Run(const std::vector<std::string>& arguments, const std::string& input,
              std::function<void()> beforeStart = {}) {
    Invocation run{arguments, input};
    run.beforeStart = [beforeStart] {
      alarm(kHangSeconds);
      if (beforeStart) beforeStart();
    };
    return RunExecutable(home_.Path(), run);
  }

  void ExpectVictimUntouched() {
    EXPECT_EQ(ReadAll(At("victim")), "victim");
    EXPECT_EQ(fs::hard_link_count(At("victim")), 1u);
    EXPECT_EQ(TypeAt(At("nothing")), fs::file_type::not_found);
  }

  TemporaryFolder home_;
};

// Whatever is at a temporary path when the run starts is removed; the run
// writes only into a file that it created itself and moves that into place.
TEST_F(HardeningTest, TemporaryPathsTakeNothingPlantedThere) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string target;
  } kTargets[] = {
      {"session file", {}, kStop, kSession},
      {"usage snapshot", {"statusline"}, kStatusLine, kUsage},
  };
  for (const auto& target : kTargets) {
    for (const PlantCase& c : kPlanted) {
      SCOPED_TRACE(std::string(target.name) + ", " + c.name);
      home_ = TemporaryFolder();
      WriteFile(At("victim"), "victim");
      fs::create_directories(At(kSessions));
      const std::string home = home_.Path();
      const std::string path = At(target.target);
      const Planted what = c.planted;
      // The child plants the thing at its own temporary path, then becomes
      // the program with that process id.
      const Outcome outcome = Run(target.arguments, target.input, [home, path, what] {
        const std::string temporary = path + "." + std::to_string(getpid()) + ".tmp";
        if (!Plant(what, temporary, home)) _exit(99);
      });
      if (outcome.exitCode == 99) {
        if (c.planted == Planted::Device) continue;  // needs root
        ADD_FAILURE() << "cannot plant";
        continue;
      }
      ExpectCleanEnd(outcome);
      EXPECT_EQ(outcome.standardError, "");
      ExpectVictimUntouched();
      ASSERT_EQ(TypeAt(path), fs::file_type::regular);
      const std::string bytes = ReadAll(path);
      EXPECT_EQ(bytes, target.target == kUsage
                           ? UsageDocumentOf(bytes)
                           : SessionDocumentOf(bytes, "abc", "done", "Stop", "Finished", outcome));
      for (const auto& entry : fs::recursive_directory_iterator(At(kStore))) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
      }
    }
  }
}

// The store's lock file is only opened, never followed through a link,
// written or removed; whatever is planted there stays as it is, and a run
// that cannot lock it still writes its session file.
TEST_F(HardeningTest, AnythingAtTheLockFileStaysAndTheRunStillWrites) {
  for (const PlantCase& c : kPlanted) {
    SCOPED_TRACE(c.name);
    home_ = TemporaryFolder();
    WriteFile(At("victim"), "victim");
    fs::create_directories(At(kSessions));
    const std::string lock = At(kStore + "/.lock");
    if (!Plant(c.planted, lock, home_.Path())) {
      if (c.planted == Planted::Device) continue;  // needs root
      ADD_FAILURE() << "cannot plant";
      continue;
    }
    const fs::file_type planted = fs::symlink_status(lock).type();
    const Outcome outcome = Run({}, kStop);
    ExpectCleanEnd(outcome);
    EXPECT_EQ(outcome.standardError, "");
    // A second name of the victim stays its second name.
    EXPECT_EQ(ReadAll(At("victim")), "victim");
    EXPECT_EQ(TypeAt(At("nothing")), fs::file_type::not_found);
    EXPECT_EQ(fs::symlink_status(lock).type(), planted);
    const std::string bytes = ReadAll(At(kSession));
    EXPECT_EQ(bytes, SessionDocumentOf(bytes, "abc", "done", "Stop", "Finished", outcome));
  }
}

// The run record is written in place, so only into a regular file with a
// single name; anything else stays as it is and the run goes on.
TEST_F(HardeningTest, RunRecordIsWrittenOnlyIntoAPlainFile) {
  for (const PlantCase& c : kPlanted) {
    SCOPED_TRACE(c.name);
    home_ = TemporaryFolder();
    WriteFile(At("victim"), "victim");
    fs::create_directories(At(kStore));
    if (!Plant(c.planted, At(kRunRecord), home_.Path())) {
      ASSERT_EQ(c.planted, Planted::Device) << "cannot plant";
      continue;  // needs root
    }
    const fs::file_type before = TypeAt(At(kRunRecord));
    const Outcome outcome = Run({"statusline"}, kStatusLine);
    ExpectCleanEnd(outcome);
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_EQ(ReadAll(At("victim")), "victim");
    EXPECT_EQ(TypeAt(At("nothing")), fs::file_type::not_found);
    EXPECT_EQ(TypeAt(At(kRunRecord)), before);
    // A pipe is not read here: that would wait for a writer.
    if (before == fs::file_type::regular || before == fs::file_type::symlink) {
      const std::string record = ReadAll(At(kRunRecord));
      EXPECT_EQ(record.find("\"fields\"") != std::string::npos, c.planted == Planted::Leftover);
    }
    const std::string usage = ReadAll(At(kUsage));
    EXPECT_EQ(usage, UsageDocumentOf(usage));
  }
}

// A link or a pipe at the session file itself is replaced by a regular
// file, and "SessionEnd" removes a link without touching what it names.
TEST_F(HardeningTest, LinksAndPipesAtTheSessionFileItself) {
  const struct {
    const char* name;
    Planted planted;
    std::string input;
    fs::file_type after;
  } kCases[] = {
      {"symlink replaced", Planted::Symlink, kStop, fs::file_type::regular},
      {"symlink to nothing replaced", Planted::DanglingSymlink, kStop, fs::file_type::regular},
      {"second name replaced", Planted::HardLink, kStop, fs::file_type::regular},
      {"pipe replaced", Planted::Fifo, kStop, fs::file_type::regular},
      {"symlink removed at session end", Planted::Symlink,
       R"({"session_id":"abc","hook_event_name":"SessionEnd"})", fs::file_type::not_found},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    home_ = TemporaryFolder();
    WriteFile(At("victim"), "victim");
    ASSERT_TRUE(Plant(c.planted, At(kSession), home_.Path()));
    const Outcome outcome = Run({}, c.input);
    ExpectCleanEnd(outcome);
    EXPECT_EQ(outcome.standardError, "");
    ExpectVictimUntouched();
    EXPECT_EQ(TypeAt(At(kSession)), c.after);
    if (c.after == fs::file_type::regular) {
      const std::string bytes = ReadAll(At(kSession));
      EXPECT_EQ(bytes, SessionDocumentOf(bytes, "abc", "done", "Stop", "Finished", outcome));
    }
  }
}

// --- Two runs with one process id -------------------------------------------

// A run of the program as process 1 of a pid namespace of its own, as in a
// container. A held run is stopped by the test, through ptrace, when it
// first writes to a temporary file, until Release().
class PidOneRun {
 public:
  PidOneRun(const std::string& home, const std::string& input, bool hold) {
    const std::string work = home + "/run-" + std::to_string(++runs_);
    WriteFile(work + "/stdin", input);
    std::vector<std::string> args = {TargetUnderTest().executable};
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C", "HOME=" + home,
                                    "LANTERNFLY_INDICATORS_DEBUG=1"};
    std::vector<char*> argv = Pointers(args);
    std::vector<char*> envp = Pointers(env);
    stderrPath_ = work + "/stderr";

    int report[2];
    int go[2];
    if (pipe2(report, O_CLOEXEC) != 0 || pipe2(go, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      close(report[0]);
      close(go[1]);
      pid_t program = -1;
      if (unshare(CLONE_NEWPID) == 0) program = fork();
      if (program == 0) {
        // Process 1 of the new namespace: wait for the test, then start.
        char c;
        if (read(go[0], &c, 1) != 1) _exit(121);
        const int in = open((work + "/stdin").c_str(), O_RDONLY);
        const int out = open((work + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(stderrPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        alarm(kHangSeconds);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
      }
      const ssize_t sent = write(report[1], &program, sizeof program);
      (void)sent;
      if (program < 0) _exit(120);
      close(go[0]);
      int status = 0;
      while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    close(report[1]);
    close(go[0]);
    if (read(report[0], &program_, sizeof program_) != sizeof program_) program_ = -1;
    close(report[0]);
    if (program_ < 0) {
      close(go[1]);
      return;
    }
    if (hold) traced_ = Seize();
    const ssize_t sent = write(go[1], "g", 1);
    (void)sent;
    close(go[1]);
    if (traced_) held_ = StopAtFirstTemporaryWrite();
  }
  PidOneRun(const PidOneRun&) = delete;
  PidOneRun& operator=(const PidOneRun&) = delete;
  ~PidOneRun() {
    Release();
    Wait();
  }

  // False when this system gives the test no pid namespace of its own.
  bool Started() const { return program_ > 0; }
  bool Traced() const { return traced_; }
  bool Held() const { return held_; }
  void Release() {
    if (traced_) ptrace(PTRACE_DETACH, program_, nullptr, nullptr);
    traced_ = held_ = false;
  }
  // The program's exit code.
  int Wait() {
    if (child_ <= 0) return exitCode_;
    int status = 0;
    while (waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
    child_ = -1;
    exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return exitCode_;
  }
  std::string StandardError() const { return ReadAll(stderrPath_); }
  // The path of the file that a held run is about to write.
  std::string HeldFile() const { return heldFile_; }

 private:
  bool Seize() {
    if (ptrace(PTRACE_SEIZE, program_, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
      return false;
    }
    int status = 0;
    if (ptrace(PTRACE_INTERRUPT, program_, nullptr, nullptr) != 0 ||
        waitpid(program_, &status, __WALL) != program_ || !WIFSTOPPED(status)) {
      return false;
    }
    return ptrace(PTRACE_SYSCALL, program_, nullptr, nullptr) == 0;
  }

  // Lets the program run from system call to system call until it enters
  // its first write to a file whose name ends in ".tmp".
  bool StopAtFirstTemporaryWrite() {
    for (;;) {
      int status = 0;
      if (waitpid(program_, &status, __WALL) != program_) return false;
      if (!WIFSTOPPED(status)) {
        traced_ = false;  // it ended without such a write
        return false;
      }
      int deliver = 0;
      if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
        __ptrace_syscall_info info{};
        if (ptrace(PTRACE_GET_SYSCALL_INFO, program_, sizeof info, &info) <= 0) return false;
        if (info.op == PTRACE_SYSCALL_INFO_ENTRY && info.entry.nr == SYS_write &&
            info.entry.args[0] > 2) {
          // Runtimes such as a sanitizer's write to pipes of their own.
          std::error_code ignored;
          const std::string file = fs::read_symlink("/proc/" + std::to_string(program_) + "/fd/" +
                                                        std::to_string(info.entry.args[0]),
                                                    ignored)
                                       .string();
          if (file.size() > 4 && file.compare(file.size() - 4, 4, ".tmp") == 0) {
            heldFile_ = file;
            return true;
          }
        }
      } else if (status >> 16 == 0) {
        deliver = WSTOPSIG(status);  // a signal for the program
      }
      if (ptrace(PTRACE_SYSCALL, program_, nullptr, deliver) != 0) return false;
    }
  }

  static inline int runs_ = 0;
  pid_t child_ = -1;
  pid_t program_ = -1;
  bool traced_ = false;
  bool held_ = false;
  int exitCode_ = -1;
  std::string stderrPath_;
  std::string heldFile_;
};

// Two runs in different pid namespaces both have process id 1 and so the
// same temporary path. The first is stopped just before it writes its
// document; the second runs start to end meanwhile; then the first goes on.
// The first must not write into, or publish, the second's file.
TEST_F(HardeningTest, EqualProcessIdsInTwoPidNamespaces) {
  const std::string slow = R"({"session_id":"abc","hook_event_name":"PreToolUse","tool_name":"a"})";
  const std::string fast =
      R"({"session_id":"abc","hook_event_name":"PreToolUse","tool_name":"a-longer-tool-name"})";
  PidOneRun first(home_.Path(), slow, true);
  if (!first.Started()) GTEST_SKIP() << "needs a pid namespace of its own (root)";
  if (!first.Traced()) GTEST_SKIP() << "this system does not let the test trace the run";
  ASSERT_TRUE(first.Held()) << first.StandardError();
  EXPECT_EQ(first.HeldFile(), At(kSession) + ".1.tmp");

  Outcome around;
  around.before = store::ParseTimestamp("2000-01-01T00:00:00Z").value();
  {
    PidOneRun second(home_.Path(), fast, false);
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_EQ(second.StandardError(), "");
  }
  const std::string published = ReadAll(At(kSession));
  first.Release();
  EXPECT_EQ(first.Wait(), 0);
  // The first run started earlier than the file the second published, so
  // it keeps that file as it is and only removes its own temporary file,
  // were it still there.
  EXPECT_EQ(first.StandardError(), "");

  around.after = store::ParseTimestamp("9999-01-01T00:00:00Z").value();
  const std::string bytes = ReadAll(At(kSession));
  EXPECT_EQ(bytes, published);
  EXPECT_EQ(bytes,
            SessionDocumentOf(bytes, "abc", "working", "PreToolUse", "a-longer-tool-name", around));
  for (const auto& entry : fs::directory_iterator(At(kSessions))) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

// --- Folders, limits and sizes ----------------------------------------------

TEST_F(HardeningTest, CreatedFoldersArePrivateWhateverTheUmask) {
  for (const mode_t mask : {0000u, 0022u, 0077u}) {
    for (const bool profileFolderExists : {false, true}) {
      SCOPED_TRACE(std::to_string(mask) + (profileFolderExists ? ", .lanternfly exists" : ""));
      home_ = TemporaryFolder();
      if (profileFolderExists) {
        fs::create_directory(At(".lanternfly"));
        ASSERT_EQ(chmod(At(".lanternfly").c_str(), 0755), 0);
      }
      const Outcome outcome = Run({}, kStop, [mask] { umask(mask); });
      ExpectCleanEnd(outcome);
      const auto mode = [&](const std::string& relative) {
        struct stat info {};
        EXPECT_EQ(stat(At(relative).c_str(), &info), 0) << relative;
        return info.st_mode & 07777;
      };
      EXPECT_EQ(mode(".lanternfly"), profileFolderExists ? 0755u : 0700u);
      EXPECT_EQ(mode(kStore), 0700u);
      EXPECT_EQ(mode(kSessions), 0700u);
      EXPECT_EQ(TypeAt(At(kSession)), fs::file_type::regular);
      EXPECT_EQ(mode(kStore + "/.lock"), 0600u);
    }
  }
}

// A file size limit makes the write fail like a full disk: the run reports
// an Io failure, keeps the old file and exits with 0 instead of dying.
TEST_F(HardeningTest, FileSizeLimitEndsTheRunWithExitCodeZero) {
  const std::string old = R"({"updatedUtc":"2001-01-01T00:00:00.0000000Z"})";
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string input;
    std::string file;
  } kCases[] = {
      {"hook", {}, kStop, kSession},
      {"status line", {"statusline"}, kStatusLine, kUsage},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    WriteFile(At(c.file), old);
    const Outcome outcome = Run(c.arguments, c.input, [] {
      const rlimit limit{64, 64};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(98);
    });
    ExpectCleanEnd(outcome);
    EXPECT_NE(outcome.standardError.find("Io"), std::string::npos) << outcome.standardError;
    EXPECT_EQ(ReadAll(At(c.file)), old);
  }
}

// The stored file is read once into the memory that the parser keeps.
TEST_F(HardeningTest, LargeStoredFileIsReadOnce) {
  if (!fs::exists("/usr/bin/time")) GTEST_SKIP() << "needs /usr/bin/time to measure the run";
  constexpr std::size_t kSize = std::size_t{128} << 20;
  std::string stored = R"({"pad":")";
  stored.append(kSize, 'x');
  stored += R"(","updatedUtc":"9999-01-01T00:00:00Z"})";
  WriteFile(At(kSession), stored);
  Invocation run{{}, kStop};
  run.measureMemory = true;
  const Outcome outcome = RunExecutable(home_.Path(), run);
  ExpectCleanEnd(outcome);
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_EQ(fs::file_size(At(kSession)), stored.size());  // newer: kept
  EXPECT_GT(outcome.peakKib, 0);
#ifndef LANTERNFLY_SANITIZED
  const long limitKib = static_cast<long>(kSize / 1024 * 5 / 4) + 16 * 1024;
  EXPECT_LT(outcome.peakKib, limitKib) << "peak " << outcome.peakKib << " KiB";
#endif
}

// --- Windows ----------------------------------------------------------------

// Without a profile folder the store is below the current folder, a
// relative path; device names must still be ordinary files there.
TEST(WindowsHardening, DeviceNamesInAStoreBelowTheCurrentFolder) {
  if (!TargetUnderTest().UnderWine()) GTEST_SKIP() << "runs against the Windows build";
  for (const char* id : {"NUL", "CON", "PRN", "AUX", "COM1"}) {
    SCOPED_TRACE(id);
    const TemporaryFolder cwd;
    const TemporaryFolder home;
    Invocation run{{}, R"({"session_id":")" + std::string(id) + R"(","hook_event_name":"Stop"})"};
    run.setHome = false;
    run.workingDirectory = cwd.Path();
    // A name that opens a serial device could hang the run.
    run.beforeStart = [] { alarm(kHangSeconds); };
    const Outcome outcome = RunExecutable(home.Path(), run);
    const std::string file = cwd.Path() + "/" + kSessions + "/" + id + ".json";
    const std::string bytes = ReadAll(file);
    Invocation end{{},
                   R"({"session_id":")" + std::string(id) + R"(","hook_event_name":"SessionEnd"})"};
    end.setHome = false;
    end.workingDirectory = cwd.Path();
    end.beforeStart = run.beforeStart;
    const Outcome ended = RunExecutable(home.Path(), end);
    const bool removed = !fs::exists(file);
    ExpectCleanEnd(outcome);
    EXPECT_EQ(outcome.standardError, "");
    EXPECT_EQ(bytes, SessionDocumentOf(bytes, id, "done", "Stop", "Finished", outcome));
    ExpectCleanEnd(ended);
    EXPECT_EQ(ended.standardError, "");
    EXPECT_TRUE(removed);
  }
}

}  // namespace
}  // namespace e2e
