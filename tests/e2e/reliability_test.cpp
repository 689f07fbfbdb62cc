// Reliability of the real executable: overlapping runs with readers
// watching the store, faults of a real file system for root and for an
// ordinary user, and bad input at scale.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>

#include "e2e/run_executable.h"
#include "input/json_reader.h"
#include "input/lookup.h"
#include "platform/failure.h"
#include "support/documents.h"
#include "support/store_fixtures.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

using testing_support::Accepts;
using testing_support::IsReport;
using testing_support::kRunRecord;
using testing_support::kSessions;
using testing_support::kStopEvent;
using testing_support::kUsage;

// The parent folders come first because an ofstream does not create them. The temporary stream
// closes at the end of the statement, so the bytes are in the file before the caller starts a run
// that reads it.
void WriteFile(const std::string& path, const std::string& bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// An emulated target still counts as plain here; MeasurableRun rules it out separately.
bool PlainRun() {
  const Target& target = TargetUnderTest();
  return !target.UnderWine() && target.wrapper.empty();
}

// The run's own memory is measured or limited only when nothing stands
// between the test and the executable.
bool MeasurableRun() { return PlainRun() && !TargetUnderTest().Emulated(); }

// --- Overlapping runs -------------------------------------------------------

struct ReaderCounts {
  // Counts the files opened of all three kinds, so each of the other counters is a part of it.
  long reads = 0;
  long brokenSessionFiles = 0;
  long brokenSnapshots = 0;
  long partialRunRecords = 0;
};

// All bytes of the file, read through one descriptor, or nullopt when it
// cannot be opened.
std::optional<std::string> ReadOpened(const std::string& path) {
  const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file < 0) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read(file, buffer, sizeof buffer);
    // A signal can interrupt a read without any fault in the file, so the read is tried again.
    // Otherwise a whole file could look cut short and be counted as broken.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  close(file);
  return bytes;
}

// Reads and parses every store file in a loop until `stop` closes, then
// writes its counts to `report`.
[[noreturn]] void ReaderLoop(const std::string& home, int stop, const std::string& report) {
  ReaderCounts counts;
  const std::string sessions = home + "/" + kSessions;
  for (;;) {
    // Nothing is ever written to this pipe. When its last write end closes, poll reports a hangup,
    // even though only POLLIN was asked for, and returns a count above zero. The zero timeout
    // makes this a quick check between passes.
    pollfd fd{stop, POLLIN, 0};
    if (poll(&fd, 1, 0) > 0) break;
    if (DIR* dir = opendir(sessions.c_str())) {
      while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // The length test must come first: for a shorter name such as "..", size() - 5 would wrap
        // around and compare would throw. For "s3.json" the comparison starts at 7 - 5 = 2 and
        // matches. Names with other endings, temporary files among them, are passed over.
        if (name.size() < 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
        // Read through the one descriptor: a file removed after it opened
        // stays readable through it, and one removed before is skipped.
        const auto bytes = ReadOpened(sessions + "/" + name);
        if (!bytes) continue;  // removed since the listing
        ++counts.reads;
        if (!Accepts(*bytes)) ++counts.brokenSessionFiles;
      }
      closedir(dir);
    }
    if (const auto bytes = ReadOpened(home + "/" + kUsage)) {
      ++counts.reads;
      if (!Accepts(*bytes)) ++counts.brokenSnapshots;
    }
    // Counted apart from the other two kinds because the test only prints this number and does not
    // require it to be zero.
    if (const auto bytes = ReadOpened(home + "/" + kRunRecord)) {
      ++counts.reads;
      if (!Accepts(*bytes)) ++counts.partialRunRecords;
    }
  }
  // The order of the four numbers must match the extraction in the test. The temporary stream is
  // flushed and closed by the end of this statement, which matters because _exit runs no
  // destructors.
  std::ofstream(report) << counts.reads << " " << counts.brokenSessionFiles << " "
                        << counts.brokenSnapshots << " " << counts.partialRunRecords;
  // The forked child holds copies of the parent's stdio buffers and exit handlers. A normal exit
  // could print buffered test output a second time.
  _exit(0);
}

TEST(OverlapTest, ReadersNeverSeePartialFiles) {
  if (!PlainRun()) GTEST_SKIP() << "runs the Linux executable directly";
#ifdef LANTERNFLY_SANITIZED
  // Sanitized runs start many times slower; fewer of them still overlap.
  constexpr int kRuns = 600;
#else
  constexpr int kRuns = 3000;
#endif
  constexpr int kParallel = 40;
  constexpr int kSessionsCount = 8;
  constexpr int kReaders = 4;
  const TemporaryFolder home;
  const TemporaryFolder inputs;

  // Every run has its own input, so the file that remains names its run.
  struct Run {
    std::vector<std::string> arguments;
    std::string input;
    int session;  // -1: status line
  };
  std::vector<Run> runs;
  for (int k = 0; k < kRuns; ++k) {
    const std::string path = inputs.Path() + "/" + std::to_string(k) + ".json";
    // Every fourth run is a status line and the other three are hook events. Those three share one
    // session: k = 12, 13 and 14 all give (k / 4) % 8 = 3, so runs launched next to each other
    // compete for the same file s3.json.
    if (k % 4 == 3) {
      WriteFile(path, R"({"session_id":"s)" + std::to_string(k % kSessionsCount) +
                          R"(","model":{},"rate_limits":{"run":)" + std::to_string(k) + "}}");
      runs.push_back({{"statusline"}, path, -1});
    } else {
      const int session = (k / 4) % kSessionsCount;
      // The run number travels in the tool name and is later read back from the "detail" field,
      // which ties the surviving file to the run that wrote it.
      WriteFile(path, R"({"session_id":"s)" + std::to_string(session) +
                          R"(","hook_event_name":"PreToolUse","cwd":"/w","tool_name":"run-)" +
                          std::to_string(k) + "\"}");
      runs.push_back({{}, path, session});
    }
  }
  const std::string endingInput = inputs.Path() + "/end.json";
  WriteFile(endingInput, R"({"session_id":"ending","hook_event_name":"SessionEnd"})");
  const std::string startingInput = inputs.Path() + "/start.json";
  WriteFile(startingInput, R"({"session_id":"ending","hook_event_name":"SessionStart"})");

  int stop[2];
  ASSERT_EQ(pipe(stop), 0);
  std::vector<pid_t> readers;
  for (int r = 0; r < kReaders; ++r) {
    const pid_t pid = fork();
    if (pid == 0) {
      // A reader that kept its own copy of the write end would never see the hangup, and the test
      // would wait for it forever. ReaderLoop does not return, so the child never goes on to the
      // lines below.
      close(stop[1]);
      ReaderLoop(home.Path(), stop[0], inputs.Path() + "/reader-" + std::to_string(r));
    }
    readers.push_back(pid);
  }
  close(stop[0]);

  // The session that ends has its file before the storm begins.
  int status = 0;
  // Waiting here guarantees that ending.json exists before the assertion and before any
  // overlapping run starts.
  waitpid(SpawnExecutable(home.Path(), {}, startingInput), &status, 0);
  ASSERT_TRUE(fs::exists(home.Path() + "/" + kSessions + "/ending.json"));

  // Only a guard against a hung run: a slow machine must not fail the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(600);
  int launched = 0;
  int running = 0;
  int failedExits = 0;
  bool ended = false;
  while (launched < kRuns || running > 0) {
    // Tops the storm up to kParallel processes. Once the deadline has passed nothing more is
    // launched, but the runs already started are still waited for.
    while (running < kParallel && launched < kRuns && std::chrono::steady_clock::now() < deadline) {
      SpawnExecutable(home.Path(), runs[static_cast<std::size_t>(launched)].arguments,
                      runs[static_cast<std::size_t>(launched)].input);
      ++launched;
      ++running;
      // The session end is sent in the middle of the storm, so the removal happens while other
      // runs write. It is counted in running, which can briefly reach 41, but not in launched, so
      // launched still indexes runs.
      if (!ended && launched == kRuns / 2) {
        SpawnExecutable(home.Path(), {}, endingInput);
        ++running;
        ended = true;
      }
    }
    // Reached when the deadline has passed with runs still unlaunched. Calling wait now would
    // block for good, because the only children left are readers that stop only after the pipe
    // closes.
    if (running == 0) break;
    const pid_t done = wait(&status);
    if (done < 0) break;
    // wait returns any child, so a reader that ended early can turn up here. It was never counted
    // in running and must not lower it.
    if (std::find(readers.begin(), readers.end(), done) != readers.end()) continue;
    --running;
    // A run killed by a signal counts as a failure as well as one with a nonzero exit code.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failedExits;
  }
  // Closes the last write end and so tells the readers to finish. This must come before the
  // waitpid calls below, which would otherwise never return.
  close(stop[1]);
  ReaderCounts total;
  for (std::size_t r = 0; r < readers.size(); ++r) {
    // A reader writes its report just before it exits, so the report is read only after the wait.
    waitpid(readers[r], &status, 0);
    std::istringstream counts(ReadAll(inputs.Path() + "/reader-" + std::to_string(r)));
    ReaderCounts c;
    counts >> c.reads >> c.brokenSessionFiles >> c.brokenSnapshots >> c.partialRunRecords;
    total.reads += c.reads;
    total.brokenSessionFiles += c.brokenSessionFiles;
    total.brokenSnapshots += c.brokenSnapshots;
    total.partialRunRecords += c.partialRunRecords;
  }
  std::printf("overlap: %d runs, %ld reads, %ld run records seen partial (allowed)\n", launched,
              total.reads, total.partialRunRecords);

  EXPECT_EQ(launched, kRuns) << "the time bound cut the storm short";
  EXPECT_EQ(failedExits, 0);
  // Without any reads, the zero counts of broken files below would prove nothing.
  EXPECT_GT(total.reads, 0);
  EXPECT_EQ(total.brokenSessionFiles, 0);
  EXPECT_EQ(total.brokenSnapshots, 0);

  // No temporary file is left, and every file is one run's whole document.
  const Files store = Snapshot(home.Path());
  for (const auto& [path, bytes] : store) {
    EXPECT_EQ(path.find(".tmp"), std::string::npos) << path;
  }
  // Only the start and end events use the id "ending", so no other run could have brought the file
  // back.
  EXPECT_EQ(store.count(kSessions + "/ending.json"), 0u);
  for (int session = 0; session < kSessionsCount; ++session) {
    const std::string path = kSessions + "/s" + std::to_string(session) + ".json";
    ASSERT_EQ(store.count(path), 1u) << path;
    const input::Document doc = input::Document::Parse(platform::ByteBuffer(store.at(path)));
    const auto detail = input::LookupText(doc, "detail").value_or("");
    // rfind with position 0 tests for a prefix. This is an ASSERT because the next line depends on
    // it: "run-13" gives 13, while other text could make substr or stoi throw.
    ASSERT_EQ(detail.rfind("run-", 0), 0u) << detail;
    const int k = std::stoi(detail.substr(4));
    // The number must belong to a run of this very session: for run-13, 13 / 4 = 3, so it may only
    // stand in s3.json.
    EXPECT_EQ(runs[static_cast<std::size_t>(k)].session, session);
    // Only the detail and the time are taken from the file, since neither the winning run nor its
    // clock can be known beforehand. Everything else is fixed, so bytes mixed from two runs, or a
    // leftover tail of a longer document, fail the comparison.
    const std::string expected =
        "{\r\n  \"sessionId\": \"s" + std::to_string(session) +
        "\",\r\n  \"state\": \"working\",\r\n  \"cwd\": \"/w\",\r\n  \"transcriptPath\": null,"
        "\r\n  \"event\": \"PreToolUse\",\r\n  \"detail\": \"" +
        detail + "\",\r\n  \"updatedUtc\": \"" + input::LookupText(doc, "updatedUtc").value_or("") +
        "\"\r\n}";
    EXPECT_EQ(store.at(path), expected);
  }
  const std::string usage = store.at(kUsage);
  const input::Document snapshot = input::Document::Parse(platform::ByteBuffer(usage));
  EXPECT_NE(usage.find("\"rateLimits\": {\r\n    \"run\": "), std::string::npos);
}

// --- Faults of a real file system -------------------------------------------

const std::string& kOldSession = testing_support::kOldDocument;
const std::string& kNewerSession = testing_support::kNewerDocument;

struct FaultRun {
  Outcome outcome;
  Files store;
};

// Sets up HOME with the session file (owned by `user` when given), lets
// `prepare` break something, runs one Stop event as that user, and returns
// what it did and what the store holds afterwards.
FaultRun RunWithFault(const std::string& stored, std::optional<unsigned> user,
                      void (*prepare)(const std::string&)) {
  const TemporaryFolder home;
  WriteFile(home.Path() + "/" + kSessions + "/abc.json", stored);
  if (user) {
    // The iterator does not yield the starting folder itself, which is why home gets its own chown
    // below. Without the change of owner, an ordinary user would fail on ownership and not on the
    // fault under test.
    for (auto it = fs::recursive_directory_iterator(home.Path());
         it != fs::recursive_directory_iterator(); ++it) {
      EXPECT_EQ(lchown(it->path().c_str(), *user, *user), 0);
    }
    EXPECT_EQ(chown(home.Path().c_str(), *user, *user), 0);
  }
  // Runs after the change of owner, so anything prepare creates belongs to the user running the
  // tests and not to `user`.
  prepare(home.Path());
  Invocation run{{}, kStopEvent};
  run.userId = user;
  FaultRun result{RunExecutable(home.Path(), run), {}};
  // Gives the owner full rights back so that a test user other than root can read the store and
  // remove the folder. Each folder is opened up in the loop body before the increment descends
  // into it. The run is already over, so its result is not affected.
  for (auto it = fs::recursive_directory_iterator(home.Path());
       it != fs::recursive_directory_iterator(); ++it) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add);
  }
  result.store = WithoutLockFile(Snapshot(home.Path()));
  return result;
}

std::optional<unsigned> Nobody() { return UnprivilegedUser(); }

class FileSystemFaultTest : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running.
  void SetUp() override {
    if (!PlainRun()) GTEST_SKIP() << "runs the Linux executable directly";
  }
  // Runs the case as this user and, when the tests run as root, as nobody.
  std::vector<std::pair<const char*, std::optional<unsigned>>> Users() {
    // nullopt means that the run keeps the identity of the test process.
    std::vector<std::pair<const char*, std::optional<unsigned>>> users = {
        {geteuid() == 0 ? "root" : "this user", std::nullopt}};
    if (const auto nobody = Nobody()) users.push_back({"nobody", nobody});
    return users;
  }
};

// Holds for faults and bad input alike: problems may show on standard error, but not in the exit
// code or on standard output.
void ExpectCleanEnd(const Outcome& outcome) {
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardOutput, "");
}

void ExpectReported(const Outcome& outcome) {
  EXPECT_TRUE(IsReport(outcome.standardError)) << outcome.standardError;
}

TEST_F(FileSystemFaultTest, SessionsFolderWithoutWritePermission) {
  for (const auto& [who, user] : Users()) {
    SCOPED_TRACE(who);
    const FaultRun run = RunWithFault(kOldSession, user, [](const std::string& home) {
      // Files can still be listed and opened, but no entry can be created, renamed or removed in
      // the folder. The lambda captures nothing, as it must to convert to the plain function
      // pointer that RunWithFault takes.
      fs::permissions(home + "/" + kSessions, fs::perms::owner_read | fs::perms::owner_exec);
    });
    ExpectCleanEnd(run.outcome);
    // When the tests run as root, the "nobody" case has `user` set and is therefore not
    // privileged.
    const bool privileged = !user && geteuid() == 0;
    if (privileged) {
      // Root is not held back by permissions: the write goes through.
      EXPECT_EQ(run.outcome.standardError, "");
      EXPECT_NE(run.store.at(kSessions + "/abc.json"), kOldSession);
    } else {
      ExpectReported(run.outcome);
      EXPECT_NE(run.outcome.standardError.find("AccessDenied"), std::string::npos);
      // Comparing the whole map also shows that no temporary file was left behind.
      EXPECT_EQ(run.store, (Files{{kSessions + "/abc.json", kOldSession}}));
    }
  }
}

TEST_F(FileSystemFaultTest, SessionFileWithoutReadPermission) {
  for (const auto& [who, user] : Users()) {
    SCOPED_TRACE(who);
    // The stored file is newer; only a run that can read it keeps it.
    const FaultRun run = RunWithFault(kNewerSession, user, [](const std::string& home) {
      fs::permissions(home + "/" + kSessions + "/abc.json", fs::perms::none);
    });
    ExpectCleanEnd(run.outcome);
    EXPECT_EQ(run.outcome.standardError, "");
    const bool privileged = !user && geteuid() == 0;
    const std::string& now = run.store.at(kSessions + "/abc.json");
    if (privileged) {
      EXPECT_EQ(now, kNewerSession);
    } else {
      // The ordinary user cannot see that the stored state is newer, so the Stop event replaces
      // it. The missing permission is on the file, while replacing a file needs write permission
      // on its folder.
      EXPECT_NE(now.find("\"state\": \"done\""), std::string::npos);
    }
    EXPECT_EQ(run.store.size(), 1u);
  }
}

TEST_F(FileSystemFaultTest, FullDisk) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
  const TemporaryFolder home;
  if (mount("tmpfs", home.Path().c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "this system does not let the test mount a tmpfs";
  }
  // Unmounted before its folder is removed, however the test ends.
  const struct Unmount {
    const std::string& at;
    ~Unmount() { umount(at.c_str()); }
  } unmount{home.Path()};
  // Written before the filler so that the old session already has its blocks when the disk fills
  // up.
  WriteFile(home.Path() + "/" + kSessions + "/abc.json", kOldSession);
  {
    // Fill every remaining block.
    std::ofstream filler(home.Path() + "/filler", std::ios::binary);
    const std::string block(4096, 'x');
    // 64 blocks of 4 KiB are 256 KiB, four times the size of the mount, so the stream fails before
    // the loop runs out. The flush sends each block to the file at once, so the failure shows in
    // the loop condition.
    for (int i = 0; i < 64 && filler; ++i) filler << block << std::flush;
  }
  const Outcome outcome = RunExecutable(home.Path(), Invocation{{}, kStopEvent});
  const Files store = Snapshot(home.Path());
  ExpectCleanEnd(outcome);
  ExpectReported(outcome);
  EXPECT_EQ(store.at(kSessions + "/abc.json"), kOldSession);
  // The temporary file that could not be written may stay; nothing else.
  for (const auto& [path, bytes] : store) {
    EXPECT_TRUE(path == kSessions + "/abc.json" || path == "filler" ||
                path.find(".tmp") != std::string::npos)
        << path;
  }
}

TEST_F(FileSystemFaultTest, BlockedPathsAsAnOrdinaryUser) {
  const auto nobody = Nobody();
  if (!nobody) GTEST_SKIP() << "needs root, and a build that nobody can run";
  const FaultRun blocked = RunWithFault(kOldSession, nobody, [](const std::string& home) {
    // With a plain file where the folder should be, the sessions folder can be neither entered nor
    // created.
    fs::remove_all(home + "/" + kSessions);
    WriteFile(home + "/" + kSessions, "a file");
  });
  ExpectCleanEnd(blocked.outcome);
  ExpectReported(blocked.outcome);
  EXPECT_EQ(blocked.store, (Files{{kSessions, "a file"}}));
}

// --- Bad input at scale -----------------------------------------------------

struct ScaleCase {
  const char* name;
  std::string input;
  bool written;  // whether the session file appears
  // Peak memory allowed for each byte of input, on top of a fixed 16 MiB.
  double memoryPerInputByte;
};

void RunAtScale(const ScaleCase& c) {
  SCOPED_TRACE(c.name);
  const TemporaryFolder home;
  Invocation run{{}, c.input};
  run.measureMemory = MeasurableRun();
  const Outcome outcome = RunExecutable(home.Path(), run);
  const Files store = Snapshot(home.Path());
  ExpectCleanEnd(outcome);
  EXPECT_EQ(store.count(kSessions + "/abc.json"), c.written ? 1u : 0u);
  if (!c.written) ExpectReported(outcome);
  if (!run.measureMemory) return;
  // Shows that a peak was really measured; a zero would pass the upper limit without meaning
  // anything.
  EXPECT_GT(outcome.peakKib, 0);
  // The limit is in KiB. For the 1 MiB of random bytes at 1.5 it is 1536 + 16384 = 17920 KiB; for
  // inputs of a few bytes it is practically the fixed 16 MiB.
  const double limitKib =
      c.memoryPerInputByte * static_cast<double>(c.input.size()) / 1024.0 + 16 * 1024;
#ifndef LANTERNFLY_SANITIZED
  EXPECT_LT(static_cast<double>(outcome.peakKib), limitKib) << "peak " << outcome.peakKib << " KiB";
#else
  (void)limitKib;
#endif
}

TEST(BadInputAtScaleTest, Cases) {
  if (!PlainRun()) GTEST_SKIP() << "runs the Linux executable directly";
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string noise(1 << 20, '\0');
  for (char& c : noise) c = static_cast<char>(random());
  std::string members = "{";
  for (int i = 0; i < 1000000; ++i)
    members += "\"m" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  // The loop leaves a trailing comma, so these members complete a valid object. Coming last, they
  // are reached only after the million others.
  members += R"("session_id":"abc","hook_event_name":"Stop"})";
  // The nested arrays are balanced, well-formed JSON, yet no session file is expected from them
  // either. The cut inputs end in the middle of a string, whereas the truncated UTF-8 case has its
  // closing quote and brace and is wrong only in its bytes.
  const ScaleCase kCases[] = {
      {"100,000 nested arrays", std::string(100000, '[') + std::string(100000, ']'), false, 1.5},
      {"a million members", members, true, 3.0},
      {"random bytes", noise, false, 1.5},
      {"cut inside a UTF-8 sequence", "{\"session_id\":\"ab\xE2\x82", false, 1.5},
      {"cut inside an escape", R"({"session_id":"ab\u00)", false, 1.5},
      {"truncated UTF-8 inside a string",
       "{\"session_id\":\"ab\xE2\x82\",\"hook_event_name\":\"Stop\"}", false, 1.5},
  };
  for (const auto& c : kCases) RunAtScale(c);
}

// A run that cannot get the memory for its input still ends with exit
// code 0 and, under debug, says why.
TEST(BadInputAtScaleTest, OutOfMemoryStillExitsZero) {
#ifdef LANTERNFLY_SANITIZED
  GTEST_SKIP() << "sanitizers need more address space than the limit leaves";
#endif
  if (!MeasurableRun()) GTEST_SKIP() << "limits the Linux executable's own address space";
  std::string text = R"({"session_id":"abc","hook_event_name":"Stop","pad":")";
  // The padding is 96 MiB, twice the address space granted below, so the input cannot be held in
  // memory as a whole.
  text.append(96u << 20, 'x');
  text += "\"}";
  // A file can tell its size beforehand and a pipe cannot, so the shortage is tried with both.
  for (const StdinFrom from : {StdinFrom::File, StdinFrom::Pipe}) {
    const TemporaryFolder home;
    Invocation run{{}, text};
    run.stdinFrom = from;
    run.addressSpaceLimit = 48ull << 20;
    const Outcome outcome = RunExecutable(home.Path(), run);
    const Files store = Snapshot(home.Path());
    ExpectCleanEnd(outcome);
    EXPECT_NE(outcome.standardError.find("OutOfMemory"), std::string::npos)
        << outcome.standardError;
    // Unlike in RunWithFault, the snapshot is not filtered, so even a lock file would fail this
    // check.
    EXPECT_TRUE(store.empty());
  }
}

TEST(BadInputAtScaleTest, Event256MiB) {
  if (!PlainRun()) GTEST_SKIP() << "runs the Linux executable directly";
  std::string text;
  // Reserves room up front so that the text does not repeatedly move to larger buffers while it
  // grows.
  text.reserve(256u << 20);
  text =
      R"({"session_id":"abc","hook_event_name":"PostToolUse","tool_name":"Read","tool_response":")";
  const std::string line = "caf\xC3\xA9 \\\"line\\\" \\u00e9\\n";
  while (text.size() < (256u << 20)) text += line;
  text += "\"}";
  // At 1.2 the limit is about 307 + 16 = 323 MiB, so a run that held a second full copy of the
  // input would exceed it.
  RunAtScale({"256 MiB event", text, true, 1.2});
}

}  // namespace
}  // namespace e2e
