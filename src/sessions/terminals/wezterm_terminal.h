// WezTerm panes, activated through `wezterm cli` at the session's socket.
#pragma once

#include <optional>

#include "platform/reader_system.h"
#include "sessions/terminals/pane_terminal.h"
#include "store/context_file.h"

namespace sessions {

// A WezTerm pane, named by WEZTERM_PANE and reached at WEZTERM_UNIX_SOCKET
// once CheckTerminalSocket finds it this user's own. The pane is the
// session's while the host runs under WezTerm: under the GUI process that
// a "gui-sock-PID" socket names, or else under a process named wezterm…
// (a multiplexer server). `wezterm cli --no-auto-start activate-pane
// --pane-id N` is run with WEZTERM_UNIX_SOCKET set to the socket (through
// env, never a shell), so no other WezTerm and no new server is reached.
// Whether the pane is in front cannot be told.
class WeztermTerminal final : public PaneTerminal {
 public:
  explicit WeztermTerminal(platform::ReaderSystem& reader) : reader_(reader) {}
  bool Holds(const store::SessionContext& context) const override;
  FocusResult Focus(const store::SessionContext& context, Showing& showing) override;
  std::optional<bool> IsShown(const store::SessionContext& context, Showing& showing) override;

 private:
  platform::ReaderSystem& reader_;
};

}  // namespace sessions
