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
#include "sessions/sources/requests.h"
#include "store/locations.h"

namespace sessions {

namespace {

using std::chrono::milliseconds;
using TimePoint = std::chrono::steady_clock::time_point;

// Without change notification the store is read again this often.
constexpr milliseconds kPollInterval{1000};
// The longest wait: nothing but a change, a key or a timer ends one sooner.
constexpr milliseconds kLongWait{3600 * 1000};
// How often the host processes of live sessions are looked for, so that
// one that has died shows as gone without any file changing.
constexpr milliseconds kLivenessInterval{1000};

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

// True for a session of a host that `before` had not listed yet: a host's
// first answer is no news.
bool FirstListing(const StoreSnapshot& before, const Change& change) {
  const Session& shown = change.current ? *change.current : *change.previous;
  if (!shown.remote) return false;
  for (const RemoteStatus& status : before.remotes) {
    if (status.remote == *shown.remote) return !status.listed;
  }
  return true;
}

// True for a change of a local session whose request alone differs.
bool OnlyRequest(const Change& change) {
  if (!change.previous || !change.current || change.current->remote) return false;
  Session before = *change.previous;
  before.request = change.current->request;
  return before == *change.current;
}

class Watcher {
 public:
  Watcher(platform::System& system, platform::ReaderSystem& reader,
          const WatchLoopSettings& settings, std::span<Output* const> outputs,
          ProblemSink& problems)
      : system_(system),
        reader_(reader),
        settings_(settings),
        outputs_(outputs),
        problems_(problems),
        terminal_(std::any_of(outputs.begin(), outputs.end(),
                              [](const Output* output) { return output->OwnsTerminal(); })),
        store_(system, reader, settings.store) {}

  int Run() {
    std::vector<platform::WatchedFolder> folders =
        FoldersToWatch(settings_.store, system_.Separator());
    // A screen that shows the pending requests follows their folder too.
    if (settings_.requests)
      folders.push_back({RequestsFolder(settings_.store, system_.Separator()), ""});
    watch_ = reader_.StartWatch(folders, terminal_);
    if (!watch_) {
      reader_.WriteError("lanternfly-sessions: cannot start watching the store\n");
      return 1;
    }
    if (!settings_.hosts.hosts.empty()) {
      remote_ = std::make_unique<RemoteWatch>(reader_, settings_.hosts,
                                              [this] { return system_.UtcNow(); });
      // Without a screen to show the start at once, every host's first
      // answer belongs to the start: only changes after it are news.
      if (!terminal_) remote_->WaitForFirstAnswers();
    }
    std::string problem;
    if (!Load(problem)) {
      // A store that cannot be read at all (a file at its path, a folder
      // without permission) is said at once, on the restored terminal.
      watch_.reset();
      reader_.WriteError("lanternfly-sessions: " + problem + "\n");
      return 1;
    }
    if (!Hand(nullptr, {}, true)) return OutputGone();
    const TimePoint start = reader_.SteadyNow();
    Timer poll(start, kPollInterval);
    Timer liveness(start, kLivenessInterval);
    for (;;) {
      const bool liveHosts = settings_.followLiveness && HasLiveHosts();
      const platform::WatchWake wake = Wait(poll, liveHosts ? &liveness : nullptr);
      bool reload = false;
      switch (wake.what) {
        case platform::Wake::Stop:
          return 0;
        case platform::Wake::Key: {
          if (wake.key == 'q' || wake.key == 'Q' || wake.key == '\x03') return 0;
          const std::string keys = wake.keys.empty() ? std::string(1, wake.key) : wake.keys;
          for (Output* output : outputs_) output->TakeKeys(keys, snapshot_);
          break;
        }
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
      if (!terminal_ && reader_.OutputClosed()) return 0;
      if (remote_ && remote_->TakeChanged()) reload = true;
      const auto after = reader_.SteadyNow();
      if (!watch_->Notifies() && poll.Passed(after)) {
        watch_->Rearm();
        store_.NoteUnknown();
        reload = true;
      }
      // A host that has died changes no file: its process is asked about.
      if (liveness.Passed(after) && liveHosts && store_.CheckHosts()) reload = true;
      if (!(reload ? Reload() : Hand(nullptr, {}, false))) return OutputGone();
    }
  }

 private:
  // Waits for the next wake: the watch (changes, keys, resizes, ended
  // commands, stop requests), the hosts, the poll where nothing notifies,
  // the liveness tick while a host runs, and whatever the outputs wait on.
  platform::WatchWake Wait(const Timer& poll, const Timer* liveness) {
    const auto now = reader_.SteadyNow();
    TimePoint until = now + kLongWait;
    // The hosts' threads wake the wait through their descriptor; where
    // they have none, the loop asks them often.
    std::vector<int> inputs;
    if (remote_) {
      if (remote_->WakeDescriptor() >= 0) {
        inputs.push_back(remote_->WakeDescriptor());
      } else {
        until = std::min(until, now + kHostCheck);
      }
    }
    if (!watch_->Notifies()) until = std::min(until, poll.Due());
    if (liveness != nullptr) until = std::min(until, liveness->Due());
    const platform::Ticks utc = system_.UtcNow();
    for (Output* output : outputs_) {
      if (const auto most = output->WaitAtMost(utc)) until = std::min(until, now + *most);
      for (const int descriptor : output->WakeDescriptors()) inputs.push_back(descriptor);
    }
    watch_->WakeOnInputs(inputs);
    const auto timeout =
        until > now ? std::chrono::ceil<milliseconds>(until - now) : milliseconds{0};
    return watch_->Wait(timeout);
  }

  // Hands the snapshot, and the changes since `before` when there is
  // one, to every output in order. False when one has lost its output.
  bool Hand(const StoreSnapshot* before, const std::vector<Change>& changes, bool loaded) {
    const WatchUpdate update{snapshot_, before, changes, loaded, system_.UtcNow()};
    bool written = true;
    for (Output* output : outputs_) {
      if (!output->Take(update)) {
        written = false;
        break;
      }
    }
    return written;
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

  // Reads the store; false, with the problem, when it cannot be read.
  bool Load(std::string& problem) {
    try {
      snapshot_ = store_.Take();
      if (settings_.requests) {
        AttachRequests(snapshot_, PendingRequests(system_, reader_, settings_.store).requests);
      }
      if (remote_) remote_->AddTo(snapshot_);
      return true;
    } catch (const platform::Failure& failure) {
      problem = "cannot read the store: " + ForTerminal(failure.what());
      return false;
    }
  }

  // Reads the store again and hands the outputs what changed. When it
  // cannot be read, the last good snapshot stays and the problem is said
  // until it passes. False when an output has lost its output.
  bool Reload() {
    StoreSnapshot before = std::move(snapshot_);
    std::string problem;
    if (!Load(problem)) {
      snapshot_ = std::move(before);
      problems_.Say(problem);
      return Hand(nullptr, {}, false);
    }
    problems_.Passed();
    std::vector<Change> changes = Changes(before, snapshot_);
    std::erase_if(changes, [&](const Change& change) {
      return FirstListing(before, change) || (!settings_.requestChanges && OnlyRequest(change));
    });
    return Hand(&before, changes, true);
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

  platform::System& system_;
  platform::ReaderSystem& reader_;
  const WatchLoopSettings& settings_;
  std::span<Output* const> outputs_;
  ProblemSink& problems_;
  const bool terminal_;  // an output owns the terminal
  std::unique_ptr<platform::Watch> watch_;
  IncrementalStore store_;
  std::unique_ptr<RemoteWatch> remote_;
  StoreSnapshot snapshot_;
};

}  // namespace

int RunWatchLoop(platform::System& system, platform::ReaderSystem& reader,
                 const WatchLoopSettings& settings, std::span<Output* const> outputs,
                 ProblemSink& problems) noexcept {
  try {
    Watcher watcher(system, reader, settings, outputs, problems);
    return watcher.Run();
  } catch (const std::exception& failure) {
    reader.WriteError(std::string("lanternfly-sessions: ") + ForTerminal(failure.what()) + "\n");
  } catch (...) {
    reader.WriteError("lanternfly-sessions: unexpected failure\n");
  }
  return 1;
}

}  // namespace sessions
