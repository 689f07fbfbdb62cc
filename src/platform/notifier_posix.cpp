// Desktop notifications on POSIX desktops: the freedesktop notification
// service on the session bus, reached through GLib's gdbus tool as child
// processes started without a shell (platform::StartChildProcess). One `gdbus call` per request,
// and a long-lived `gdbus monitor` whose lines tell of clicks and closes.
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/child_process.h"
#include "platform/failure.h"
#include "platform/notifier.h"

namespace platform {

namespace {

constexpr const char* kTool = "gdbus";
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kApplication = "lanternfly-sessions";
constexpr const char* kFocusLabel = "Go to session";
// Seconds a call may wait for the service's answer, and how long the
// tool may take in all.
constexpr const char* kCallTimeout = "5";
constexpr std::chrono::seconds kCallWait{8};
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

// Runs the tool to its end; its output when it exits with 0. A call that
// gets no answer is given up after kCallTimeout and a little more.
std::optional<std::string> Run(const std::vector<std::string>& arguments, std::string& problem) {
  std::vector<std::string> words = arguments;
  words.insert(words.begin(), kTool);
  std::unique_ptr<ChildProcess> child;
  try {
    child = StartChildProcess(words, false);
  } catch (const Failure& failure) {
    problem = std::string(failure.what()) + " (GLib's tool, Debian package libglib2.0-bin)";
    return std::nullopt;
  }
  std::string output;
  const auto end = std::chrono::steady_clock::now() + kCallWait;
  for (;;) {
    const ChildRead read = child->Read(output, std::chrono::milliseconds(500));
    if (read == ChildRead::Ended) break;
    if (read == ChildRead::Timeout && std::chrono::steady_clock::now() > end) {
      problem = "the notification service did not answer";
      return std::nullopt;
    }
    if (output.size() > kMaxAnswer) output.resize(kMaxAnswer);
  }
  const int status = child->Wait();
  if (status == 0) return output;
  std::string said = child->ErrorOutput();
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  if (status == 127 && said.empty()) {
    problem = "cannot run gdbus (GLib's tool, Debian package libglib2.0-bin)";
  } else {
    problem = "on the session bus: " + (said.empty() ? std::string("gdbus failed") : said);
  }
  return std::nullopt;
}

std::vector<std::string> CallArguments(const char* method) {
  return {
      "call",   "--session",     "--timeout", kCallTimeout, "--dest",
      kService, "--object-path", kPath,       "--method",   std::string(kService) + "." + method};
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

  int WakeDescriptor() const noexcept override {
    return monitor_ ? monitor_->OutputDescriptor() : -1;
  }

  std::string Problem() const override { return problem_; }

 private:
  // Starts the monitor when none runs, so that it is there before the
  // first note it must hear about.
  void StartMonitor() {
    if (monitor_) return;
    try {
      monitor_ = StartChildProcess(
          {kTool, "monitor", "--session", "--dest", kService, "--object-path", kPath}, false);
    } catch (const Failure&) {
      return;  // the call that follows says why
    }
    pending_.clear();
  }

  // Reads what the monitor has printed. At its end (the bus went away) it
  // is reaped; the next request starts another.
  void ReadMonitor() {
    if (!monitor_) return;
    for (;;) {
      const ChildRead read = monitor_->Read(pending_, std::chrono::milliseconds(0));
      if (read == ChildRead::Timeout) break;
      if (read == ChildRead::Ended) {
        monitor_->Wait();
        monitor_.reset();
        break;
      }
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

  std::unique_ptr<ChildProcess> monitor_;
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
