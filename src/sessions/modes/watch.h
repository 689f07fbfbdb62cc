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
#include "sessions/model/ordering.h"
#include "sessions/model/snapshot.h"
#include "sessions/outputs/output.h"
#include "sessions/sources/remote_hosts.h"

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
