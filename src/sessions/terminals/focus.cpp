/*
 * Finds the session a user means and brings its pane forward through each terminal around it, from
 * the innermost outwards. A request goes from FocusNamed to FocusTarget, then through PlanFocus,
 * which decides whether focusing can be tried, to FocusPlanned and FocusSessionPane, which do it.
 * FocusSessionPane and IsSessionPaneShown build the same ordered list of terminals, so they agree
 * on what has to be in front. Failures, exceptions included, mostly come back as a FocusResult
 * with a reason, which FocusCommand prints.
 */
#include "sessions/terminals/focus.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "sessions/model/ordering.h"
#include "sessions/model/text.h"
#include "sessions/sources/session_context.h"
#include "sessions/terminals/console_terminal.h"
#include "sessions/terminals/kitty_terminal.h"
#include "sessions/terminals/screen_terminal.h"
#include "sessions/terminals/tmux_terminal.h"
#include "sessions/terminals/wezterm_terminal.h"
#include "sessions/terminals/zellij_terminal.h"

namespace sessions {

namespace {

// The terminals that can hold a session here, innermost first.
std::vector<std::unique_ptr<PaneTerminal>> TerminalsHere(platform::ReaderSystem& reader,
                                                         const OwnMachine& own) {
  std::vector<std::unique_ptr<PaneTerminal>> terminals;
  if (own.platform != "windows") {
    terminals.push_back(std::make_unique<TmuxTerminal>(reader));
    terminals.push_back(std::make_unique<ScreenTerminal>(reader));
    terminals.push_back(std::make_unique<ZellijTerminal>(reader));
    terminals.push_back(std::make_unique<KittyTerminal>(reader));
    terminals.push_back(std::make_unique<WeztermTerminal>(reader));
  }
  // Has to stay last: TerminalsHolding looks for the console terminal only at the back of its
  // list.
  terminals.push_back(std::make_unique<ConsoleTerminal>(reader));
  return terminals;
}

// The terminals that hold the context, innermost first. Windows Terminal
// around a multiplexer (a WSL session) is left out: it cannot be told
// which tab to show, and the multiplexer's pane is what can be brought
// forward.
std::vector<std::unique_ptr<PaneTerminal>> TerminalsHolding(platform::ReaderSystem& reader,
                                                            const OwnMachine& own,
                                                            const store::SessionContext& context) {
  std::vector<std::unique_ptr<PaneTerminal>> holding;
  for (auto& terminal : TerminalsHere(reader, own)) {
    if (terminal->Holds(context)) holding.push_back(std::move(terminal));
  }
  // With tmux inside Windows Terminal only tmux is left. Windows Terminal alone stays, because the
  // size test fails, and its Focus then explains why no tab can be picked. A recorded console
  // window keeps the entry too.
  if (holding.size() > 1 && !context.consoleWindow && context.wtSession &&
      dynamic_cast<ConsoleTerminal*>(holding.back().get()) != nullptr) {
    holding.pop_back();
  }
  return holding;
}

// Puts the multiplexers whose servers are in the host line in the order of
// their nesting, the one nearest the host first, in the places they hold.
void OrderByNesting(std::vector<std::unique_ptr<PaneTerminal>>& terminals,
                    const store::SessionContext& context, const HostLine& line) {
  // Two lists filled in step: places holds the freed positions in rising order, nested the
  // terminals taken from them with their depth in the host line. If tmux at position 0 has depth 5
  // and screen at position 1 has depth 2, sorting by depth puts screen at 0 and tmux at 1.
  std::vector<std::size_t> places;
  std::vector<std::pair<std::size_t, std::unique_ptr<PaneTerminal>>> nested;
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    const auto server = terminals[i]->Server(context);
    // A terminal without a server, or whose server is not in the host line, is not moved and keeps
    // its position.
    if (!server) continue;
    for (std::size_t depth = 0; depth < line.pids.size(); ++depth) {
      if (line.pids[depth] != *server) continue;
      places.push_back(i);
      nested.emplace_back(depth, std::move(terminals[i]));
      break;
    }
  }
  std::stable_sort(nested.begin(), nested.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // The slots taken from above hold null pointers until this loop. Each gets a terminal back
  // because both lists have the same length.
  for (std::size_t i = 0; i < places.size(); ++i)
    terminals[places[i]] = std::move(nested[i].second);
  // Cuts the list after the first terminal whose NamesClients is false, so terminals further out
  // are neither focused nor asked. If the second of four says false, two remain. The last one is
  // not tested, as nothing follows it.
  for (std::size_t i = 0; i + 1 < terminals.size(); ++i) {
    if (!terminals[i]->NamesClients()) {
      terminals.resize(i + 1);
      break;
    }
  }
}

}  // namespace

// Works in a fixed order: the context must be recorded here before any terminal is considered, and
// the host line must be known before the terminals can be sorted by it. Any exception on the way
// becomes a plain failure.
FocusResult FocusSessionPane(platform::System& system, platform::ReaderSystem& reader,
                             const store::SessionContext& context) {
  try {
    const OwnMachine own = ThisMachine(system);
    if (!RecordedHere(context, own)) {
      return Failed(
          "the session runs on another machine" +
          (context.machine.empty() ? std::string() : " (" + ForTerminal(context.machine) + ")"));
    }
    auto terminals = TerminalsHolding(reader, own, context);
    if (terminals.empty()) {
      if (own.platform == "windows" && context.tmuxPane) {
        return Failed("there is no tmux on Windows to focus a pane in");
      }
      return Failed(own.platform == "windows"
                        ? "the session has no console window"
                        : "the session has no pane in tmux, screen, zellij, kitty or WezTerm");
    }
    // One Showing serves the whole loop, so whatever a terminal changes in it is there for the
    // next one out.
    Showing showing;
    showing.host = HostLineOf(system, context);
    OrderByNesting(terminals, context, showing.host);
    for (std::size_t i = 0; i < terminals.size(); ++i) {
      // True for all but the outermost: with three terminals the values are true, true, false.
      showing.outerFollows = i + 1 < terminals.size();
      FocusResult result = terminals[i]->Focus(context, showing);
      // The first failure ends the walk and gives the reason. Terminals further in have already
      // been focused by then, and that is not undone.
      if (!result.focused) return result;
    }
    return FocusResult{true, {}};
  } catch (...) {
    return Failed("cannot focus the session");
  }
}

// Combines the terminals' answers into one of three. A single false decides at once, even after an
// unknown; true needs a true from each terminal. So true, unknown, false gives false, while true,
// unknown gives nullopt.
std::optional<bool> IsSessionPaneShown(platform::System& system, platform::ReaderSystem& reader,
                                       const store::SessionContext& context) {
  try {
    const OwnMachine own = ThisMachine(system);
    if (!RecordedHere(context, own)) return std::nullopt;
    auto terminals = TerminalsHolding(reader, own, context);
    if (terminals.empty()) return std::nullopt;
    Showing showing;
    showing.host = HostLineOf(system, context);
    OrderByNesting(terminals, context, showing.host);
    bool told = true;
    for (std::size_t i = 0; i < terminals.size(); ++i) {
      showing.outerFollows = i + 1 < terminals.size();
      const std::optional<bool> shown = terminals[i]->IsShown(context, showing);
      if (shown == false) return false;
      if (!shown) told = false;
    }
    if (told) return true;
  } catch (...) {
    // Cannot be told.
  }
  return std::nullopt;
}

// "attention" is a reserved word here, so a session with that very id is not found by it; a file
// of that name can still be reached as "attention.json". The result points into the snapshot and
// is valid only as long as its sessions stay in place.
const Session* FocusTarget(const StoreSnapshot& snapshot, std::string_view target) {
  if (target == "attention") {
    // The listing puts the live session that has waited longest first.
    const std::vector<const Session*> first = Ordered(snapshot, 1);
    // The first in the order need not be waiting: it may be gone or in another state, and then
    // nothing is picked.
    if (!first.empty() && !IsGone(*first.front()) && first.front()->state == "attention") {
      return first.front();
    }
    return nullptr;
  }
  // Ids are tried on all sessions before any file name, so an id match wins over a file name that
  // comes earlier. Within each pass the first match is taken, and a session without an id cannot
  // match in this one.
  for (const Session& session : snapshot.sessions) {
    if (session.sessionId == target) return &session;
  }
  for (const Session& session : snapshot.sessions) {
    if (session.file == target || session.file == std::string(target) + ".json") return &session;
  }
  return nullptr;
}

// Decides without asking the system or a terminal. The plan ends up with either a context to focus
// or a failed result, and FocusPlanned tells the two apart by the context alone. The checks run in
// order, so a remote session is reported as remote even if it is also gone.
FocusPlan PlanFocus(const Session& session) noexcept {
  FocusPlan plan;
  try {
    plan.name = "session " + ForTerminal(session.sessionId.value_or(session.file));
    if (session.remote) {
      plan.result = Failed(plan.name + " runs on " + ForTerminal(*session.remote));
    } else if (IsGone(session)) {
      plan.result = Failed(plan.name + " is gone (its host process has ended)");
    } else if (!session.context) {
      plan.result = Failed(plan.name + " has no terminal pane (no context file)");
    } else {
      plan.context = session.context;
    }
  } catch (...) {
    // An exception may come at any step, so the context is cleared to make sure the plan counts as
    // failed.
    plan.context.reset();
    plan.result = Failed("cannot focus the session: unexpected failure");
  }
  return plan;
}

FocusResult FocusPlanned(platform::System& system, platform::ReaderSystem& reader,
                         const FocusPlan& plan) noexcept {
  if (!plan.context) return plan.result;
  try {
    FocusResult result = FocusSessionPane(system, reader, *plan.context);
    // The reasons from the terminals do not say which session was meant, so the name goes in
    // front: "session abc: the session has no console window".
    if (!result.focused) result.reason = plan.name + ": " + result.reason;
    return result;
  } catch (...) {
    return Failed("cannot focus the session: unexpected failure");
  }
}

FocusResult FocusSession(platform::System& system, platform::ReaderSystem& reader,
                         const Session& session) noexcept {
  return FocusPlanned(system, reader, PlanFocus(session));
}

// The snapshot is only searched, not loaded again, so the choice rests on the states it held when
// it was read.
FocusResult FocusNamed(platform::System& system, platform::ReaderSystem& reader,
                       const StoreSnapshot& snapshot, std::string_view target) noexcept {
  try {
    const Session* session = FocusTarget(snapshot, target);
    if (session != nullptr) return FocusSession(system, reader, *session);
    return Failed(target == "attention" ? "no live session needs attention"
                                        : "no session \"" + ForTerminal(target) + "\"");
  } catch (...) {
    return Failed("cannot focus the session: unexpected failure");
  }
}

// The return value suits a process exit status: 0 when the pane was focused, otherwise 1 with one
// line on the error output.
int FocusCommand(platform::System& system, platform::ReaderSystem& reader,
                 const StoreSnapshot& snapshot, std::string_view target) {
  const FocusResult result = FocusNamed(system, reader, snapshot, target);
  if (result.focused) return 0;
  reader.WriteError("lanternfly-sessions: --focus: " + result.reason + "\n");
  return 1;
}

}  // namespace sessions
