#include "sessions/outputs/background_task.h"

#include <system_error>

namespace sessions {

namespace {

// Where no descriptor wakes the loop when work ends, it looks this often.
constexpr std::chrono::milliseconds kLookAgain{50};

}  // namespace

TaskThread::~TaskThread() {
  if (!thread_.joinable()) return;
  const auto left = realDeadline_ - std::chrono::steady_clock::now();
  const auto most = left > left.zero() ? std::chrono::ceil<std::chrono::milliseconds>(left)
                                       : std::chrono::milliseconds{0};
  if (Await(most)) {
    thread_.join();
  } else {
    // The work owns what it uses, and the shared part lives as long as
    // the thread does.
    thread_.detach();
  }
}

TaskStart TaskThread::Start(std::function<void()> work, TimePoint now,
                            std::chrono::milliseconds limit) noexcept {
  if (thread_.joinable()) return TaskStart::Busy;
  try {
    auto shared = std::make_shared<Shared>();
    // The signal moves on from one piece of work to the next: a loop that
    // waits on its descriptor keeps waiting on the same one.
    shared->wake =
        shared_ && shared_.use_count() == 1 ? std::move(shared_->wake) : platform::MakeWakeSignal();
    shared->wake->Clear();
    thread_ = std::thread([shared, work = std::move(work)] {
      work();
      {
        const std::lock_guard<std::mutex> lock(shared->mutex);
        shared->done = true;
      }
      shared->wake->Raise();
      shared->ended.notify_all();
    });
    shared_ = std::move(shared);
    deadline_ = now + limit;
    realDeadline_ = std::chrono::steady_clock::now() + limit;
    return TaskStart::Started;
  } catch (...) {
    // No memory, or no thread to be had (std::system_error).
    return TaskStart::Failed;
  }
}

bool TaskThread::Ended() noexcept {
  if (!thread_.joinable()) return false;
  {
    const std::lock_guard<std::mutex> lock(shared_->mutex);
    if (!shared_->done) return false;
  }
  thread_.join();
  shared_->wake->Clear();
  return true;
}

int TaskThread::WakeDescriptor() const noexcept {
  return thread_.joinable() ? shared_->wake->Descriptor() : -1;
}

std::optional<std::chrono::milliseconds> TaskThread::WaitAtMost(TimePoint now) const noexcept {
  if (!thread_.joinable()) return std::nullopt;
  const bool woken = shared_->wake->Descriptor() >= 0;
  // Past the deadline only the end is left to wait for.
  if (deadline_ <= now) return woken ? std::nullopt : std::optional(kLookAgain);
  const auto most = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
  return woken || most < kLookAgain ? most : kLookAgain;
}

bool TaskThread::Await(std::chrono::milliseconds most) const noexcept {
  if (!thread_.joinable()) return true;
  std::unique_lock<std::mutex> lock(shared_->mutex);
  return shared_->ended.wait_for(lock, most, [this] { return shared_->done; });
}

}  // namespace sessions
