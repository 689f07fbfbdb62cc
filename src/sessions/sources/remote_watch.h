// The hosts of a watch: one long-lived ssh stream each, whose lines carry
// the changes of the host's sessions, with reconnecting and backoff.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/reader_system.h"
#include "sessions/model/snapshot.h"
#include "sessions/sources/remote_hosts.h"

namespace sessions {

// How long a host's stream must have stayed up for its end to start the
// reconnect delays from the shortest again.
inline constexpr std::chrono::seconds kStreamSettled{30};

// When a host's stream is started again: 1 s, 2 s, 4 s, ... at most 10 s
// after it ended, the wait growing with every stream that ended (or could
// not be started) sooner than kStreamSettled after its start. A stream
// that stayed up that long starts the waits from 1 s again. Whether the
// host's listing answered meanwhile does not matter: a host whose listing
// answers but whose stream ends at once is not asked every second.
class ReconnectSchedule {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // The wait before the next start of a stream that was started at
  // `started` and ended (or failed to start) at `ended`.
  std::chrono::milliseconds AfterEnd(TimePoint started, TimePoint ended) noexcept;

 private:
  int failures_ = 0;  // streams in a row that ended before they settled
};

// Splits complete lines off the front of `buffer`, leaving a partial last
// line in it. False when the partial line has grown past kMaxRemoteBytes.
bool TakeLines(std::string& buffer, std::vector<std::string>& lines);

// Watches every host of `settings` on threads of its own. A host's stream
// is `ssh DEST lanternfly-sessions --watch --json`; once it is started,
// the host is listed with `--json` for its whole state, and every line
// the stream prints is applied to that state as it is (ApplyWatchLine),
// with no other ssh. A line that cannot be applied so has the host listed
// again (once for the lines read together, one listing at a time). A
// stream that ends marks its host "reconnecting" (its sessions are kept)
// and is started again as ReconnectSchedule says, and listed again. All
// members are safe to call from the watch's thread while the hosts'
// threads run.
class RemoteWatch {
 public:
  // `clock` gives the local time of an answer; it is called from the
  // hosts' threads.
  RemoteWatch(platform::ReaderSystem& reader, const HostSettings& settings,
              std::function<platform::Ticks()> clock);
  RemoteWatch(const RemoteWatch&) = delete;
  RemoteWatch& operator=(const RemoteWatch&) = delete;
  // Stops every stream and waits for the threads.
  ~RemoteWatch();

  // Waits until every host has been asked once (it answered, or it failed),
  // at most the host timeout and a little more.
  void WaitForFirstAnswers();
  // True once, after anything of a host changed since the last call.
  bool TakeChanged() noexcept;
  // A descriptor that is readable while TakeChanged() would say true, for
  // the watch to wait on; -1 where there is none (the watch then asks).
  int WakeDescriptor() const noexcept { return wake_->Descriptor(); }
  // Adds every host's status and its last known sessions to the snapshot.
  void AddTo(StoreSnapshot& snapshot) const;

 private:
  struct Host;
  void Follow(Host& host);
  void Refresh(Host& host);
  bool Apply(Host& host, const std::vector<std::string>& lines);
  bool Pause(std::chrono::milliseconds delay);

  bool Stopped() const;

  platform::ReaderSystem& reader_;
  HostSettings settings_;
  std::function<platform::Ticks()> clock_;
  std::atomic<bool> cancel_{false};
  std::vector<std::unique_ptr<Host>> hosts_;
  mutable std::mutex mutex_;
  std::condition_variable stopping_;
  std::condition_variable tried_;
  bool stop_ = false;
  std::atomic<bool> changed_{false};
  std::unique_ptr<platform::WakeSignal> wake_ = platform::MakeWakeSignal();
  // Raised once, at the stop: ends the hosts' reads of their streams.
  std::unique_ptr<platform::WakeSignal> stopWake_ = platform::MakeWakeSignal();
};

}  // namespace sessions
