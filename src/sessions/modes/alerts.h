// lanternfly-sessions --notify, --notify-command and --notify-terminal: a
// watch whose output is the alerter, beside a view of --watch or alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sessions/modes/mode_context.h"
#include "sessions/modes/watch_setup.h"

namespace sessions {

// Which alerts, and through what.
struct AlertChoice {
  bool desktop = false;                // a desktop notification for each alert
  std::optional<std::string> command;  // run through the shell for each alert
  std::vector<std::string> states;     // attention, done, gone
  std::int64_t afterSeconds = 0;       // how long a session stays in a state first
  bool terminal = false;               // a note through the reader's own terminal
  bool dumbTerminal = false;           // TERM says the terminal shows no sequences
};

// Watches the store and the hosts as `watch` says (WatchOutput::Nothing for
// alerts alone) and alerts on the chosen states until the watch ends.
// Returns the watch's exit status; 2 after one line on standard error when
// no desktop notification can be shown here, or notes through the terminal
// are asked for where standard output is no terminal that shows them.
// Throws only what setting up the alerter throws (the watch itself never
// does).
int RunAlerts(const ModeContext& context, const AlertChoice& choice, WatchSettings watch);

}  // namespace sessions
