// tmux: bringing its pane forward, and asking whether an attached client
// shows it, at once or without waiting for the answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/terminals/pane_terminal.h"
#include "store/context_file.h"

namespace sessions {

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

}  // namespace sessions
