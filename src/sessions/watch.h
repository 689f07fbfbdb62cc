// The watch: a live full-screen view on a terminal, or one line per change.
#pragma once

#include <optional>
#include <string>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/remote_hosts.h"
#include "sessions/views.h"

namespace sessions {

enum class WatchOutput { Screen, Lines, JsonLines, Summary };

struct WatchSettings {
  std::string store;
  ViewOptions view;  // `now` and `width` are taken at each drawing
  WatchOutput output = WatchOutput::Lines;
  std::optional<std::string> onChange;
  std::optional<std::string> format;  // for WatchOutput::Summary
  std::int64_t intervalSeconds = 1;   // between age updates on the screen
  HostSettings hosts;                 // other machines watched beside the store
};

// Watches the store until a key q, Ctrl-C, SIGTERM or SIGHUP (or a closed
// output for lines) and returns the exit status. The screen is redrawn
// on every change, every interval and on resizes; lines are printed only
// for changes after the start. Never throws.
int RunWatch(platform::System& system, platform::ReaderSystem& reader,
             const WatchSettings& settings) noexcept;

}  // namespace sessions
