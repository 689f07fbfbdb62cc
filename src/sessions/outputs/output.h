// What the watch hands its outputs beside the screen, and what they hand back.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/reader_system.h"
#include "platform/ticks.h"
#include "sessions/model/snapshot.h"

namespace sessions {

// A command for the watch to run through the shell, with its variables.
struct WatchCommand {
  std::string command;
  std::vector<platform::EnvironmentEntry> environment;
  // The option that gave the command, for what the watch says about it.
  std::string option = "--on-change";
};

// A service that follows the watch's snapshots besides its output (the
// alerts): given each snapshot, and woken at the times it asks for and
// when one of its descriptors is readable. It never waits for a program
// itself: each request it has out is polled at the next Take and ended
// at its deadline, which WaitAtMost covers.
class WatchCompanion {
 public:
  virtual ~WatchCompanion() = default;
  // Takes the snapshot after every load and every wake; `now` is the
  // clock then. Returns the commands to run, which the watch starts within
  // the bounds of --on-change. Never throws.
  virtual std::vector<WatchCommand> Take(const StoreSnapshot& snapshot,
                                         platform::Ticks now) noexcept = 0;
  // How long the watch may wait before the next Take without a change;
  // nullopt for as long as nothing changes.
  virtual std::optional<std::chrono::milliseconds> WaitAtMost(platform::Ticks now) noexcept = 0;
  // The descriptors that wake the watch when readable (entries of -1
  // are left out).
  virtual std::vector<int> WakeDescriptors() noexcept = 0;
};

}  // namespace sessions
