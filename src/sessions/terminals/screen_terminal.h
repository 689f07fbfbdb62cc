// GNU screen windows, selected through screen's own commands.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/reader_system.h"
#include "sessions/terminals/pane_terminal.h"
#include "store/context_file.h"

namespace sessions {

// A window of a GNU screen session, named by STY ("PID.NAME") and WINDOW.
// screen itself names the folder of its sockets (`screen -ls`); the
// session's socket there must pass CheckTerminalSocket, and the screen
// process of STY must be in the session's host line (the session runs in
// that screen) before `screen -S STY -X select WINDOW` is run. Whether the
// window came forward is read back with `screen -S STY -Q number`.
class ScreenTerminal final : public PaneTerminal {
 public:
  explicit ScreenTerminal(platform::ReaderSystem& reader) : reader_(reader) {}
  bool Holds(const store::SessionContext& context) const override;
  FocusResult Focus(const store::SessionContext& context, Showing& showing) override;
  std::optional<bool> IsShown(const store::SessionContext& context, Showing& showing) override;
  bool NamesClients() const override { return false; }
  // The screen process, the number before the dot of STY.
  std::optional<std::uint32_t> Server(const store::SessionContext& context) const override;

 private:
  platform::ReaderSystem& reader_;
};

// What `screen -ls STY` says: the folder of the sockets, and whether the
// session is attached.
struct ScreenListing {
  std::string folder;  // empty when the text names none
  bool attached = false;
};

[[nodiscard]] ScreenListing ReadScreenListing(std::string_view text, std::string_view sty);

}  // namespace sessions
