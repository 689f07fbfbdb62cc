// Bringing a session's terminal pane forward across the terminals that
// hold it, innermost first: the one decision behind the screen's keys, an
// alert's click and --focus.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/snapshot.h"
#include "sessions/terminals/pane_terminal.h"
#include "store/context_file.h"

namespace sessions {

// Brings the session's pane forward in every terminal that holds it, the
// innermost first: the multiplexers (the one whose server is nearest the
// host in its host line first; else tmux, then screen, then zellij), then
// the terminal window around them (kitty, WezTerm, a Windows console), so
// that the window comes forward showing the pane; none is asked around a
// multiplexer that cannot name its clients (screen, zellij). It stops at the first
// that cannot, whose reason it gives; and it gives one when the session
// was recorded on another machine or in no terminal known here. Never
// fails.
FocusResult FocusSessionPane(platform::System& system, platform::ReaderSystem& reader,
                             const store::SessionContext& context);

// Whether the session's pane is in front in every terminal that holds it,
// asked innermost first: false as soon as one says it is not; nullopt when
// none says so and one cannot tell, or no terminal holds it. Never fails.
std::optional<bool> IsSessionPaneShown(platform::System& system, platform::ReaderSystem& reader,
                                       const store::SessionContext& context);

// The session that --focus TARGET names: the one whose id is TARGET, else
// the one whose file name is TARGET (with or without ".json"); for
// "attention", the live session in "attention" that has waited longest,
// the first of them in listing order (Ordered).
// Null when there is none.
const Session* FocusTarget(const StoreSnapshot& snapshot, std::string_view target);

// Brings the session's pane forward, or says why it cannot: the one
// decision behind the screen's keys, an alert's click and --focus. The
// reason names the session: "session NAME runs on HOST", "session NAME is
// gone (its host process has ended)", "session NAME has no terminal pane
// (no context file)" or "session NAME: " and the terminal's own reason
// (FocusSessionPane). It goes by the context the session was loaded with
// and reads no file. Never throws.
FocusResult FocusSession(platform::System& system, platform::ReaderSystem& reader,
                         const Session& session) noexcept;

// FocusSession in two steps, for a caller that runs the terminals'
// programs elsewhere: the first runs no program and reads no file, the
// second runs them. A plan owns all it holds.
struct FocusPlan {
  std::string name;  // "session NAME", safe for a terminal
  // The context to focus, when the first step left something to do.
  std::optional<store::SessionContext> context;
  FocusResult result;  // without a context: the outcome, already known
};
// The first step: the outcome when it is known without any terminal
// asked, else the context to hand to FocusPlanned. Never throws.
FocusPlan PlanFocus(const Session& session) noexcept;
// The second step: FocusSessionPane for the plan's context, the reason
// naming the session; the plan's own result when it has no context.
// Never throws.
FocusResult FocusPlanned(platform::System& system, platform::ReaderSystem& reader,
                         const FocusPlan& plan) noexcept;

// FocusSession for the session that TARGET names (FocusTarget), or the
// reason there is none: "no session \"TARGET\"", or "no live session
// needs attention" for "attention". Never throws.
FocusResult FocusNamed(platform::System& system, platform::ReaderSystem& reader,
                       const StoreSnapshot& snapshot, std::string_view target) noexcept;

// --focus TARGET over a loaded store: brings the session's pane forward
// and returns 0, or writes FocusNamed's reason to standard error and
// returns 1.
int FocusCommand(platform::System& system, platform::ReaderSystem& reader,
                 const StoreSnapshot& snapshot, std::string_view target);

}  // namespace sessions
