// Bringing a session's terminal pane forward, one kind of terminal at a time.
#pragma once

#include <chrono>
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

// One kind of terminal that keeps sessions in panes it can bring forward.
// Another terminal is one more implementation, tried by FocusSessionPane
// after the ones before it.
class PaneTerminal {
 public:
  virtual ~PaneTerminal() = default;
  // True when the context records a place in a terminal of this kind,
  // whatever its form.
  virtual bool Holds(const store::SessionContext& context) const = 0;
  // Brings the recorded pane forward. Never fails: a failure is the reason
  // of the result.
  virtual FocusResult Focus(const store::SessionContext& context) = 0;
  // True when the recorded pane is what an attached client shows (the
  // active pane of its window, the window active in a session that a
  // client is attached to); nullopt when that cannot be told. Never fails.
  virtual std::optional<bool> IsShown(const store::SessionContext& context) = 0;
};

// tmux, reached at the recorded server socket (the part of TMUX before its
// first comma) and always run with arguments, never through a shell; run
// only once CheckTerminalSocket finds that socket this user's own. A pane
// behind any other socket cannot be focused and is never shown.
class TmuxTerminal final : public PaneTerminal {
 public:
  explicit TmuxTerminal(platform::ReaderSystem& reader) : reader_(reader) {}
  bool Holds(const store::SessionContext& context) const override;
  FocusResult Focus(const store::SessionContext& context) override;
  std::optional<bool> IsShown(const store::SessionContext& context) override;

 private:
  platform::ReaderSystem& reader_;
};

// True for a tmux pane id: "%" and one to ten digits.
[[nodiscard]] bool IsTmuxPaneId(std::string_view text);

// The server socket of a TMUX value: the text before its first comma, when
// that is an absolute path without control characters; nullopt otherwise.
[[nodiscard]] std::optional<std::string> TmuxSocket(std::string_view tmuxVariable);

// Brings the session's pane forward through the first terminal that holds
// it. Not focused, with the reason, when the session was recorded on
// another machine, on Windows (which has no tmux), or in no terminal known
// here. Never fails.
FocusResult FocusSessionPane(platform::System& system, platform::ReaderSystem& reader,
                             const store::SessionContext& context);

// Whether the session's pane is what an attached client shows, through the
// first terminal that holds it; nullopt when no terminal can tell. Never
// fails.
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
  // this user's own, a program that cannot start). Never throws.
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
  PendingPaneShown(std::string socket, std::unique_ptr<platform::PendingChild> child)
      : socket_(std::move(socket)), child_(std::move(child)) {}
  std::string socket_;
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
// gone (its host process has ended)", "session NAME has no tmux pane (no
// context file)" or "session NAME: " and the terminal's own reason
// (FocusSessionPane). `store` holds the session's context file. Never
// throws.
FocusResult FocusSession(platform::System& system, platform::ReaderSystem& reader,
                         const std::string& store, const Session& session) noexcept;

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
