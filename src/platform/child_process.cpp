#include "platform/child_process.h"

#include <algorithm>
#include <utility>

namespace platform {

PendingChild::PendingChild(std::unique_ptr<ChildProcess> child, TimePoint deadline,
                           std::size_t outputLimit)
    : child_(std::move(child)), deadline_(deadline), outputLimit_(outputLimit) {}

// A program still running is ended by its own destructor.
PendingChild::~PendingChild() = default;

bool PendingChild::Poll(TimePoint now) noexcept {
  if (result_.end != ChildEnd::Running) return true;
  try {
    // Everything that waits in the pipe now, without waiting for more.
    while (!outputEnded_) {
      std::string arrived;
      const ChildRead read = child_->Read(arrived, std::chrono::milliseconds(0));
      const std::size_t room = outputLimit_ - std::min(outputLimit_, result_.output.size());
      result_.output.append(arrived, 0, std::min(room, arrived.size()));
      if (read == ChildRead::Ended) outputEnded_ = true;
      if (read == ChildRead::Timeout) break;
    }
    if (outputEnded_) {
      if (const std::optional<int> status = child_->TryWait()) {
        result_.end = ChildEnd::Exited;
        result_.exitCode = *status;
        result_.error = child_->ErrorOutput();
        child_.reset();
        return true;
      }
    }
    if (now < deadline_) return false;
    result_.error = child_->ErrorOutput();
  } catch (...) {
    // Out of memory: given up as a program that did not answer.
  }
  result_.end = ChildEnd::TimedOut;
  child_.reset();
  return true;
}

int PendingChild::WakeDescriptor() const noexcept {
  return child_ && !outputEnded_ ? child_->OutputDescriptor() : -1;
}

}  // namespace platform
