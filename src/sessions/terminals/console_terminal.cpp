/*
 * Brings a session's recorded console window to the front, or tells whether it is there already.
 * Focus and IsShown both pass the window through OwnerProblem before relying on its handle, and
 * both turn to Windows Terminal first, because a session in one of its tabs has no window of its
 * own to raise.
 */
#include "sessions/terminals/console_terminal.h"

#include <string>
#include <utility>

namespace sessions {

namespace {

constexpr char kWindowsTerminal[] =
    "Windows Terminal offers no way to bring one of its tabs forward from outside; switch to the "
    "session's tab yourself";

// Why the recorded console window is not the session's; empty when it is.
std::string OwnerProblem(platform::ReaderSystem& reader, std::uint64_t window,
                         const Showing& showing) {
  // Without a usable host line there is nothing to compare the owner with, so its problem is
  // reported before the window is looked up.
  if (!showing.host.problem.empty()) return showing.host.problem;
  const std::uint32_t owner = reader.WindowProcess(window);
  if (owner == 0) return "the session's console window is gone";
  if (!showing.Shows(owner)) {
    return "the session's console window belongs to another program now (process " +
           std::to_string(owner) + ")";
  }
  return {};
}

}  // namespace

// A Windows Terminal session counts as held although Focus always refuses it: that way the user
// gets the specific reason instead of hearing that no terminal was found.
bool ConsoleTerminal::Holds(const store::SessionContext& context) const {
  return context.consoleWindow.has_value() || context.wtSession.has_value();
}

FocusResult ConsoleTerminal::Focus(const store::SessionContext& context, Showing& showing) {
  if (context.wtSession) return Failed(kWindowsTerminal);
  if (!context.consoleWindow) return Failed("the session has no console window");
  const std::uint64_t window = *context.consoleWindow;
  if (auto problem = OwnerProblem(reader_, window, showing); !problem.empty()) {
    return Failed(std::move(problem));
  }
  switch (reader_.RaiseWindow(window)) {
    case platform::WindowRaise::Raised:
      return FocusResult{true, {}};
    case platform::WindowRaise::Flashed:
      return Failed("Windows did not let the console window come forward; it flashes instead");
    case platform::WindowRaise::Failed:
      break;
  }
  // Reached when RaiseWindow reports Failed, whose case only leaves the switch.
  return Failed("cannot bring the session's console window forward");
}

std::optional<bool> ConsoleTerminal::IsShown(const store::SessionContext& context,
                                             Showing& showing) {
  if (context.wtSession || !context.consoleWindow) return std::nullopt;
  // A window that is gone or has passed to another program gives a definite false; nullopt is kept
  // for what cannot be told.
  if (!OwnerProblem(reader_, *context.consoleWindow, showing).empty()) return false;
  const std::uint64_t front = reader_.ForegroundWindow();
  if (front == 0) return std::nullopt;
  return front == *context.consoleWindow;
}

}  // namespace sessions
