/*
 * Starts programs as child processes for end-to-end tests and reports what they wrote and how they
 * ended. TargetUnderTest settles once, from the environment, what is run and through which
 * wrapper, runner or emulator; CommandFor and BaseEnvironment turn that into words and variables,
 * and Pointers into the arrays that exec takes. These are built before fork, so the child has
 * little left to do but redirect its descriptors, apply limits and identity, and exec.
 * RunExecutable waits and collects an Outcome, SpawnExecutable leaves the waiting to its caller,
 * and HeldOpen keeps a helper alive for its own lifetime. The snapshot functions then describe the
 * files left behind.
 */
#include "e2e/run_executable.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace e2e {

namespace fs = std::filesystem;

namespace {

// Counts in units of 100 ns: 2 s and 550 ns past the Unix epoch give kUnixEpochTicks + 20000005,
// the rest being cut off.
platform::Ticks Now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return platform::kUnixEpochTicks + static_cast<platform::Ticks>(t.tv_sec) * 10000000 +
         t.tv_nsec / 100;
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

const Target& TargetUnderTest() {
  // Built on the first call and kept, so later changes to the environment have no effect. If the
  // lambda throws, nothing is kept and the next call tries again.
  static const Target target = [] {
    Target t;
    const char* exe = std::getenv("LANTERNFLY_E2E_EXE");
    const char* runner = std::getenv("LANTERNFLY_E2E_RUNNER");
    // A runner counts only together with an executable; alone it is ignored and the built
    // executable runs directly.
    if (exe != nullptr && runner != nullptr) {
      t.executable = exe;
      t.runner = runner;
      const char* prefix = std::getenv("WINEPREFIX");
      if (prefix == nullptr) throw std::runtime_error("WINEPREFIX must be set for wine runs");
      t.winePrefix = prefix;
    } else {
      t.executable = exe != nullptr ? exe : LANTERNFLY_EXECUTABLE;
    }
    if (const char* wrapper = std::getenv("LANTERNFLY_E2E_WRAPPER")) {
      // Splits at white space only, without shell quoting: "valgrind -q" gives two words, and a
      // word cannot contain a space.
      std::istringstream words(wrapper);
      for (std::string word; words >> word;) t.wrapper.push_back(word);
    }
#ifdef LANTERNFLY_EMULATOR
    // A cross-built executable runs under the emulator that runs this test.
    if (exe == nullptr) t.emulator = LANTERNFLY_EMULATOR;
#endif
    // Read last, so that it overrides the emulator fixed at build time.
    if (const char* emulator = std::getenv("LANTERNFLY_E2E_EMULATOR")) t.emulator = emulator;
    return t;
  }();
  return target;
}

// Expects an absolute path, since wine maps drive Z: to the root folder by default: /tmp/a becomes
// Z:\tmp\a.
std::string WindowsPath(const std::string& path) {
  std::string out = "Z:" + path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

WineProfile::WineProfile(const Target& target, const std::string& home, bool available) {
  static int counter = 0;
  // The process id separates test processes running at the same time, the counter the runs within
  // one: process 812 gets lfi812-1, then lfi812-2.
  user_ = "lfi" + std::to_string(getpid()) + "-" + std::to_string(++counter);
  if (target.UnderWine() && available) {
    link_ = fs::path(target.winePrefix) / "drive_c" / "users" / user_;
    fs::create_directory_symlink(home, link_);
  }
}

WineProfile::~WineProfile() {
  std::error_code ignored;
  // Removes the link itself, not the home folder it points to. The error_code overload keeps the
  // destructor from throwing.
  if (!link_.empty()) fs::remove(link_, ignored);
}

std::vector<std::string> BaseEnvironment(const Target& target, const std::string& user) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin"};
  if (target.UnderWine()) {
    env.push_back("LC_ALL=C.UTF-8");
    env.push_back("WINEPREFIX=" + target.winePrefix);
    env.push_back("WINEDEBUG=-all");
    env.push_back("USER=" + user);
    if (const char* home = std::getenv("HOME")) env.push_back(std::string("HOME=") + home);
  } else {
    env.push_back("LC_ALL=C");
  }
  return env;
}

// Each word starts the one after it, so the order matters: wrapper "valgrind -q" and an emulator
// give valgrind, -q, the emulator, then the program.
std::vector<std::string> CommandFor(const Target& target, const std::string& program) {
  std::vector<std::string> command = target.wrapper;
  if (target.UnderWine()) command.push_back(target.runner);
  if (target.Emulated()) command.push_back(target.emulator);
  command.push_back(program);
  return command;
}

std::optional<unsigned> UnprivilegedUser() {
  static const std::optional<unsigned> user = []() -> std::optional<unsigned> {
    const passwd* nobody = getpwnam("nobody");
    if (geteuid() != 0 || nobody == nullptr) return std::nullopt;
    // A build below a folder that others cannot enter cannot be run as
    // nobody; find out in a child that takes that identity.
    const uid_t id = nobody->pw_uid;
    const std::string executable = TargetUnderTest().executable;
    const pid_t child = fork();
    if (child == 0) {
      // The user id goes last: once it is given up, the process no longer has the right to change
      // its groups.
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(1);
      // access() checks against the real user id, which setuid called by root changes too. _exit
      // keeps the child from running the test process's exit handlers.
      _exit(access(executable.c_str(), X_OK) == 0 ? 0 : 1);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return static_cast<unsigned>(id);
  }();
  return user;
}

int SpawnExecutable(const std::string& home, const std::vector<std::string>& arguments,
                    const std::string& inputPath) {
  const Target& target = TargetUnderTest();
  std::vector<std::string> env = BaseEnvironment(target, "lfi-spawn");
  env.push_back("HOME=" + home);
  std::vector<std::string> args = CommandFor(target, target.executable);
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  const pid_t child = fork();
  if (child == 0) {
    const int in = open(inputPath.c_str(), O_RDONLY);
    const int null = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // Nothing here waits for the child; the caller has to reap it.
  return child;
}

HeldOpen::HeldOpen(const std::string& helper, const std::string& path) {
  const Target& target = TargetUnderTest();
  int toChild[2];
  int fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> args = CommandFor(target, helper);
  args.push_back(WindowsPath(path));
  std::vector<std::string> env = BaseEnvironment(target, "lfi-holder");
  std::vector<char*> argv = Pointers(args);
  std::vector<char*> envp = Pointers(env);
  pid_ = fork();
  if (pid_ == 0) {
    dup2(toChild[0], 0);
    dup2(fromChild[1], 1);
    // The child must not keep its copy of toChild[1]: while that is open, its standard input never
    // reaches its end, even after the destructor closes input_.
    close(toChild[0]);
    close(toChild[1]);
    close(fromChild[0]);
    close(fromChild[1]);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(toChild[0]);
  // With the parent's copy of the write end closed, a helper that dies without a word ends the
  // read loop below instead of blocking it.
  close(fromChild[1]);
  input_ = toChild[1];
  // The helper says whether it holds the file before the test goes on.
  std::string said;
  char c;
  while (read(fromChild[0], &c, 1) == 1 && c != '\n') said += c;
  close(fromChild[0]);
  while (!said.empty() && said.back() == '\r') said.pop_back();
  // Windows programs may end the line with \r\n, hence the trimming above. Any other answer, or
  // none, leaves holding_ false without throwing, so the test has to ask Holding().
  holding_ = said == "ready";
}

HeldOpen::~HeldOpen() {
  // Closing comes before waiting: a helper that reads its input to the end would otherwise never
  // finish, and waitpid would block.
  if (input_ >= 0) close(input_);
  int status = 0;
  if (pid_ > 0) {
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

namespace {

Outcome RunOnce(const std::string& home, const Invocation& invocation) {
  const Target& target = TargetUnderTest();
  const WineProfile profile(target, home, invocation.setHome);
  const TemporaryFolder work;
  const fs::path in = fs::path(work.Path()) / "stdin";
  const fs::path out = fs::path(work.Path()) / "stdout";
  const fs::path err = fs::path(work.Path()) / "stderr";
  WriteAll(in, invocation.input);

  std::vector<std::string> env = BaseEnvironment(target, profile.User());
  if (invocation.setHome && !target.UnderWine()) env.push_back("HOME=" + home);
  if (invocation.debug) env.push_back("LANTERNFLY_INDICATORS_DEBUG=" + *invocation.debug);
  env.insert(env.end(), invocation.environment.begin(), invocation.environment.end());
  std::vector<char*> envp = Pointers(env);
  std::vector<std::string> args =
      CommandFor(target, invocation.executable.empty() ? target.executable : invocation.executable);
  args.insert(args.end(), invocation.arguments.begin(), invocation.arguments.end());
  const fs::path memory = fs::path(work.Path()) / "memory";
  if (invocation.measureMemory) {
    // Goes in front of the whole command. %M is the peak resident size in KiB, and -o keeps the
    // figure out of the captured standard error.
    args.insert(args.begin(), {"/usr/bin/time", "-f", "%M", "-o", memory.string()});
  }
  std::vector<char*> argv = Pointers(args);

  int pipeFds[2] = {-1, -1};
  if (invocation.stdinFrom == StdinFrom::Pipe) {
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
    // The flag belongs to the open pipe end, not to the descriptor number, so it survives the
    // child's dup2 and exec. The parent's write end still blocks.
    if (invocation.nonBlockingPipe &&
        fcntl(pipeFds[0], F_SETFL, fcntl(pipeFds[0], F_GETFL) | O_NONBLOCK) != 0) {
      throw std::runtime_error("cannot make the pipe non-blocking");
    }
  }
  Outcome outcome;
  outcome.before = Now();
  const pid_t child = fork();
  if (child == 0) {
    switch (invocation.stdinFrom) {
      case StdinFrom::File: {
        const int fd = open(in.c_str(), O_RDONLY);
        dup2(fd, 0);
        close(fd);
        break;
      }
      case StdinFrom::Pipe:
        dup2(pipeFds[0], 0);
        close(pipeFds[0]);
        // A copy of the write end left open in the child would keep it from ever seeing the end of
        // its own input.
        close(pipeFds[1]);
        break;
      case StdinFrom::Closed:
        close(0);
        break;
    }
    // Opened before the identity changes: the files are readable and writable by their owner only,
    // but a descriptor already open stays usable. With StdinFrom::Closed this open takes the free
    // descriptor 0, and close(o) frees it again.
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    close(o);
    close(e);
    if (!invocation.workingDirectory.empty() && chdir(invocation.workingDirectory.c_str()) != 0) {
      // Each step that can fail here has its own exit code, from 123 for beforeStart to 127 for
      // exec, so Outcome::exitCode hints at where the start broke off.
      _exit(126);
    }
    if (invocation.addressSpaceLimit != 0) {
      const rlimit limit{invocation.addressSpaceLimit, invocation.addressSpaceLimit};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(124);
    }
    if (invocation.userId) {
      const auto id = static_cast<uid_t>(*invocation.userId);
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(125);
    }
    // What the test runs here must not unwind into the test's own code in
    // this copy of its process, whose scopes would remove the test's folders.
    try {
      if (invocation.beforeStart) invocation.beforeStart();
    } catch (...) {
      _exit(123);
    }
    // The command is looked up along the test process's own PATH, not the one in envp.
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (invocation.stdinFrom == StdinFrom::Pipe) {
    // A run may stop reading early; that must not end the test.
    signal(SIGPIPE, SIG_IGN);
    // Once the parent holds no read end, writing to a run that has ended fails instead of blocking
    // on a full pipe.
    close(pipeFds[0]);
    if (invocation.beforeInput) invocation.beforeInput(child);
    const char* p = invocation.input.data();
    std::size_t left = invocation.input.size();
    // A write may take only part of the bytes, so the rest is offered again. Errors other than an
    // interruption end the feeding, and the outcome is still collected.
    while (left > 0) {
      const ssize_t n = write(pipeFds[1], p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    close(pipeFds[1]);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  outcome.after = Now();
  if (invocation.measureMemory) {
    std::istringstream(ReadAll(memory)) >> outcome.peakKib;
  }
  // Follows the shell's convention for signals: a run ended by SIGKILL (9) reports 137.
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.standardOutput = ReadAll(out);
  outcome.standardError = ReadAll(err);
  return outcome;
}

}  // namespace

Outcome RunExecutable(const std::string& home, const Invocation& invocation) {
  Outcome outcome = RunOnce(home, invocation);
  // On a loaded machine wine sometimes fails to start a program: it ends
  // at once with status 1 and says nothing. Neither program ever ends so
  // (the hook always exits 0, the reader says why it fails), so such a
  // run is made once more, unless the test acts on the run itself.
  if (TargetUnderTest().UnderWine() && outcome.exitCode == 1 && outcome.standardOutput.empty() &&
      outcome.standardError.empty() && !invocation.beforeStart && !invocation.beforeInput) {
    // Replaces the whole first outcome, clock readings included; a second silent failure is
    // returned as it is.
    outcome = RunOnce(home, invocation);
  }
  return outcome;
}

// A folder with contents shows only through the files below it: a/b.txt gives the key "a/b.txt"
// and none for "a".
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    // Wine keeps its own folders in every profile it sees.
    if (TargetUnderTest().UnderWine() && relative.rfind("AppData", 0) == 0) continue;
    if (it->is_regular_file()) {
      files[relative] = ReadAll(it->path());
    } else if (it->is_directory() && fs::is_empty(it->path(), ignored)) {
      files[relative] = "<folder>";
    }
  }
  return files;
}

std::map<std::string, std::string> WithoutContextFiles(std::map<std::string, std::string> files) {
  std::erase_if(files, [](const auto& entry) {
    // Matches by prefix, so the folder's own entry when empty, and any sibling whose name begins
    // with "context", go too.
    return entry.first.rfind(".lanternfly/indicators/context", 0) == 0;
  });
  return files;
}

std::map<std::string, std::string> WithoutLockFile(std::map<std::string, std::string> files) {
  const auto lock = files.find(".lanternfly/indicators/.lock");
  if (lock != files.end()) {
    // Not fatal: the test is marked as failed, but the entry is still erased and the comparison
    // goes on.
    EXPECT_EQ(lock->second, "") << "the lock file holds bytes";
    files.erase(lock);
  }
  return files;
}

std::vector<char*> Pointers(std::vector<std::string>& words) {
  std::vector<char*> pointers;
  // Taken by reference, since pointers into a copy would dangle. Adding or changing words
  // afterwards can invalidate the pointers, so callers complete their list first.
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace e2e
