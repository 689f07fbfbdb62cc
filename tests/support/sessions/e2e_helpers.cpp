/*
 * Drives the end-to-end tests from outside, through real processes. Shell commands run through
 * popen and give back their text, and the tmux calls are built on that with a socket option that
 * keeps each server apart. Background programs are forked directly, so that their id can be
 * signalled and reaped; the permission host is one of them. The rest reads or rewrites files that
 * the programs under test use.
 */
#include "support/sessions/e2e_helpers.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <thread>
#include <utility>

#include "e2e/run_executable.h"
#include "support/sessions/reader_e2e.h"

namespace sessions_e2e {

std::string ShellQuoted(const std::string& text) {
  std::string out = "'";
  // Nothing can be escaped inside single quotes, so a quote closes the word, adds an escaped quote
  // and reopens it: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string ShellOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  // A command that cannot be started gives the same empty text as one that prints nothing; the
  // exit status is not reported either.
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

void MakeHost(const std::string& contextFile, const std::string& pid) {
  std::string context;
  {
    std::ifstream in(contextFile, std::ios::binary);
    context.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::string stat;
  {
    std::ifstream in("/proc/" + pid + "/stat", std::ios::binary);
    std::getline(in, stat);
  }
  // Field 22, the start, counted after the command's closing parenthesis.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field, started;
  // The first word read is field 3, so after 20 words `started` holds field 22. Searching for the
  // last parenthesis matters because a command name may itself hold spaces and parentheses.
  for (int i = 3; i <= 22 && fields >> field; ++i) started = field;
  // The pattern also matches null, so a context recorded without a host gets one.
  context =
      std::regex_replace(context, std::regex("\"hostPid\": [0-9a-z]+"), "\"hostPid\": " + pid);
  context = std::regex_replace(context, std::regex("\"hostStarted\": (\"[0-9]*\"|null)"),
                               "\"hostStarted\": \"" + started + "\"");
  // Replaced whole, as the hook replaces its files: a reader never sees it
  // half written.
  const std::string temporary = contextFile + ".test.tmp";
  // The unnamed stream closes at the end of this statement, so all the bytes are written before
  // the rename.
  std::ofstream(temporary, std::ios::binary | std::ios::trunc) << context;
  std::filesystem::rename(temporary, contextFile);
}

bool HaveTmux() { return std::system("tmux -V >/dev/null 2>&1") == 0; }

std::string ReaderCommand() {
  const e2e::Target& target = e2e::TargetUnderTest();
  return (target.Emulated() ? target.emulator + " " : "") + ReaderExecutable();
}

TmuxServer::TmuxServer() {
  // The process id separates test processes running at once, and the count separates servers
  // within one: the second server of process 812 gets "-L lf-812-2".
  static int count = 0;
  socket_ = "-L lf-" + std::to_string(::getpid()) + "-" + std::to_string(++count);
}

TmuxServer::TmuxServer(const std::string& path) : socket_("-S " + ShellQuoted(path)) {}

TmuxServer::~TmuxServer() { Run("kill-server"); }

std::string TmuxServer::Run(const std::string& arguments) const {
  return ShellOutput("tmux " + socket_ + " " + arguments + " 2>/dev/null");
}

std::string TmuxServer::Window(const std::string& command, int columns, int rows) {
  // Only the first window creates the session, so the size given for later ones is ignored. The
  // empty configuration file keeps the user's own tmux settings out of the tests.
  const std::string verb = started_ ? "new-window -t main"
                                    : "-f /dev/null new-session -d -s main -x " +
                                          std::to_string(columns) + " -y " + std::to_string(rows);
  started_ = true;
  return Run(verb + " -P -F '#{pane_id}'" + (command.empty() ? "" : " " + ShellQuoted(command)));
}

std::string TmuxServer::Show(const std::string& format, const std::string& target) const {
  return Run("display-message -p -t " + target + " " + ShellQuoted(format));
}

std::string TmuxServer::Screen(const std::string& target) const {
  return Run("capture-pane -p -t " + target);
}

StartedProgram::StartedProgram(const ProgramStart& start) {
  std::vector<std::string> words = start.words;
  std::vector<std::string> environment = start.environment;
  // Built before the fork, because allocating memory in the child is unsafe when the parent has
  // other threads.
  std::vector<char*> argv = e2e::Pointers(words);
  std::vector<char*> envp = e2e::Pointers(environment);
  const int flags = O_WRONLY | O_CREAT | (start.append ? O_APPEND : O_TRUNC);
  pid_ = ::fork();
  // The parent leaves here, also when fork failed: `pid_` is then -1, which Ended() and Stop()
  // take as nothing to wait for.
  if (pid_ != 0) return;
  // The child: only calls that are safe after fork, then the program.
  if (start.ownGroup) ::setpgid(0, 0);
  const int null = ::open("/dev/null", O_RDONLY);
  ::dup2(null, STDIN_FILENO);
  if (start.outputDescriptor >= 0) {
    ::dup2(start.outputDescriptor, STDOUT_FILENO);
  } else if (!start.output.empty()) {
    ::dup2(::open(start.output.c_str(), flags, 0600), STDOUT_FILENO);
  }
  // Duplicating the descriptor shares one file position, so the two streams do not overwrite each
  // other as two separate openings could.
  if (!start.errors.empty() && start.errors == start.output) {
    ::dup2(STDOUT_FILENO, STDERR_FILENO);
  } else if (!start.errors.empty()) {
    ::dup2(::open(start.errors.c_str(), flags, 0600), STDERR_FILENO);
  }
  // Leaves with _exit so that the parent's exit handlers and buffered output are not run a second
  // time in the child.
  if (!start.folder.empty() && ::chdir(start.folder.c_str()) != 0) ::_exit(126);
  ::execve(argv[0], argv.data(), envp.data());
  ::_exit(127);
}

// The source is left with -1, so its destructor does not stop the program that now belongs here.
StartedProgram::StartedProgram(StartedProgram&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)) {}

StartedProgram::~StartedProgram() { Stop(); }

bool StartedProgram::Ended() {
  if (pid_ <= 0) return true;
  pid_t reaped;
  while ((reaped = ::waitpid(pid_, nullptr, WNOHANG)) < 0 && errno == EINTR) {
  }
  // waitpid answers 0 while the program still runs.
  if (reaped != pid_) return false;
  // Once reaped, the id may be given to another process, so it must not be signalled again.
  pid_ = -1;
  return true;
}

int StartedProgram::Stop(int signal) {
  if (pid_ <= 0) return -1;
  ::kill(pid_, signal);
  int status = 0;
  // Waits without a limit, so `signal` has to be one that ends the program.
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

StartedProgram PermissionHost(const std::string& home, int limitMs, const std::string& wait,
                              const std::string& decision, const std::string& eventText) {
  const std::string event = home + "/permission-event.json";
  // Written and closed before the host starts, since the host opens it as the hook's standard
  // input.
  std::ofstream(event, std::ios::binary) << eventText;
  ProgramStart start;
  start.words = {LANTERNFLY_PERMISSION_HOST,     std::to_string(limitMs), event,           decision,
                 LANTERNFLY_SESSIONS_EXECUTABLE, "--answer-hook",         "--answer-wait", wait};
  // The host passes this environment on to the hook, so HOME leads both to the store below `home`.
  start.environment = {"HOME=" + home, "PATH=/usr/bin:/bin"};
  return StartedProgram(start);
}

std::string PendingRequestId(const std::string& home) {
  namespace fs = std::filesystem;
  const std::string requests = home + "/.lanternfly/indicators/requests";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code error;
    // The folder may not exist until the hook makes it; the error then skips the loop and the next
    // round tries again.
    for (fs::directory_iterator entry(requests, error), end; !error && entry != end;
         entry.increment(error)) {
      const std::string name = entry->path().filename().string();
      // 32 characters of id and 5 of ".json" make 37, so files with names of another length are
      // passed over.
      if (name.size() == 37 && name.ends_with(".json")) return name.substr(0, 32);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return "";
}

}  // namespace sessions_e2e
