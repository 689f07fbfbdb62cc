#include "sessions/outputs/command_queue.h"

#include <algorithm>

#include "platform/failure.h"
#include "sessions/model/text.h"

namespace sessions {

namespace {

constexpr std::chrono::milliseconds kCommandCheck{100};

}  // namespace

bool CommandQueue::Take(const WatchUpdate& update) noexcept {
  if (onChange_) {
    for (const Change& change : update.changes) {
      if (change.StateChanged()) {
        try {
          Run({*onChange_, ChangeEnvironment(change)});
        } catch (...) {
          // Without memory for its variables the change gets no command.
        }
      }
    }
  }
  StartWaiting();
  SayDropped();
  return true;
}

std::optional<std::chrono::milliseconds> CommandQueue::WaitAtMost(platform::Ticks) noexcept {
  if (waiting_.empty()) return std::nullopt;
  return kCommandCheck;
}

// Starts the command when fewer than the most run; otherwise it waits, or
// is dropped (and counted) when too many wait already.
void CommandQueue::Run(WatchCommand command) noexcept {
  try {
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
  } catch (...) {
    // Without memory the command is lost, like a dropped one.
  }
  StartWaiting();
}

// Starts waiting commands while fewer than the most run, in the order of
// their changes.
void CommandQueue::StartWaiting() noexcept {
  try {
    std::erase_if(running_, [](const auto& command) { return command->Ended(); });
    while (running_.size() < kMostRunningCommands && !waiting_.empty()) {
      const WatchCommand next = std::move(waiting_.front());
      waiting_.pop_front();
      try {
        running_.push_back(reader_.StartShellCommand(next.command, next.environment, output_));
      } catch (const platform::Failure& failure) {
        problems_.Say("cannot run the " + next.option + " command: " + ForTerminal(failure.what()));
      }
    }
  } catch (...) {
    // Out of memory: the waiting commands are tried again at the next wake.
  }
}

// Says how many commands got dropped since this was last said, for each
// option whose commands were dropped.
void CommandQueue::SayDropped() noexcept {
  try {
    for (const auto& [option, count] : dropped_) {
      problems_.Say(option + ": " + std::to_string(count) + (count == 1 ? " change" : " changes") +
                    " dropped without a command: " + std::to_string(kMostRunningCommands) +
                    " commands were running and " + std::to_string(kMostWaitingCommands) +
                    " waiting already");
    }
  } catch (...) {
    // Out of memory: the count is lost with the message.
  }
  dropped_.clear();
}

}  // namespace sessions
