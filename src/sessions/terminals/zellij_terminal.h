// zellij panes, focused through `zellij action` where the installed zellij has it.
#pragma once

#include <optional>
#include <string_view>

#include "platform/reader_system.h"
#include "sessions/terminals/pane_terminal.h"
#include "store/context_file.h"

namespace sessions {

// The oldest zellij whose `action focus-pane-id` exists.
inline constexpr int kZellijFocusVersion[3] = {0, 44, 1};

// A zellij pane, named by ZELLIJ_SESSION_NAME and ZELLIJ_PANE_ID. zellij
// finds its session's socket itself, in its own folder. The pane is the
// session's while the host runs under a process named zellij (the
// session's server). `zellij --version` is asked first: only a zellij of
// kZellijFocusVersion or later is run, with `zellij --session NAME action
// focus-pane-id terminal_ID`; an older one cannot focus a pane. Whether
// the pane is in front cannot be told.
class ZellijTerminal final : public PaneTerminal {
 public:
  explicit ZellijTerminal(platform::ReaderSystem& reader) : reader_(reader) {}
  bool Holds(const store::SessionContext& context) const override;
  FocusResult Focus(const store::SessionContext& context, Showing& showing) override;
  std::optional<bool> IsShown(const store::SessionContext& context, Showing& showing) override;
  bool NamesClients() const override { return false; }

 private:
  platform::ReaderSystem& reader_;
};

// True when `zellij --version` printed a version of kZellijFocusVersion or
// later ("zellij 0.44.1").
[[nodiscard]] bool ZellijCanFocus(std::string_view versionOutput);

}  // namespace sessions
