#include "e2e/run_executable.h"

#include <fcntl.h>
#include <grp.h>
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

app::Ticks Now() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return 621355968000000000LL + static_cast<app::Ticks>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

}  // namespace

std::string MakeTemporaryFolder() {
  std::string pattern = (fs::temp_directory_path() / "lanternfly-e2e-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void RemoveTree(const std::string& path) {
  std::error_code ignored;
  // Restore permissions that a test took away, so the tree can be removed.
  for (auto it = fs::recursive_directory_iterator(path, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path, ignored);
}

Outcome RunExecutable(const std::string& executable, const std::string& home,
                      const Invocation& invocation) {
  const std::string work = MakeTemporaryFolder();
  const fs::path in = fs::path(work) / "stdin";
  const fs::path out = fs::path(work) / "stdout";
  const fs::path err = fs::path(work) / "stderr";
  WriteAll(in, invocation.input);

  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  if (invocation.setHome) env.push_back("HOME=" + home);
  if (invocation.debug) env.push_back("LANTERNFLY_INDICATORS_DEBUG=" + *invocation.debug);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {executable};
  args.insert(args.end(), invocation.arguments.begin(), invocation.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int pipeFds[2] = {-1, -1};
  if (invocation.stdinFrom == StdinFrom::Pipe && pipe(pipeFds) != 0) {
    throw std::runtime_error("pipe failed");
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
        close(pipeFds[1]);
        break;
      case StdinFrom::Closed:
        close(0);
        break;
    }
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    close(o);
    close(e);
    if (!invocation.workingDirectory.empty() && chdir(invocation.workingDirectory.c_str()) != 0) {
      _exit(126);
    }
    if (invocation.userId) {
      const auto id = static_cast<uid_t>(*invocation.userId);
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(125);
    }
    execve(executable.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  if (invocation.stdinFrom == StdinFrom::Pipe) {
    close(pipeFds[0]);
    const char* p = invocation.input.data();
    std::size_t left = invocation.input.size();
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
  outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.standardOutput = ReadAll(out);
  outcome.standardError = ReadAll(err);
  RemoveTree(work);
  return outcome;
}

std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> files;
  std::error_code ignored;
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (it->is_regular_file()) {
      files[relative] = ReadAll(it->path());
    } else if (it->is_directory() && fs::is_empty(it->path(), ignored)) {
      files[relative] = "<folder>";
    }
  }
  return files;
}

}  // namespace e2e
