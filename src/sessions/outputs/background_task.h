// Work that runs beside the watch loop on a thread of its own, so that a
// slow or hung program delays only its own result.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/child_process.h"

namespace sessions {

// How a request to start work went.
enum class TaskStart {
  Started,
  Busy,    // work of this kind still runs: nothing was started
  Failed,  // no thread could be started: nothing was started
};

// One piece of work at a time on a thread of its own. The thread raises a
// wake signal when the work ends, so that the loop, which waits on
// WakeDescriptor, takes the end at its next wake on its own thread. The
// work must own copies of everything it uses (never references into a
// snapshot of the loop), since the thread may outlive this object: the
// destructor waits for running work until its deadline at most, then lets
// the thread go on alone.
class TaskThread {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  TaskThread() = default;
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;
  ~TaskThread();

  // Starts `work` with `limit` from `now` as its deadline, unless work
  // still runs. Never throws.
  TaskStart Start(std::function<void()> work, TimePoint now,
                  std::chrono::milliseconds limit) noexcept;
  // True from Start until an end is taken by Ended.
  bool Running() const noexcept { return thread_.joinable(); }
  // True once when started work has ended: the thread is joined and the
  // signal lowered. Never waits (beyond the join of a thread that has
  // returned) or throws.
  bool Ended() noexcept;
  // True while the work runs past its deadline.
  bool Overdue(TimePoint now) const noexcept { return Running() && now >= deadline_; }
  // The descriptor that is readable once the work has ended; -1 when
  // nothing runs or the platform has none.
  int WakeDescriptor() const noexcept;
  // How long the loop may wait before it looks again: until the deadline
  // while the work runs, and a short while where no descriptor wakes it;
  // nullopt when nothing runs, or past the deadline where the descriptor
  // wakes it.
  std::optional<std::chrono::milliseconds> WaitAtMost(TimePoint now) const noexcept;
  // Waits at most `most` for running work to end; true once it has ended
  // (or none runs). Ended still has to take it. Never throws.
  bool Await(std::chrono::milliseconds most) const noexcept;

 private:
  // What the thread shares with its owner, kept alive by both.
  struct Shared {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    std::unique_ptr<platform::WakeSignal> wake;
  };
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  TimePoint deadline_{};
  // The deadline on the real monotonic clock, for the destructor's wait.
  std::chrono::steady_clock::time_point realDeadline_{};
};

// A TaskThread whose work gives a result, handed back on the loop's
// thread by Take.
template <typename Result>
class BackgroundTask {
 public:
  using TimePoint = TaskThread::TimePoint;

  // Starts `work` (see TaskThread::Start). Never throws.
  TaskStart Start(std::function<Result()> work, TimePoint now,
                  std::chrono::milliseconds limit) noexcept {
    if (thread_.Running()) return TaskStart::Busy;
    try {
      auto slot = std::make_shared<std::optional<Result>>();
      const TaskStart started = thread_.Start(
          [slot, work = std::move(work)] {
            try {
              *slot = work();
            } catch (...) {
              // The work's own failure: Take gives `failed` for it.
            }
          },
          now, limit);
      if (started == TaskStart::Started) {
        slot_ = std::move(slot);
        reported_ = false;
      }
      return started;
    } catch (...) {
      return TaskStart::Failed;
    }
  }

  // The work's result once it has ended (`failed` when it threw); or
  // `overdue`, once, when it still runs at its deadline (its result is
  // then dropped when it comes); nullopt otherwise. Never throws.
  std::optional<Result> Take(TimePoint now, const Result& overdue, const Result& failed) noexcept {
    try {
      if (thread_.Ended()) {
        std::shared_ptr<std::optional<Result>> slot = std::move(slot_);
        if (reported_ || !slot) return std::nullopt;
        if (!*slot) return failed;
        return std::move(**slot);
      }
      if (!reported_ && thread_.Overdue(now)) {
        reported_ = true;
        return overdue;
      }
    } catch (...) {
      // Out of memory: the end is taken at a later wake.
    }
    return std::nullopt;
  }

  // True while the work runs and its end has not been said (a run past its
  // deadline was said to have timed out).
  bool Pending() const noexcept { return thread_.Running() && !reported_; }
  bool Running() const noexcept { return thread_.Running(); }
  int WakeDescriptor() const noexcept { return thread_.WakeDescriptor(); }
  std::optional<std::chrono::milliseconds> WaitAtMost(TimePoint now) const noexcept {
    return thread_.WaitAtMost(now);
  }
  bool Await(std::chrono::milliseconds most) const noexcept { return thread_.Await(most); }

 private:
  std::shared_ptr<std::optional<Result>> slot_;
  bool reported_ = false;  // the end was said already (it ran past its deadline)
  // Last, so that it is destroyed first: its wait comes before the slot goes.
  TaskThread thread_;
};

}  // namespace sessions
