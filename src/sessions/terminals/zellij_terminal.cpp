/*
 * Focuses a recorded zellij pane through the zellij program, after checking the recorded names,
 * the host and the installed version. Focus runs zellij twice: once for its version, which
 * ZellijCanFocus judges, and once for the action itself. A failed check or run ends it with a
 * reason.
 */
#include "sessions/terminals/zellij_terminal.h"

#include <string>
#include <utility>

#include "sessions/model/text.h"

namespace sessions {

namespace {

constexpr char kZellij[] = "zellij";
constexpr std::size_t kNameLimit = 100;

// The name becomes an argument of its own, so one that starts with "-" could be read as an option.
// Control characters and names over the limit are refused too.
bool PlainName(std::string_view name) {
  if (name.empty() || name.size() > kNameLimit || name.front() == '-') return false;
  for (const char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return false;
  }
  return true;
}

}  // namespace

bool ZellijCanFocus(std::string_view versionOutput) {
  const auto start = versionOutput.find_first_of("0123456789");
  if (start == std::string_view::npos) return false;
  std::string_view rest = versionOutput.substr(start);
  int parts[3] = {0, 0, 0};
  // Reads three numbers from the first digit on: "zellij 0.44.1" gives 0, 44 and 1. The first two
  // must be followed by a dot; what follows the third, such as a line end, is ignored.
  for (int i = 0; i < 3; ++i) {
    std::size_t end = 0;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9') ++end;
    const auto number = DecimalNumber(rest.substr(0, end), 99999);
    if (!number) return false;
    parts[i] = static_cast<int>(*number);
    rest.remove_prefix(end);
    if (i < 2) {
      if (rest.empty() || rest.front() != '.') return false;
      rest.remove_prefix(1);
    }
  }
  // The first part that differs decides: 0.43.9 fails on 43, 1.0.0 passes on its 1, and an equal
  // version falls through to true.
  for (int i = 0; i < 3; ++i) {
    if (parts[i] != kZellijFocusVersion[i]) return parts[i] > kZellijFocusVersion[i];
  }
  return true;
}

bool ZellijTerminal::Holds(const store::SessionContext& context) const {
  return context.zellijSession.has_value() || context.zellijPane.has_value();
}

FocusResult ZellijTerminal::Focus(const store::SessionContext& context, Showing& showing) {
  if (!context.zellijSession || !context.zellijPane) {
    return Failed("zellij gave the session no session name or pane id");
  }
  if (!PlainName(*context.zellijSession)) {
    return Failed("the recorded zellij session \"" + ForTerminal(*context.zellijSession) +
                  "\" is not a session name");
  }
  const auto pane = DecimalNumber(*context.zellijPane);
  if (!pane) {
    return Failed("the recorded zellij pane \"" + ForTerminal(*context.zellijPane) +
                  "\" is not a pane id");
  }
  // Both host checks come before the first run, so no zellij is started for a pane that is not the
  // session's.
  if (!showing.host.problem.empty()) return Failed(showing.host.problem);
  if (!showing.RunsUnder(kZellij)) {
    return Failed("the zellij pane " + std::to_string(*pane) + " does not run the session");
  }
  try {
    const ProgramResult version = RunToEnd(reader_, {kZellij, "--version"});
    if (version.exitCode != 0) return Failed(ProgramFailure(kZellij, version));
    if (!ZellijCanFocus(version.output)) {
      return Failed("the installed zellij (" + MessageLine(version.output) +
                    ") cannot focus a pane; zellij 0.44.1 or later can");
    }
    const ProgramResult focused =
        RunToEnd(reader_, {kZellij, "--session", *context.zellijSession, "action", "focus-pane-id",
                           "terminal_" + std::to_string(*pane)});
    if (focused.exitCode != 0) return Failed(ProgramFailure(kZellij, focused));
    return FocusResult{true, {}};
  } catch (const std::exception& failure) {
    return Failed("cannot run zellij: " + MessageLine(failure.what()));
  }
}

// Always unknown rather than false, so a caller cannot take the pane for hidden.
std::optional<bool> ZellijTerminal::IsShown(const store::SessionContext&, Showing&) {
  return std::nullopt;
}

}  // namespace sessions
