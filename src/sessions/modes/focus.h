// lanternfly-sessions --focus: brings a session's pane forward, on this
// machine or through the reader of the host that has the session.
#pragma once

#include <string>

#include "sessions/modes/mode_context.h"

namespace sessions {

// Reads the store (and the hosts) once and focuses the session that
// `target` names (FocusTarget): a session of another host through that
// host's reader, any other here. Returns 0 once it is in front; 1 with a
// one-line reason on standard error otherwise, or when the store cannot
// be read.
int RunFocus(const ModeContext& context, const std::string& target);

}  // namespace sessions
