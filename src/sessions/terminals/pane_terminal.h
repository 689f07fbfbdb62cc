// What every kind of terminal shares: the pane interface, the session's
// host line that tells who shows it, and running a terminal's program.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/reader_system.h"
#include "platform/system.h"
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

// A focus that did not happen, and why.
inline FocusResult Failed(std::string reason) { return FocusResult{false, std::move(reason)}; }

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

}  // namespace sessions
