// Runs the built executable as the agent host would, for end-to-end tests.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "support/temporary_folder.h"

namespace e2e {

enum class StdinFrom { File, Pipe, Closed };

struct Invocation {
  std::vector<std::string> arguments;
  std::string input;
  std::optional<std::string> debug = "1";  // LANTERNFLY_INDICATORS_DEBUG
  StdinFrom stdinFrom = StdinFrom::File;
  bool setHome = true;             // false: HOME is left out
  std::string workingDirectory;    // empty: the test's own
  std::optional<unsigned> userId;  // run as this user and group (root only)
  // Measure the run's peak memory through /usr/bin/time, whose small
  // process starts it, so the test process's own size does not count.
  bool measureMemory = false;
  // A limit of the run's address space in bytes (0: none), to starve it.
  unsigned long long addressSpaceLimit = 0;
  // With StdinFrom::Pipe: the run's end of the pipe is non-blocking, and
  // this is called with the run's process id before any input is written.
  bool nonBlockingPipe = false;
  std::function<void(int pid)> beforeInput;
  std::string executable;                // empty: the program under test
  std::vector<std::string> environment;  // NAME=value entries added to the scrubbed set
  // Runs in the child just before the program takes its place, so that
  // getpid() there is the program's process id: to plant files at the
  // program's temporary paths, or to set a limit or the umask. Only for the
  // Linux executable run directly.
  std::function<void()> beforeStart;
};

struct Outcome {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
  platform::Ticks before = 0;  // clock readings around the run
  platform::Ticks after = 0;
  long peakKib = 0;  // with measureMemory: the run's peak resident set size
};

// The program under test: the Linux executable this test was built with
// (under the build's emulator when it was cross-compiled), the one that
// LANTERNFLY_E2E_EXE names (under LANTERNFLY_E2E_EMULATOR when that is
// set, for instance qemu-aarch64-static), or, when LANTERNFLY_E2E_RUNNER is
// set too, a Windows executable run by that runner (cmake/wine-run.sh)
// under wine, whose profile folder the tests point at their temporary
// folder.
struct Target {
  std::string executable;
  std::string runner;  // empty: run the executable directly
  // Words put before the command, from LANTERNFLY_E2E_WRAPPER (for
  // instance valgrind and its options).
  std::vector<std::string> wrapper;
  std::string winePrefix;
  // Runs a Linux executable of another processor (qemu-aarch64-static).
  // Its memory and address space are the emulator's, not the program's.
  std::string emulator;
  bool UnderWine() const { return !runner.empty(); }
  bool Emulated() const { return !emulator.empty(); }
};
const Target& TargetUnderTest();

// Under wine the profile folder is C:\users\<USER>; each run gets a fresh
// user name whose folder there is a link to the test's HOME (when
// `available`), removed on destruction.
class WineProfile {
 public:
  WineProfile(const Target& target, const std::string& home, bool available);
  WineProfile(const WineProfile&) = delete;
  WineProfile& operator=(const WineProfile&) = delete;
  ~WineProfile();
  const std::string& User() const { return user_; }

 private:
  std::string user_;
  std::filesystem::path link_;
};

// The scrubbed environment of a run as `user` (a user name under wine),
// HOME still to come when not under wine.
std::vector<std::string> BaseEnvironment(const Target& target, const std::string& user);

// The words that start `program` on the target: the wrapper, wine's runner
// or the emulator, then the program.
std::vector<std::string> CommandFor(const Target& target, const std::string& program);

// Runs the program with its profile folder at `home` (unless the invocation
// says otherwise) and an otherwise scrubbed environment, waits for it and
// collects what it wrote.
Outcome RunExecutable(const std::string& home, const Invocation& invocation);

// Starts the program on the input file with HOME at `home`, stdout and
// stderr on /dev/null, and returns at once with its process id.
int SpawnExecutable(const std::string& home, const std::vector<std::string>& arguments,
                    const std::string& inputPath);

// The user id of `nobody` when the tests run as root and that user can run
// the executable from where it was built; nullopt otherwise.
std::optional<unsigned> UnprivilegedUser();

// The path by which a Windows program reaches a file of this machine.
std::string WindowsPath(const std::string& path);

// A Windows helper, started under wine, that holds a file open for reading
// (without delete sharing) from construction until destruction.
class HeldOpen {
 public:
  HeldOpen(const std::string& helper, const std::string& path);
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  ~HeldOpen();
  bool Holding() const { return holding_; }

 private:
  int pid_ = -1;
  int input_ = -1;
  bool holding_ = false;
};

// Every regular file below `root`, by its path relative to `root`, with its
// bytes. Folders appear with the value "<folder>" when they are empty.
std::map<std::string, std::string> Snapshot(const std::string& root);

// The files of a snapshot without the store's context folder, whose
// documents name this machine and the processes of the run.
std::map<std::string, std::string> WithoutContextFiles(std::map<std::string, std::string> files);

// The files of a snapshot without the store's lock file, which is empty
// whenever it is there (a test fails otherwise).
std::map<std::string, std::string> WithoutLockFile(std::map<std::string, std::string> files);

// All bytes of a file, or nothing when it cannot be read.
std::string ReadAll(const std::filesystem::path& path);

// The null-terminated array of C strings that execve takes; it points into
// `words`, which must outlive it.
std::vector<char*> Pointers(std::vector<std::string>& words);

// The tests' temporary folders, each removed with all it holds when done.
using testing_support::TemporaryFolder;

}  // namespace e2e
