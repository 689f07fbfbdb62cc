// kitty windows, brought forward through kitty's remote control socket.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/terminals/pane_terminal.h"
#include "store/context_file.h"

namespace sessions {

// A kitty window, named by KITTY_WINDOW_ID and reached at the unix socket
// of KITTY_LISTEN_ON ("unix:/path"), once CheckTerminalSocket finds it this
// user's own; an abstract socket ("unix:@name") or one on the network is
// refused, since nothing tells who listens there. `kitty @ ls` must list
// the window with a process of the session (its first process or one in
// its foreground) before `kitty @ focus-window --match id:N` is run.
class KittyTerminal final : public PaneTerminal {
 public:
  explicit KittyTerminal(platform::ReaderSystem& reader) : reader_(reader) {}
  bool Holds(const store::SessionContext& context) const override;
  FocusResult Focus(const store::SessionContext& context, Showing& showing) override;
  std::optional<bool> IsShown(const store::SessionContext& context, Showing& showing) override;

 private:
  platform::ReaderSystem& reader_;
};

// What `kitty @ ls` tells of one window.
struct KittyWindow {
  bool found = false;
  bool inFront = false;             // focused, in the active tab of a focused OS window
  std::vector<std::uint32_t> pids;  // its first process and its foreground ones
};

// The window with id `window` in the JSON of `kitty @ ls` (OS windows, each
// with "tabs", each with "windows"). Not found when the text is not that
// JSON or lists no such window. Never fails.
[[nodiscard]] KittyWindow FindKittyWindow(std::string_view listing, std::uint64_t window);

}  // namespace sessions
