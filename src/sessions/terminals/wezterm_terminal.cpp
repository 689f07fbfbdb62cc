/*
 * Brings a recorded WezTerm pane forward by running the wezterm command line against the recorded
 * socket. Focus first checks the recorded values, then the socket, then that the session runs
 * under that WezTerm, and only then starts a program; each failed check ends it with a reason.
 */
#include "sessions/terminals/wezterm_terminal.h"

#include <string>
#include <utility>
#include <vector>

#include "sessions/model/text.h"
#include "sessions/terminals/terminal_socket.h"

namespace sessions {

namespace {

constexpr char kWezterm[] = "wezterm";
constexpr char kGuiSocket[] = "gui-sock-";

}  // namespace

// One of the two values is enough, so Focus must cope with a context that lacks the other.
bool WeztermTerminal::Holds(const store::SessionContext& context) const {
  return context.weztermPane.has_value() || context.weztermSocket.has_value();
}

FocusResult WeztermTerminal::Focus(const store::SessionContext& context, Showing& showing) {
  if (!context.weztermPane) return Failed("WezTerm gave the session no pane id");
  const auto pane = DecimalNumber(*context.weztermPane);
  if (!pane) {
    return Failed("the recorded WezTerm pane \"" + ForTerminal(*context.weztermPane) +
                  "\" is not a pane id");
  }
  if (!context.weztermSocket) {
    return Failed("WezTerm gave the session no socket (WEZTERM_UNIX_SOCKET)");
  }
  const std::string& socket = *context.weztermSocket;
  if (auto refusal = CheckTerminalSocket(reader_, kWezterm, socket)) {
    return Failed(std::move(*refusal));
  }
  if (!showing.host.problem.empty()) return Failed(showing.host.problem);
  const std::string name = "the WezTerm pane " + std::to_string(*pane);
  // The socket of a GUI process ends in its id: the session must run
  // under that very process.
  const std::string_view base = std::string_view(socket).substr(socket.rfind('/') + 1);
  if (base.rfind(kGuiSocket, 0) == 0) {
    // sizeof counts the closing null character, hence the 1 taken off: "gui-sock-4711" leaves
    // "4711".
    const auto gui = DecimalNumber(base.substr(sizeof kGuiSocket - 1));
    if (!gui || !showing.Shows(static_cast<std::uint32_t>(*gui))) {
      return Failed(name + " is not in the WezTerm that the session runs in");
    }
  } else if (!showing.RunsUnder(kWezterm)) {
    return Failed(name + " does not run the session");
  }
  try {
    // The pane id is written anew from the parsed number, so the recorded text itself does not
    // reach the command line.
    const ProgramResult activated =
        RunToEnd(reader_, {"env", "WEZTERM_UNIX_SOCKET=" + socket, kWezterm, "cli",
                           "--no-auto-start", "activate-pane", "--pane-id", std::to_string(*pane)});
    if (activated.exitCode != 0) return Failed(ProgramFailure(kWezterm, activated));
    return FocusResult{true, {}};
  } catch (const std::exception& failure) {
    return Failed("cannot run wezterm: " + MessageLine(failure.what()));
  }
}

// nullopt says that the answer is unknown, which differs from false, a pane known not to be in
// front.
std::optional<bool> WeztermTerminal::IsShown(const store::SessionContext&, Showing&) {
  return std::nullopt;
}

}  // namespace sessions
