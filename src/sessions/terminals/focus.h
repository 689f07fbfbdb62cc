// Bringing a session's terminal pane forward, one kind of terminal at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/snapshot.h"
#include "store/context_file.h"

namespace sessions {

// What a program that ran to its end left.
struct ProgramResult {
  int exitCode = -1;  // -1 when it gave no answer in time
  std::string output;
  std::string error;
};

// Runs a program with arguments, never through a shell, its input empty,
// and waits for it to end, at most `timeout` in all.
// Throws platform::Failure when it cannot be started.
ProgramResult RunToEnd(platform::ReaderSystem& reader, const std::vector<std::string>& words,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

// How an attempt to bring a pane forward ended.
struct FocusResult {
  bool focused = false;
  std::string reason;  // when not focused: one line, safe for a terminal
};

// The session's host process and the processes above it, as they run now.
struct HostLine {
  std::vector<std::uint32_t> pids;  // the host first, then each parent in turn
  std::vector<std::string> names;   // their names, where the system tells them
  std::string problem;              // when there is no line: why, one line
};

// The host line of the context: the recorded host, while a process with
// its id and its recorded start runs, then its parent, that one's parent
// and so on up to (not including) the first process of the system. A
// parent that started after its child is not taken (its id went to a later
// process). Without a host recorded, with the host ended, or where the
// system cannot name a parent, the problem says so. Never fails.
HostLine HostLineOf(platform::System& system, const store::SessionContext& context);

// What the terminals asked so far learnt about who shows the session: its
// host line, and the clients of the inner terminals through which it is
// shown (a tmux client runs in a pane of the outer terminal, not in the
// host line).
struct Showing {
  HostLine host;
  std::vector<std::uint32_t> clients;
  // True while a terminal outside the one asked is still to be asked, so
  // that an inner terminal names its clients.
  bool outerFollows = false;
  // True when `pid` is in the host line or one of the clients.
  [[nodiscard]] bool Shows(std::uint32_t pid) const;
  // True when a process of the host line has a name that starts with
  // `prefix`: the session runs under such a program.
  [[nodiscard]] bool RunsUnder(std::string_view prefix) const;
};

// One kind of terminal that keeps sessions in panes it can bring forward.
// Each checks that its target still belongs to the session (Showing)
// before it acts, and never acts on another target in its place.
class PaneTerminal {
 public:
  virtual ~PaneTerminal() = default;
  // True when the context records a place in a terminal of this kind,
  // whatever its form.
  virtual bool Holds(const store::SessionContext& context) const = 0;
  // Brings the recorded pane forward, adding the clients that now show it
  // to `showing`. Never fails: a failure is the reason of the result.
  virtual FocusResult Focus(const store::SessionContext& context, Showing& showing) = 0;
  // True when the recorded pane is what this terminal shows in front (for
  // a multiplexer: the active pane of its window, the window active in a
  // session that a client is attached to; for a window: the focused one);
  // false when it does not or the pane is no longer the session's; nullopt
  // when that cannot be told. Adds the clients that show it. Never fails.
  virtual std::optional<bool> IsShown(const store::SessionContext& context, Showing& showing) = 0;
  // For a multiplexer, the id of its server process as the context names
  // it, which tells how deep it is nested: the nearer the host, the
  // further inside. nullopt when the context does not tell.
  virtual std::optional<std::uint32_t> Server(const store::SessionContext& context) const {
    static_cast<void>(context);
    return std::nullopt;
  }
  // False for a multiplexer that cannot name the clients that show its
  // pane: no terminal around it can then tell whether it shows the
  // session, so none is asked.
  virtual bool NamesClients() const { return true; }
};

// The first line of a program's message, safe for a terminal.
[[nodiscard]] std::string MessageLine(std::string_view text);

// "PROGRAM failed: " and the program's own first line, or its exit code.
[[nodiscard]] std::string ProgramFailure(std::string_view program, const ProgramResult& result);

// The number in `text`: one to twenty digits and nothing else, at most
// `limit`; nullopt otherwise.
[[nodiscard]] std::optional<std::uint64_t> DecimalNumber(std::string_view text,
                                                         std::uint64_t limit = 0xFFFFFFFFu);

// tmux, reached at the recorded server socket (the part of TMUX before its
// first comma) and always run with arguments, never through a shell; run
// only once CheckTerminalSocket finds that socket this user's own. A pane
// behind any other socket cannot be focused and is never shown, and so is
// a pane whose first process (#{pane_pid}) is not in the host line: a pane
// that now runs something else.
class TmuxTerminal final : public PaneTerminal {
 public:
  explicit TmuxTerminal(platform::ReaderSystem& reader) : reader_(reader) {}
  bool Holds(const store::SessionContext& context) const override;
  FocusResult Focus(const store::SessionContext& context, Showing& showing) override;
  std::optional<bool> IsShown(const store::SessionContext& context, Showing& showing) override;
  // The server's pid, the second part of TMUX.
  std::optional<std::uint32_t> Server(const store::SessionContext& context) const override;

 private:
  platform::ReaderSystem& reader_;
};

// True for a tmux pane id: "%" and one to ten digits.
[[nodiscard]] bool IsTmuxPaneId(std::string_view text);

// The server socket of a TMUX value: the text before its first comma, when
// that is an absolute path without control characters; nullopt otherwise.
[[nodiscard]] std::optional<std::string> TmuxSocket(std::string_view tmuxVariable);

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

// The question "is the session's pane what an attached client shows?"
// put to its terminal without waiting for the answer, for a loop that
// awaits it beside its other work: the terminal's program runs until the
// answer comes or the deadline passes, when it is ended.
class PendingPaneShown {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Starts the question, or returns null when no terminal here can be
  // asked about the context (another machine, no pane, a socket that is not
  // this user's own, a host whose processes cannot be followed, a program
  // that cannot start). Never throws.
  static std::unique_ptr<PendingPaneShown> Ask(platform::System& system,
                                               platform::ReaderSystem& reader,
                                               const store::SessionContext& context,
                                               TimePoint deadline) noexcept;
  // Takes what has arrived; true once the answer is final. Never waits.
  bool Poll(TimePoint now) noexcept;
  // Once final: whether the pane is shown, nullopt when it cannot be told.
  std::optional<bool> Answer() const noexcept;
  // Once final: true when the terminal gave no answer by the deadline.
  bool TimedOut() const noexcept;
  // The address of the terminal asked (a tmux server's socket).
  const std::string& Terminal() const noexcept { return socket_; }
  int WakeDescriptor() const noexcept { return child_->WakeDescriptor(); }
  TimePoint Deadline() const noexcept { return child_->Deadline(); }

 private:
  PendingPaneShown(std::string socket, std::string pane, Showing showing,
                   std::unique_ptr<platform::PendingChild> child)
      : socket_(std::move(socket)),
        pane_(std::move(pane)),
        showing_(std::move(showing)),
        child_(std::move(child)) {}
  std::string socket_;
  std::string pane_;
  Showing showing_;  // the session's host line, to check the pane against
  std::unique_ptr<platform::PendingChild> child_;
};

// What a key of the live view asks for.
enum class ViewKey { Up, Down, Focus, FocusAttention };

// The view keys in the bytes that a terminal sent: the arrow keys (ESC [ A
// and ESC [ B, or ESC O A and ESC O B), k and j, Enter (CR or LF) and a.
// Other bytes and sequences ask for nothing.
std::vector<ViewKey> ReadViewKeys(std::string_view bytes);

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
