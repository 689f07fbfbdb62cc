// The watch's commands: --on-change for each change of state, and those
// that other outputs ask for, run a few at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/reader_system.h"
#include "sessions/outputs/output.h"

namespace sessions {

// At most this many commands run at once; the commands of further changes
// wait, in order, up to kMostWaitingCommands, and those of changes beyond
// that are dropped and counted on standard error (or the screen's last
// line), by the option that gave them.
inline constexpr std::size_t kMostRunningCommands = 4;
inline constexpr std::size_t kMostWaitingCommands = 100;
// Each value given to a command is cut to at most this many bytes (whole
// characters), so that every system starts the command.
inline constexpr std::size_t kMostVariableBytes = 16384;

class CommandQueue final : public Output, public CommandSink {
 public:
  // `onChange`, when given, runs for every change of a session's state;
  // each command's output goes where `output` says.
  CommandQueue(platform::ReaderSystem& reader, ProblemSink& problems,
               std::optional<std::string> onChange, platform::CommandOutput output)
      : reader_(reader), problems_(problems), onChange_(std::move(onChange)), output_(output) {}

  // Queues --on-change for the changes of state, starts what waits as
  // places free up and says how many were dropped since the last Take.
  bool Take(const WatchUpdate& update) noexcept override;
  // While commands wait, the running ones are looked at often (where an
  // ended command does not wake the wait itself).
  std::optional<std::chrono::milliseconds> WaitAtMost(platform::Ticks now) noexcept override;
  void Run(WatchCommand command) noexcept override;

 private:
  void StartWaiting() noexcept;
  void SayDropped() noexcept;

  platform::ReaderSystem& reader_;
  ProblemSink& problems_;
  std::optional<std::string> onChange_;
  platform::CommandOutput output_;
  std::vector<std::unique_ptr<platform::StartedCommand>> running_;
  std::deque<WatchCommand> waiting_;
  // The commands dropped since the last Take, counted by option.
  std::vector<std::pair<std::string, std::size_t>> dropped_;
};

}  // namespace sessions
