// What every output of the watch implements, and what the watch hands it.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reader_system.h"
#include "platform/ticks.h"
#include "sessions/model/changes.h"
#include "sessions/model/snapshot.h"

namespace sessions {

// A command for the watch to run through the shell, with its variables.
struct WatchCommand {
  std::string command;
  std::vector<platform::EnvironmentEntry> environment;
  // The option that gave the command, for what the watch says about it.
  std::string option = "--on-change";
};

// Takes the commands that outputs ask to run (the command queue).
class CommandSink {
 public:
  virtual ~CommandSink() = default;
  // Starts the command, or keeps it for later, or drops it and says so.
  // Never throws.
  virtual void Run(WatchCommand command) noexcept = 0;
};

// Where the watch says a problem that it goes on after: standard error,
// or the screen's last line.
class ProblemSink {
 public:
  virtual ~ProblemSink() = default;
  // Says a problem: one line, without its end, safe for a terminal.
  // Never throws.
  virtual void Say(const std::string& problem) noexcept = 0;
  // The store was read again: a problem said before has passed.
  virtual void Passed() noexcept {}
};

// Problems said on standard error, one line each.
class ErrorLines final : public ProblemSink {
 public:
  explicit ErrorLines(platform::ReaderSystem& reader) : reader_(reader) {}
  void Say(const std::string& problem) noexcept override;

 private:
  platform::ReaderSystem& reader_;
};

// One wake of the watch, as every output sees it.
struct WatchUpdate {
  const StoreSnapshot& snapshot;  // the latest good one
  // The snapshot before this wake's reload; null at the start and at a
  // wake without a reload (or whose reload failed).
  const StoreSnapshot* before = nullptr;
  // What changed since `before`, computed once for all outputs; a host's
  // first listing is no change. Empty without `before`.
  const std::vector<Change>& changes;
  // True at the start and whenever the store was read again.
  bool loaded = false;
  platform::Ticks now = 0;  // the clock at this wake
};

// One output of the watch: the screen, lines, JSON lines, the summary,
// the command queue, the alerts. The watch hands each one every wake and
// waits on the union of what they wait on; it knows nothing else of them.
class Output {
 public:
  virtual ~Output() = default;
  // Takes the wake's snapshot and changes. False once the output cannot
  // be written, which ends the watch. Never throws or waits.
  [[nodiscard]] virtual bool Take(const WatchUpdate& update) noexcept = 0;
  // How long the watch may wait before the next Take without a change;
  // nullopt for as long as nothing changes. `now` is the clock then.
  virtual std::optional<std::chrono::milliseconds> WaitAtMost(platform::Ticks now) noexcept {
    (void)now;
    return std::nullopt;
  }
  // The descriptors that wake the watch when readable (entries of -1 are
  // left out).
  virtual std::vector<int> WakeDescriptors() noexcept { return {}; }
  // True for an output that owns the terminal (the screen): the watch then
  // reads its keys, shows the start without waiting for the hosts' first
  // answers, and does not end when standard output's reader goes.
  virtual bool OwnsTerminal() const noexcept { return false; }
  // The keys typed on the owned terminal, with the snapshot they act on;
  // the next Take follows. Never throws.
  virtual void TakeKeys(std::string_view keys, const StoreSnapshot& snapshot) noexcept {
    (void)keys;
    (void)snapshot;
  }
};

}  // namespace sessions
