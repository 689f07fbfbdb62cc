// Desktop notifications on POSIX desktops: the freedesktop notification
// service on the session bus, reached through GLib's gdbus tool as child
// processes started without a shell (platform::StartChildProcess). One `gdbus call` per request,
// and a long-lived `gdbus monitor` whose lines tell of clicks and closes.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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
// tool may take in all before it is ended.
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

// The action key that starts `text` as gdbus prints a string ('key'),
// when it is one that a note can have been given: only the characters
// that keys are made of, so that no quoting or escape needs reading.
std::optional<std::string_view> ActionKey(std::string_view text) {
  if (text.empty() || text.front() != '\'') return std::nullopt;
  const auto end = text.find_first_not_of(kNoteActionKeyCharacters, 1);
  if (end == std::string_view::npos || text[end] != '\'' || end == 1 ||
      end - 1 > kMostNoteActionKey) {
    return std::nullopt;
  }
  return text.substr(1, end - 1);
}

// What a finished call of the tool tells: the service's answer when it
// exited with 0, otherwise why not.
CallOutcome OutcomeOf(const ChildResult& result) {
  CallOutcome outcome;
  if (result.end == ChildEnd::TimedOut) {
    outcome.problem = "the notification service did not answer";
    return outcome;
  }
  if (result.exitCode == 0) {
    outcome.end = CallEnd::Answered;
    return outcome;
  }
  std::string said = result.error;
  while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
  if (result.exitCode == 127 && said.empty()) {
    outcome.end = CallEnd::NotStarted;
    outcome.problem = "cannot run gdbus (GLib's tool, Debian package libglib2.0-bin)";
  } else {
    outcome.problem = "on the session bus: " + (said.empty() ? std::string("gdbus failed") : said);
  }
  return outcome;
}

// What an answer of the service must carry to count as one: nothing, a
// note's id (Notify), or the list of capabilities (GetCapabilities), in
// which "actions" is looked for.
enum class Wants { Nothing, Id, Capabilities };

// True when the capability list that gdbus printed names "actions": the
// list is of strings, each quoted, so a quoted name is a whole element.
bool NamesActions(std::string_view answer) {
  return answer.find("'actions'") != std::string_view::npos ||
         answer.find("\"actions\"") != std::string_view::npos;
}

// One run of `gdbus call`, awaited beside everything else and ended at
// its deadline.
class GdbusCall final : public NoteCall {
 public:
  GdbusCall(std::unique_ptr<ChildProcess> child, TimePoint deadline, Wants wants)
      : child_(std::move(child), deadline, kMaxAnswer), wants_(wants) {}
  std::optional<CallOutcome> Poll(TimePoint now) noexcept override {
    if (!child_.Poll(now)) return std::nullopt;
    try {
      CallOutcome outcome = OutcomeOf(child_.Result());
      if (outcome.end == CallEnd::Answered && wants_ == Wants::Capabilities) {
        outcome.offersActions = NamesActions(child_.Result().output);
      }
      if (outcome.end == CallEnd::Answered && wants_ == Wants::Id) {
        outcome.id = NumberAfterType(child_.Result().output);
        if (!outcome.id) {
          outcome.end = CallEnd::NoService;
          outcome.problem = "the notification service gave no id: " + child_.Result().output;
        }
      }
      return outcome;
    } catch (...) {
      return CallOutcome{CallEnd::NoService, std::nullopt, "out of memory"};
    }
  }
  int WakeDescriptor() const noexcept override { return child_.WakeDescriptor(); }
  TimePoint Deadline() const noexcept override { return child_.Deadline(); }

 private:
  PendingChild child_;
  Wants wants_;
};

// Starts the tool with `arguments` as a call that ends by its deadline.
// A tool that cannot be started is said as such: it is no answer of the
// service.
std::unique_ptr<NoteCall> StartCall(const std::vector<std::string>& arguments, Wants wants,
                                    NoteCall::TimePoint now) {
  std::vector<std::string> words = arguments;
  words.insert(words.begin(), kTool);
  try {
    return std::make_unique<GdbusCall>(StartChildProcess(words, false), now + kCallWait, wants);
  } catch (const Failure& failure) {
    return std::make_unique<FinishedCall>(
        CallOutcome{CallEnd::NotStarted, std::nullopt,
                    std::string(failure.what()) + " (GLib's tool, Debian package libglib2.0-bin)"},
        now);
  }
}

std::vector<std::string> CallArguments(const char* method) {
  return {
      "call",   "--session",     "--timeout", kCallTimeout, "--dest",
      kService, "--object-path", kPath,       "--method",   std::string(kService) + "." + method};
}

class GdbusNotifier final : public Notifier {
 public:
  GdbusNotifier() = default;
  GdbusNotifier(const GdbusNotifier&) = delete;
  GdbusNotifier& operator=(const GdbusNotifier&) = delete;
  // The closes still on their way are let finish, each up to its
  // deadline, so that notes taken back as the reader ends are gone.
  ~GdbusNotifier() override {
    for (auto& close : closes_) {
      while (!close->Poll(std::chrono::steady_clock::now())) {
        if (close->WakeDescriptor() >= 0) {
          pollfd ready{close->WakeDescriptor(), POLLIN, 0};
          ::poll(&ready, 1, 50);
        } else {
          // The tool's output has ended; only its exit is awaited.
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    }
  }

  std::unique_ptr<NoteCall> Probe(TimePoint now) noexcept override {
    try {
      StartMonitor();
      return StartCall(CallArguments("GetCapabilities"), Wants::Capabilities, now);
    } catch (...) {
      return std::make_unique<FinishedCall>(
          CallOutcome{CallEnd::NotStarted, std::nullopt, "out of memory"}, now);
    }
  }

  std::unique_ptr<NoteCall> Show(std::uint32_t replaces, const DesktopNote& note,
                                 TimePoint now) noexcept override {
    try {
      StartMonitor();
      std::vector<std::string> arguments = CallArguments("Notify");
      arguments.push_back(VariantString(kApplication));
      arguments.push_back("uint32 " + std::to_string(replaces));
      arguments.push_back(VariantString(""));
      arguments.push_back(VariantString(note.summary));
      arguments.push_back(VariantString(note.body));
      // Pairs of key and label: the default action and "Go to session",
      // then the further actions.
      std::vector<std::string> actions;
      if (note.offersFocus) {
        actions = {"default", kFocusLabel, kFocusAction, kFocusLabel};
      }
      for (const NoteAction& action : note.actions) {
        actions.push_back(action.key);
        actions.push_back(action.label);
      }
      std::string list = "@as [";
      for (std::size_t i = 0; i < actions.size(); ++i) {
        if (i > 0) list += ", ";
        list += VariantString(actions[i]);
      }
      arguments.push_back(list + "]");
      arguments.push_back("@a{sv} {}");
      arguments.push_back("int32 -1");
      return StartCall(arguments, Wants::Id, now);
    } catch (...) {
      return std::make_unique<FinishedCall>(
          CallOutcome{CallEnd::NotStarted, std::nullopt, "out of memory"}, now);
    }
  }

  void Close(std::uint32_t id, TimePoint now) noexcept override {
    try {
      std::vector<std::string> arguments = CallArguments("CloseNotification");
      arguments.push_back("uint32 " + std::to_string(id));
      closes_.push_back(StartCall(arguments, Wants::Nothing, now));
    } catch (...) {
      // Out of memory: the note stays until the user closes it.
    }
  }

  std::vector<NoteEvent> TakeEvents(TimePoint now) noexcept override {
    std::vector<NoteEvent> events;
    try {
      std::erase_if(closes_, [&](const auto& close) { return close->Poll(now).has_value(); });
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

  std::vector<int> WakeDescriptors() const noexcept override {
    std::vector<int> descriptors;
    try {
      if (monitor_) descriptors.push_back(monitor_->OutputDescriptor());
      for (const auto& close : closes_) descriptors.push_back(close->WakeDescriptor());
    } catch (...) {
      // Out of memory: the deadlines still wake the watch.
    }
    return descriptors;
  }

  std::optional<TimePoint> NextDeadline() const noexcept override {
    std::optional<TimePoint> earliest;
    for (const auto& close : closes_) {
      if (!earliest || close->Deadline() < *earliest) earliest = close->Deadline();
    }
    return earliest;
  }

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
        const auto key = ActionKey(line.substr(comma + 2));
        if (!key) return;
        if (*key == "default" || *key == kFocusAction) {
          events_.push_back({NoteEventKind::Clicked, *id, {}});
        } else {
          events_.push_back({NoteEventKind::Action, *id, std::string(*key)});
        }
      } else if (line.rfind(interface + "NotificationClosed (", 0) == 0) {
        if (const auto id = NumberAfterType(line)) {
          events_.push_back({NoteEventKind::Closed, *id, {}});
        }
      }
    } else if (line.rfind("The name " + std::string(kService) + " is owned by", 0) == 0) {
      cameBack_ = true;
    }
  }

  std::unique_ptr<ChildProcess> monitor_;
  std::string pending_;
  std::vector<NoteEvent> events_;
  bool cameBack_ = false;
  std::vector<std::unique_ptr<NoteCall>> closes_;
};

}  // namespace

std::unique_ptr<Notifier> MakeDesktopNotifier(std::string&) {
  return std::make_unique<GdbusNotifier>();
}

}  // namespace platform
