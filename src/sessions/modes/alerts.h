// lanternfly-sessions --notify and --notify-command: a watch without a
// screen whose output is the alerter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sessions/modes/mode_context.h"

namespace sessions {

// Which alerts, and through what.
struct AlertChoice {
  bool desktop = false;                // a desktop notification for each alert
  std::optional<std::string> command;  // run through the shell for each alert
  std::vector<std::string> states;     // attention, done, gone
  std::int64_t afterSeconds = 0;       // how long a session stays in a state first
};

// Watches the store and the hosts and alerts on the chosen states until
// the watch ends. Returns the watch's exit status; 2 after one line on
// standard error when no desktop notification can be shown here. Throws
// only what setting up the alerter throws (the watch itself never does).
int RunAlerts(const ModeContext& context, const AlertChoice& choice);

}  // namespace sessions
