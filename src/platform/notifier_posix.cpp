// Desktop notifications on POSIX desktops: the freedesktop notification
// service on the session bus, reached through GLib's gdbus tool as child
// processes started without a shell. One `gdbus call` per request, and a
// long-lived `gdbus monitor` whose lines tell of clicks and closes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/notifier.h"

extern char** environ;

namespace platform {

namespace {

constexpr const char* kTool = "gdbus";
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kApplication = "lanternfly-sessions";
constexpr const char* kFocusLabel = "Go to session";
// Seconds a call may wait for the service's answer.
constexpr const char* kCallTimeout = "5";
// A child's output beyond this is not kept: answers are a few bytes.
constexpr std::size_t kMaxAnswer = 64 * 1024;

// The text as a string literal of the GVariant text format, which gdbus
// reads its arguments in: quotes and backslashes escaped, and controls as
// escapes, so that no text can end the literal or change its type.
std::string VariantString(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || byte == 0x7f) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "'";
}

struct Child {
  pid_t pid = -1;
  int output = -1;  // its standard output and error
};

// Starts the tool with `arguments`, its input empty and its output and
// error in a pipe, every signal at its default and none blocked (the
// watch ignores or catches some, which a child must not inherit).
std::optional<Child> Start(const std::vector<std::string>& arguments, std::string& problem) {
  int fds[2];
  if (::pipe(fds) != 0) {
    problem = std::string("cannot make a pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> words = arguments;
  words.insert(words.begin(), kTool);
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all;
  sigfillset(&all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, kTool, &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(fds[1]);
  if (error != 0) {
    ::close(fds[0]);
    problem = std::string("cannot run gdbus (GLib's tool, Debian package libglib2.0-bin): ") +
              std::strerror(error);
    return std::nullopt;
  }
  return Child{pid, fds[0]};
}

// Waits for the child's end; its exit status, or -1 when it did not exit.
int Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs the tool to its end; its output when it exits with 0.
std::optional<std::string> Run(const std::vector<std::string>& arguments, std::string& problem) {
  const auto child = Start(arguments, problem);
  if (!child) return std::nullopt;
  std::string output;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(child->output, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (output.size() < kMaxAnswer) output.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(child->output);
  const int status = Reap(child->pid);
  if (status == 0) return output;
  while (!output.empty() && (output.back() == '\n' || output.back() == ' ')) output.pop_back();
  if (status == 127 && output.empty()) {
    problem = "cannot run gdbus (GLib's tool, Debian package libglib2.0-bin)";
  } else {
    problem = output.empty() ? "gdbus failed" : output;
  }
  return std::nullopt;
}

std::vector<std::string> CallArguments(const char* method) {
  return {"call",           "--session", "--timeout", kCallTimeout, "--dest",
          kService,         "--object-path", kPath,   "--method",
          std::string(kService) + "." + method};
}

// The number after "uint32 " in the text from `from` on.
std::optional<std::uint32_t> NumberAfterType(std::string_view text, std::size_t from = 0) {
  const auto at = text.find("uint32 ", from);
  if (at == std::string_view::npos) return std::nullopt;
  std::uint64_t value = 0;
  std::size_t i = at + 7;
  const std::size_t start = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 10) {
    value = value * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
  }
  if (i == start || value > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

class GdbusNotifier final : public Notifier {
 public:
  ~GdbusNotifier() override { StopMonitor(); }

  bool Reachable() noexcept override {
    try {
      StartMonitor();
      return Run(CallArguments("GetServerInformation"), problem_).has_value();
    } catch (...) {
      problem_ = "out of memory";
      return false;
    }
  }

  std::optional<std::uint32_t> Show(std::uint32_t replaces,
                                    const DesktopNote& note) noexcept override {
    try {
      StartMonitor();
      std::vector<std::string> arguments = CallArguments("Notify");
      arguments.push_back(VariantString(kApplication));
      arguments.push_back("uint32 " + std::to_string(replaces));
      arguments.push_back(VariantString(""));
      arguments.push_back(VariantString(note.summary));
      arguments.push_back(VariantString(note.body));
      arguments.push_back("@as [" + VariantString("default") + ", " + VariantString(kFocusLabel) +
                          ", " + VariantString(kFocusAction) + ", " + VariantString(kFocusLabel) +
                          "]");
      arguments.push_back("@a{sv} {}");
      arguments.push_back("int32 -1");
      const auto answer = Run(arguments, problem_);
      if (!answer) return std::nullopt;
      const auto id = NumberAfterType(*answer);
      if (!id) problem_ = "the notification service gave no id: " + *answer;
      return id;
    } catch (...) {
      problem_ = "out of memory";
      return std::nullopt;
    }
  }

  void Close(std::uint32_t id) noexcept override {
    try {
      std::vector<std::string> arguments = CallArguments("CloseNotification");
      arguments.push_back("uint32 " + std::to_string(id));
      Run(arguments, problem_);
    } catch (...) {
      problem_ = "out of memory";
    }
  }

  std::vector<NoteEvent> TakeEvents() noexcept override {
    std::vector<NoteEvent> events;
    try {
      ReadMonitor();
      events.swap(events_);
    } catch (...) {
      events_.clear();
    }
    return events;
  }

  bool CameBack() noexcept override {
    const bool back = cameBack_;
    cameBack_ = false;
    return back;
  }

  int WakeDescriptor() const noexcept override { return monitor_.output; }

  std::string Problem() const override { return problem_; }

 private:
  // Starts the monitor when none runs, so that it is there before the
  // first note it must hear about.
  void StartMonitor() {
    if (monitor_.pid >= 0) return;
    std::string problem;
    const auto child =
        Start({"monitor", "--session", "--dest", kService, "--object-path", kPath}, problem);
    if (!child) return;
    monitor_ = *child;
    ::fcntl(monitor_.output, F_SETFL, ::fcntl(monitor_.output, F_GETFL) | O_NONBLOCK);
    pending_.clear();
  }

  void StopMonitor() noexcept {
    if (monitor_.pid < 0) return;
    ::kill(monitor_.pid, SIGTERM);
    ::close(monitor_.output);
    Reap(monitor_.pid);
    monitor_ = Child{};
  }

  // Reads what the monitor has printed. At its end (the bus went away) it
  // is reaped; the next request starts another.
  void ReadMonitor() {
    if (monitor_.pid < 0) return;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(monitor_.output, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      if (n <= 0) {
        ::close(monitor_.output);
        Reap(monitor_.pid);
        monitor_ = Child{};
        break;
      }
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t start = 0;
    for (std::size_t end; (end = pending_.find('\n', start)) != std::string::npos;
         start = end + 1) {
      Heard(std::string_view(pending_).substr(start, end - start));
    }
    pending_.erase(0, start);
    if (pending_.size() > kMaxAnswer) pending_.clear();
  }

  void Heard(std::string_view line) {
    const std::string interface = std::string(kService) + ".";
    const std::string path = std::string(kPath) + ": ";
    if (line.rfind(path, 0) == 0) {
      line.remove_prefix(path.size());
      if (line.rfind(interface + "ActionInvoked (", 0) == 0) {
        const auto id = NumberAfterType(line);
        const auto comma = line.find(", ");
        if (!id || comma == std::string_view::npos) return;
        const std::string_view action = line.substr(comma + 2);
        if (action.rfind("'default'", 0) == 0 ||
            action.rfind(VariantString(kFocusAction), 0) == 0) {
          events_.push_back({NoteEventKind::Clicked, *id});
        }
      } else if (line.rfind(interface + "NotificationClosed (", 0) == 0) {
        if (const auto id = NumberAfterType(line)) events_.push_back({NoteEventKind::Closed, *id});
      }
    } else if (line.rfind("The name " + std::string(kService) + " is owned by", 0) == 0) {
      cameBack_ = true;
    }
  }

  Child monitor_;
  std::string pending_;
  std::vector<NoteEvent> events_;
  bool cameBack_ = false;
  std::string problem_;
};

}  // namespace

std::unique_ptr<Notifier> MakeDesktopNotifier(std::string&) {
  return std::make_unique<GdbusNotifier>();
}

}  // namespace platform
