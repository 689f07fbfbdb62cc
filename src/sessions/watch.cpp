#include "sessions/watch.h"

#include <algorithm>
#include <chrono>
#include <exception>

#include "platform/failure.h"
#include "sessions/changes.h"
#include "sessions/focus.h"
#include "sessions/listing.h"
#include "sessions/session_context.h"
#include "sessions/store_snapshot.h"
#include "sessions/summary.h"
#include "sessions/text.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

using std::chrono::milliseconds;

// Without change notification the store is read again this often.
constexpr milliseconds kPollInterval{1000};
// A wait that nothing but a change or a key ends.
constexpr milliseconds kLongWait{3600 * 1000};
// How often the host processes of live sessions are looked for, so that
// one that has died shows as gone without any file changing.
constexpr milliseconds kLivenessInterval{1000};

class Watcher {
 public:
  Watcher(platform::System& system, platform::ReaderSystem& reader, const WatchSettings& settings)
      : system_(system), reader_(reader), settings_(settings), separator_(system.Separator()) {}

  int Run() {
    const bool screen = settings_.output == WatchOutput::Screen;
    // The sessions folder, the store and two folders above it: whichever
    // exist now are watched, the others once they appear, so that a store
    // that does not exist yet is seen as soon as the first hook run makes it.
    std::vector<std::string> folders = {SessionsFolder(settings_.store, separator_),
                                        settings_.store};
    for (int up = 0; up < 2; ++up) {
      const std::string parent = store::FolderOf(folders.back());
      if (parent.empty()) break;
      folders.push_back(parent);
    }
    // Parents first: a folder made after its parent is watched is seen
    // being made, one made before is found by trying it next.
    std::reverse(folders.begin(), folders.end());
    watch_ = reader_.StartWatch(folders, screen);
    if (!watch_) {
      reader_.WriteError("lanternfly-sessions: cannot start watching the store\n");
      return 1;
    }
    Load();
    if (screen) {
      Draw();
    } else if (settings_.output == WatchOutput::Summary) {
      if (!PrintSummary()) return 0;
    }
    const milliseconds interval{settings_.intervalSeconds * 1000};
    auto nextTick = std::chrono::steady_clock::now() + interval;
    auto nextPoll = std::chrono::steady_clock::now() + kPollInterval;
    auto nextLiveness = std::chrono::steady_clock::now() + kLivenessInterval;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      auto until = screen ? nextTick : now + kLongWait;
      if (!watch_->Notifies() && nextPoll < until) until = nextPoll;
      const bool liveHosts = HasLiveHosts();
      if (liveHosts && nextLiveness < until) until = nextLiveness;
      const auto timeout =
          until > now ? std::chrono::duration_cast<milliseconds>(until - now) : milliseconds{0};
      const platform::WatchWake wake = watch_->Wait(timeout);
      bool reload = false;
      switch (wake.what) {
        case platform::Wake::Stop:
          return 0;
        case platform::Wake::Key:
          if (wake.key == 'q' || wake.key == 'Q' || wake.key == '\x03') return 0;
          if (screen) OnKeys(wake.keys.empty() ? std::string(1, wake.key) : wake.keys);
          break;
        case platform::Wake::Resized:
          break;
        case platform::Wake::Changed:
          watch_->Rearm();
          reload = true;
          break;
        case platform::Wake::Timeout:
          break;
      }
      const auto after = std::chrono::steady_clock::now();
      if (!watch_->Notifies() && after >= nextPoll) {
        watch_->Rearm();
        reload = true;
        nextPoll = after + kPollInterval;
      }
      if (after >= nextTick) {
        while (nextTick <= after) nextTick += interval;
      }
      if (after >= nextLiveness) {
        // A host that has died changes no file: read the store again.
        if (liveHosts) reload = true;
        nextLiveness = after + kLivenessInterval;
      }
      if (reload && !Reload()) return 0;
      if (screen) Draw();
    }
  }

 private:
  ViewOptions View() {
    ViewOptions view = settings_.view;
    view.now = system_.UtcNow();
    return view;
  }

  // True when a session's host process is known to run, so that its end
  // has to be looked for.
  bool HasLiveHosts() const {
    return std::any_of(snapshot_.sessions.begin(), snapshot_.sessions.end(),
                       [](const Session& session) { return session.alive == true; });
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

  void Load() {
    try {
      snapshot_ = LoadSnapshot(system_, reader_, settings_.store);
      problem_.clear();
    } catch (const platform::Failure& failure) {
      // The last good snapshot stays; the problem is shown until it passes.
      problem_ = "cannot read the store: " + ForTerminal(failure.what());
      if (settings_.output != WatchOutput::Screen) {
        reader_.WriteError("lanternfly-sessions: " + problem_ + "\n");
      }
    }
  }

  // Reads the store again and reports what changed. False when the output
  // is gone, which ends a watch that prints lines.
  bool Reload() {
    StoreSnapshot before = std::move(snapshot_);
    Load();
    if (!problem_.empty()) {
      snapshot_ = std::move(before);
      return true;
    }
    const ViewOptions view = View();
    for (const Change& change : Changes(before, snapshot_)) {
      if (settings_.output == WatchOutput::Lines) {
        if (!reader_.WriteOutput(ChangeLine(change, view))) return false;
      } else if (settings_.output == WatchOutput::JsonLines) {
        if (!reader_.WriteOutput(ChangeJson(change))) return false;
      }
      if (settings_.onChange && change.StateChanged()) StartCommand(change);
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

  void StartCommand(const Change& change) {
    try {
      reader_.StartShellCommand(*settings_.onChange, ChangeEnvironment(change),
                                settings_.output == WatchOutput::Screen);
    } catch (const platform::Failure& failure) {
      problem_ = "cannot run the --on-change command: " + ForTerminal(failure.what());
      if (settings_.output != WatchOutput::Screen) {
        reader_.WriteError("lanternfly-sessions: " + problem_ + "\n");
      }
    }
  }

  void Draw() {
    ViewOptions view = View();
    std::size_t rows = 24;
    if (const auto size = reader_.TerminalSizeNow()) {
      // The last column stays free: a line that fills it leaves some
      // terminals waiting to wrap, where clearing the rest of the row
      // erases its last character.
      view.width = size->columns > 1 ? static_cast<std::size_t>(size->columns - 1) : 1;
      rows = static_cast<std::size_t>(size->rows);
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

  platform::System& system_;
  platform::ReaderSystem& reader_;
  const WatchSettings& settings_;
  const char separator_;
  std::unique_ptr<platform::Watch> watch_;
  StoreSnapshot snapshot_;
  std::string problem_;
  // The outcome of the last key that focused a session, when it failed.
  std::string status_;
  std::string selectedFile_;
  std::string lastSummary_;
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
