// The watch: a live full-screen view on a terminal, or one line per change.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/remote_hosts.h"
#include "sessions/store_snapshot.h"
#include "sessions/views.h"

namespace sessions {

// At most this many --on-change commands run at once; the commands of
// further changes wait, in order, up to kMostWaitingCommands, and those of
// changes beyond that are dropped and counted on standard error (or the
// screen's last line), by the option that gave them.
inline constexpr std::size_t kMostRunningCommands = 4;
inline constexpr std::size_t kMostWaitingCommands = 100;
// Each value given to an --on-change command is cut to at most this many
// bytes (whole characters), so that every system starts the command.
inline constexpr std::size_t kMostVariableBytes = 16384;

enum class WatchOutput { Screen, Lines, JsonLines, Summary, Nothing };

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

struct WatchSettings {
  std::string store;
  ViewOptions view;  // `now` and `width` are taken at each drawing
  WatchOutput output = WatchOutput::Lines;
  std::optional<std::string> onChange;
  std::optional<std::string> format;  // for WatchOutput::Summary
  std::int64_t intervalSeconds = 1;   // between age updates on the screen
  WatchCompanion* companion = nullptr;
  // Reads the store again every second while a session's host runs,
  // to see it end (gone) without a change of any file.
  bool followLiveness = true;
  HostSettings hosts;  // other machines watched beside the store
};

// Watches the store until a key q, Ctrl-C, SIGTERM or SIGHUP (or a closed
// output for lines) and returns the exit status: 1 when the store cannot
// be read at the start or the output fails other than by a closed pipe.
// The watch follows the store's path: a store or sessions folder that is
// moved away, replaced or made again is watched wherever it is now, and in
// the folders above the store only the entry on the way down counts. The
// screen is redrawn on every change, every interval and on resizes; lines
// are printed only for changes after the start. Never throws.
int RunWatch(platform::System& system, platform::ReaderSystem& reader,
             const WatchSettings& settings) noexcept;

}  // namespace sessions
