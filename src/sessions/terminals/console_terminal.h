// Windows console windows, brought forward by their handle.
#pragma once

#include <optional>

#include "platform/reader_system.h"
#include "sessions/terminals/pane_terminal.h"
#include "store/context_file.h"

namespace sessions {

// The console window that the hook's console had (its handle recorded as
// consoleWindow). It is raised only while the process that owns it is in
// the session's host line: a handle of a closed window may name another
// window later. In Windows Terminal (WT_SESSION recorded) the console is
// one of its tabs, and nothing outside Windows Terminal can pick a tab:
// that is said, and no window is raised.
class ConsoleTerminal final : public PaneTerminal {
 public:
  explicit ConsoleTerminal(platform::ReaderSystem& reader) : reader_(reader) {}
  bool Holds(const store::SessionContext& context) const override;
  FocusResult Focus(const store::SessionContext& context, Showing& showing) override;
  std::optional<bool> IsShown(const store::SessionContext& context, Showing& showing) override;

 private:
  platform::ReaderSystem& reader_;
};

}  // namespace sessions
