#include "sessions/modes/watch.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <exception>
#include <utility>

#include "platform/failure.h"
#include "sessions/model/changes.h"
#include "sessions/model/snapshot.h"
#include "sessions/model/text.h"
#include "sessions/sources/incremental_store.h"
#include "sessions/sources/local_store.h"
#include "sessions/sources/remote_watch.h"
#include "sessions/sources/session_context.h"
#include "sessions/terminals/focus.h"
#include "sessions/views/listing.h"
#include "sessions/views/summary.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Without change notification the store is read again this often.
constexpr milliseconds kPollInterval{1000};
// The longest wait: nothing but a change, a key or a timer ends one sooner.
constexpr milliseconds kLongWait{3600 * 1000};
// While commands wait for a free place, the running ones are checked this
// often (where an ended command does not wake the wait itself).
constexpr milliseconds kCommandCheck{100};
// How often the host processes of live sessions are looked for, so that
// one that has died shows as gone without any file changing.
constexpr milliseconds kLivenessInterval{1000};
// The rows of a screen whose terminal does not say.
constexpr std::size_t kDefaultRows = 24;

// A repeating deadline of the watch loop.
class Timer {
 public:
  Timer(TimePoint start, milliseconds every) : due_(start + every), every_(every) {}
  TimePoint Due() const { return due_; }
  // True once the deadline has passed; the next one is then set, skipping
  // any that were missed.
  bool Passed(TimePoint now) {
    if (now < due_) return false;
    while (due_ <= now) due_ += every_;
    return true;
  }

 private:
  TimePoint due_;
  milliseconds every_;
};

// The folders that the watch follows, from the top down: two folders above
// the store, which count only for the entry on the way down, then the store
// and its sessions and context folders, which count for every file. Whichever exist now
// are watched, the others once they appear, so that a store that does not
// exist yet is seen as soon as the first hook run makes it, and one that is
// moved away or made again is followed by its path.
std::vector<platform::WatchedFolder> FoldersToWatch(const std::string& store, char separator) {
  const auto trimmed = [](std::string path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    return path;
  };
  std::vector<platform::WatchedFolder> folders;
  for (const std::string& folder : FollowedStoreFolders(store, separator)) {
    folders.insert(folders.begin(), {folder, ""});
  }
  std::string path = trimmed(store);
  for (int up = 0; up < 2; ++up) {
    const std::string parent = trimmed(store::FolderOf(path));
    if (parent.empty()) break;
    folders.push_back({parent, path.substr(path.find_last_of("/\\") + 1)});
    path = parent;
  }
  std::reverse(folders.begin(), folders.end());
  return folders;
}

// How often the hosts' threads are asked for news where they cannot wake
// the wait themselves.
constexpr milliseconds kHostCheck{50};

class Watcher {
 public:
  Watcher(platform::System& system, platform::ReaderSystem& reader, const WatchSettings& settings)
      : system_(system),
        reader_(reader),
        settings_(settings),
        separator_(system.Separator()),
        store_(system, reader, settings.store) {}

  int Run() {
    const bool screen = settings_.output == WatchOutput::Screen;
    watch_ = reader_.StartWatch(FoldersToWatch(settings_.store, separator_), screen);
    if (!watch_) {
      reader_.WriteError("lanternfly-sessions: cannot start watching the store\n");
      return 1;
    }
    if (!settings_.hosts.hosts.empty()) {
      remote_ = std::make_unique<RemoteWatch>(reader_, settings_.hosts,
                                              [this] { return system_.UtcNow(); });
      // Lines report changes after the start only: every host's first
      // answer belongs to the start.
      if (!screen) remote_->WaitForFirstAnswers();
    }
    if (!Load()) {
      // A store that cannot be read at all (a file at its path, a folder
      // without permission) is said at once, on the restored terminal.
      watch_.reset();
      reader_.WriteError("lanternfly-sessions: " + problem_ + "\n");
      return 1;
    }
    Accompany();
    if (screen) {
      Draw();
    } else if (settings_.output == WatchOutput::Summary) {
      if (!PrintSummary()) return OutputGone();
    }
    const TimePoint start = reader_.SteadyNow();
    Timer tick(start, milliseconds{settings_.intervalSeconds * 1000});
    Timer poll(start, kPollInterval);
    Timer liveness(start, kLivenessInterval);
    for (;;) {
      const bool liveHosts = settings_.followLiveness && HasLiveHosts();
      // The sources of a wake: the watch (changes, keys, resizes, ended
      // commands, stop requests) and the timers below.
      TimePoint until = reader_.SteadyNow() + kLongWait;
      if (screen) until = std::min(until, tick.Due());
      // The hosts' threads and the companion's service wake the wait
      // through their descriptors; where the hosts have none, the loop
      // asks them often.
      std::vector<int> inputs;
      if (remote_) {
        if (remote_->WakeDescriptor() >= 0) {
          inputs.push_back(remote_->WakeDescriptor());
        } else {
          until = std::min(until, reader_.SteadyNow() + kHostCheck);
        }
      }
      if (!watch_->Notifies()) until = std::min(until, poll.Due());
      if (liveHosts) until = std::min(until, liveness.Due());
      if (!waiting_.empty()) until = std::min(until, reader_.SteadyNow() + kCommandCheck);
      const auto now = reader_.SteadyNow();
      if (settings_.companion != nullptr) {
        if (const auto most = settings_.companion->WaitAtMost(system_.UtcNow())) {
          until = std::min(until, now + *most);
        }
        for (const int descriptor : settings_.companion->WakeDescriptors()) {
          inputs.push_back(descriptor);
        }
      }
      watch_->WakeOnInputs(inputs);
      const auto timeout =
          until > now ? std::chrono::ceil<milliseconds>(until - now) : milliseconds{0};
      const platform::WatchWake wake = watch_->Wait(timeout);
      bool reload = false;
      switch (wake.what) {
        case platform::Wake::Stop:
          return 0;
        case platform::Wake::Key:
          if (wake.key == 'q' || wake.key == 'Q' || wake.key == '\x03') return 0;
          if (screen) OnKeys(wake.keys.empty() ? std::string(1, wake.key) : wake.keys);
          break;
        case platform::Wake::Changed:
          store_.Note(wake);
          reload = true;
          break;
        case platform::Wake::Resized:
        case platform::Wake::Ended:
        case platform::Wake::Timeout:
        case platform::Wake::Input:
          break;
      }
      // A watch at the end of a dropped ssh stream ends once its reader has
      // gone; where the wait itself does not tell, it is seen at the next
      // wake.
      if (!screen && reader_.OutputClosed()) return 0;
      if (remote_ && remote_->TakeChanged()) reload = true;
      const auto after = reader_.SteadyNow();
      if (!watch_->Notifies() && poll.Passed(after)) {
        watch_->Rearm();
        store_.NoteUnknown();
        reload = true;
      }
      tick.Passed(after);
      // A host that has died changes no file: its process is asked about.
      if (liveness.Passed(after) && liveHosts && store_.CheckHosts()) reload = true;
      if (reload && !Reload()) return OutputGone();
      StartWaitingCommands();
      ReportDropped();
      Accompany();
      if (screen) Draw();
    }
  }

 private:
  ViewOptions View() {
    ViewOptions view = settings_.view;
    view.now = system_.UtcNow();
    return view;
  }

  // Hands the snapshot to the companion and runs the commands it asks
  // for by the bounds of --on-change.
  void Accompany() {
    if (settings_.companion == nullptr) return;
    for (WatchCommand& command : settings_.companion->Take(snapshot_, system_.UtcNow())) {
      QueueCommand(std::move(command));
    }
  }

  // True when the host process of a session of this store is known to
  // run, so that its end has to be looked for. The sessions of other
  // machines are looked after by those machines' own watches, whose
  // streams report the end.
  bool HasLiveHosts() const {
    return std::any_of(
        snapshot_.sessions.begin(), snapshot_.sessions.end(),
        [](const Session& session) { return !session.remote && session.alive == true; });
  }

  // The keys of the live view: the arrow keys and j/k move the selection,
  // Enter brings the selected session's pane forward, `a` the one of the
  // attention session that has waited longest.
  void OnKeys(std::string_view keys) {
    const std::vector<const Session*> order = Ordered(snapshot_);
    std::size_t selected = SelectedIndex(order);
    for (const ViewKey key : ReadViewKeys(keys)) {
      switch (key) {
        case ViewKey::Up:
          if (selected > 0) --selected;
          break;
        case ViewKey::Down:
          if (selected + 1 < order.size()) ++selected;
          break;
        case ViewKey::Focus:
          if (selected < order.size()) Focus(order[selected]);
          break;
        case ViewKey::FocusAttention: {
          const Session* target = FocusTarget(snapshot_, "attention");
          if (target == nullptr) {
            status_ = "no live session needs attention";
          } else {
            Focus(target);
          }
          break;
        }
      }
      if (selected < order.size()) selectedFile_ = order[selected]->file;
    }
  }

  // The place of the selected session in the listing order: the first one
  // when none is selected or the selected one has gone.
  std::size_t SelectedIndex(const std::vector<const Session*>& order) const {
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i]->file == selectedFile_ && !order[i]->remote) return i;
    }
    return 0;
  }

  void Focus(const Session* session) {
    const std::string name = ForTerminal(session->sessionId.value_or(session->file));
    status_.clear();
    if (session->remote) {
      status_ = "cannot focus " + name + ": it runs on " + ForTerminal(*session->remote);
      return;
    }
    if (IsGone(*session)) {
      status_ = "cannot focus " + name + ": it is gone";
      return;
    }
    const auto context = LoadContext(system_, reader_, settings_.store, session->file);
    if (!context) {
      status_ = "cannot focus " + name + ": it has no tmux pane";
      return;
    }
    const FocusResult result = FocusSessionPane(system_, reader_, *context);
    if (!result.focused) status_ = "cannot focus " + name + ": " + result.reason;
  }

  // Reads the store; false, with the problem noted, when it cannot be read.
  // The last good snapshot stays then, and the problem is shown until it
  // passes.
  bool Load() {
    try {
      snapshot_ = store_.Take();
      if (remote_) remote_->AddTo(snapshot_);
      problem_.clear();
      return true;
    } catch (const platform::Failure& failure) {
      problem_ = "cannot read the store: " + ForTerminal(failure.what());
      return false;
    }
  }

  // Says a problem on standard error, or on the screen's last line.
  void Report(std::string problem) {
    problem_ = std::move(problem);
    if (settings_.output != WatchOutput::Screen) {
      reader_.WriteError("lanternfly-sessions: " + problem_ + "\n");
    }
  }

  // The exit status once the output cannot be written: a closed pipe ends
  // the watch quietly (whoever read it has gone), any other failure is
  // said and is an error.
  int OutputGone() {
    const std::string why = reader_.OutputError();
    if (why.empty()) return 0;
    reader_.WriteError("lanternfly-sessions: cannot write the output: " + ForTerminal(why) + "\n");
    return 1;
  }

  // Reads the store again and reports what changed. False when the output
  // is gone, which ends a watch that prints lines.
  bool Reload() {
    StoreSnapshot before = std::move(snapshot_);
    if (!Load()) {
      snapshot_ = std::move(before);
      Report(problem_);
      return true;
    }
    const ViewOptions view = View();
    if (settings_.output == WatchOutput::Lines || settings_.output == WatchOutput::JsonLines) {
      const std::string hosts = settings_.output == WatchOutput::Lines
                                    ? HostChangeLines(before, snapshot_)
                                    : HostChangeJson(before, snapshot_);
      if (!hosts.empty() && !reader_.WriteOutput(hosts)) return false;
    }
    for (const Change& change : Changes(before, snapshot_)) {
      if (FirstListing(before, change)) continue;
      if (settings_.output == WatchOutput::Lines) {
        if (!reader_.WriteOutput(ChangeLine(change, view))) return false;
      } else if (settings_.output == WatchOutput::JsonLines) {
        if (!reader_.WriteOutput(ChangeJson(change))) return false;
      }
      if (settings_.onChange && change.StateChanged()) {
        QueueCommand({*settings_.onChange, ChangeEnvironment(change)});
      }
    }
    if (settings_.output == WatchOutput::Summary) return PrintSummary();
    return true;
  }

  bool PrintSummary() {
    std::string line = SummaryView(snapshot_, View(), settings_.format);
    // No sessions print an empty line, so that a panel showing the last
    // line clears.
    if (line.empty()) line = "\n";
    if (line == lastSummary_) return true;
    lastSummary_ = line;
    return reader_.WriteOutput(line);
  }

  // Starts the change's command when fewer than the most run; otherwise
  // it waits, or is dropped (and counted) when too many wait already.
  void QueueCommand(WatchCommand command) {
    if (waiting_.size() >= kMostWaitingCommands) {
      const auto counted = std::find_if(dropped_.begin(), dropped_.end(), [&](const auto& entry) {
        return entry.first == command.option;
      });
      if (counted == dropped_.end()) {
        dropped_.emplace_back(std::move(command.option), 1);
      } else {
        ++counted->second;
      }
      return;
    }
    for (auto& [name, value] : command.environment) {
      value = CutToBytes(std::move(value), kMostVariableBytes);
    }
    waiting_.push_back(std::move(command));
    StartWaitingCommands();
  }

  // Starts waiting commands while fewer than the most run, in the order of
  // their changes, and says how many had to be dropped.
  void StartWaitingCommands() {
    std::erase_if(running_, [](const auto& command) { return command->Ended(); });
    while (running_.size() < kMostRunningCommands && !waiting_.empty()) {
      const WatchCommand next = std::move(waiting_.front());
      waiting_.pop_front();
      try {
        running_.push_back(
            reader_.StartShellCommand(next.command, next.environment, CommandOutput()));
      } catch (const platform::Failure& failure) {
        Report("cannot run the " + next.option + " command: " + ForTerminal(failure.what()));
      }
    }
  }

  // Says how many changes got no command since this was last said, for
  // each option whose commands were dropped.
  void ReportDropped() {
    for (const auto& [option, count] : dropped_) {
      Report(option + ": " + std::to_string(count) + (count == 1 ? " change" : " changes") +
             " dropped without a command: " + std::to_string(kMostRunningCommands) +
             " commands were running and " + std::to_string(kMostWaitingCommands) +
             " waiting already");
    }
    dropped_.clear();
  }

  // Where a command's output goes: nowhere from the full screen, to
  // standard error beside machine-read output, else with the lines.
  platform::CommandOutput CommandOutput() const {
    switch (settings_.output) {
      case WatchOutput::Screen:
        return platform::CommandOutput::Discard;
      case WatchOutput::JsonLines:
      case WatchOutput::Summary:
        return platform::CommandOutput::ToError;
      case WatchOutput::Lines:
      case WatchOutput::Nothing:
        break;
    }
    return platform::CommandOutput::Inherit;
  }

  void Draw() {
    ViewOptions view = View();
    std::size_t rows = kDefaultRows;
    if (const auto size = reader_.TerminalSizeNow()) {
      // The last column stays free: a line that fills it leaves some
      // terminals waiting to wrap, where clearing the rest of the row
      // erases its last character.
      view.width = size->columns > 1 ? static_cast<std::size_t>(size->columns - 1) : 1;
      // A terminal that reports no rows still gets a screen.
      if (size->rows > 0) rows = static_cast<std::size_t>(size->rows);
    }
    const std::vector<const Session*> order = Ordered(snapshot_);
    if (!order.empty()) view.highlight = SelectedIndex(order);
    std::vector<std::string> lines = ScreenLines(snapshot_, view, rows);
    for (const std::string* message : {&status_, &problem_}) {
      if (message->empty() || rows <= 1) continue;
      if (lines.size() >= rows) lines.pop_back();
      lines.push_back(FitEnd(*message, view.width == 0 ? message->size() : view.width));
    }
    // One write per frame: home, each line with the rest of its row
    // cleared, then the rest of the screen cleared. No line end after the
    // last row, so the screen never scrolls.
    std::string frame = "\x1b[H";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      frame += lines[i];
      frame += "\x1b[K";
      if (i + 1 < lines.size()) frame += "\r\n";
    }
    frame += "\x1b[J";
    reader_.WriteOutput(frame);
  }

  // True for a session of a host that `before` had not listed yet: a
  // host's first answer is no news.
  static bool FirstListing(const StoreSnapshot& before, const Change& change) {
    const Session& shown = change.current ? *change.current : *change.previous;
    if (!shown.remote) return false;
    for (const RemoteStatus& status : before.remotes) {
      if (status.remote == *shown.remote) return !status.listed;
    }
    return true;
  }

  platform::System& system_;
  platform::ReaderSystem& reader_;
  const WatchSettings& settings_;
  const char separator_;
  std::unique_ptr<platform::Watch> watch_;
  IncrementalStore store_;
  std::unique_ptr<RemoteWatch> remote_;
  StoreSnapshot snapshot_;
  std::string problem_;
  // The outcome of the last key that focused a session, when it failed.
  std::string status_;
  std::string selectedFile_;
  std::string lastSummary_;
  std::vector<std::unique_ptr<platform::StartedCommand>> running_;
  std::deque<WatchCommand> waiting_;
  // The changes whose commands were dropped, counted by option.
  std::vector<std::pair<std::string, std::size_t>> dropped_;
};

}  // namespace

int RunWatch(platform::System& system, platform::ReaderSystem& reader,
             const WatchSettings& settings) noexcept {
  try {
    Watcher watcher(system, reader, settings);
    return watcher.Run();
  } catch (const std::exception& failure) {
    reader.WriteError(std::string("lanternfly-sessions: ") + ForTerminal(failure.what()) + "\n");
  } catch (...) {
    reader.WriteError("lanternfly-sessions: unexpected failure\n");
  }
  return 1;
}

}  // namespace sessions
