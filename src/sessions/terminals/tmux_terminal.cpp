#include "sessions/terminals/tmux_terminal.h"

#include <memory>
#include <vector>

#include "sessions/model/text.h"
#include "sessions/sources/session_context.h"
#include "sessions/terminals/terminal_socket.h"

namespace sessions {

namespace {

constexpr char kTmux[] = "tmux";

// The tmux command line at the recorded socket, for a pane that passed
// the checks.
std::vector<std::string> TmuxAt(const std::string& socket, std::vector<std::string> words) {
  std::vector<std::string> command = {kTmux, "-S", socket};
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

std::string TmuxFailure(const ProgramResult& result) { return ProgramFailure(kTmux, result); }

// Why the pane `pane` whose first process is `panePid` (tmux's answer) is
// not the session's; empty when it is.
std::string PaneOwnerProblem(const Showing& showing, std::string_view pane,
                             std::string_view panePid) {
  if (!showing.host.problem.empty()) return showing.host.problem;
  const auto pid = DecimalNumber(panePid);
  if (!pid) return "tmux gave no process for the pane " + ForTerminal(pane);
  if (!showing.Shows(static_cast<std::uint32_t>(*pid))) {
    return "the tmux pane " + ForTerminal(pane) + " runs something else now (its process " +
           std::to_string(*pid) + " is not the session's host or above it)";
  }
  return {};
}

// The pids of the tmux clients in `lines` (one number a line).
std::vector<std::uint32_t> ClientPids(std::string_view lines) {
  std::vector<std::uint32_t> pids;
  while (!lines.empty()) {
    const auto end = lines.find('\n');
    if (const auto pid = DecimalNumber(lines.substr(0, end))) {
      pids.push_back(static_cast<std::uint32_t>(*pid));
    }
    lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
  }
  return pids;
}

// The checked socket and pane of a context, or the reason they are not
// usable.
struct TmuxPlace {
  std::string socket;
  std::string pane;
  std::string problem;
};

TmuxPlace PlaceOf(const store::SessionContext& context) {
  TmuxPlace place;
  if (!context.tmuxPane || !context.tmux) {
    place.problem = "the session has no tmux pane";
    return place;
  }
  if (!IsTmuxPaneId(*context.tmuxPane)) {
    place.problem =
        "the recorded tmux pane \"" + ForTerminal(*context.tmuxPane) + "\" is not a pane id";
    return place;
  }
  const auto socket = TmuxSocket(*context.tmux);
  if (!socket) {
    place.problem =
        "the recorded tmux server \"" + ForTerminal(*context.tmux) + "\" names no socket";
    return place;
  }
  place.socket = *socket;
  place.pane = *context.tmuxPane;
  return place;
}

// The tmux command that asks whether the place's pane is shown, and which
// process the pane runs first.
std::vector<std::string> ShownQuestion(const TmuxPlace& place) {
  return TmuxAt(place.socket, {"display-message", "-p", "-t", place.pane,
                               "#{pane_active} #{window_active} #{session_attached} #{pane_pid}"});
}

// tmux's answer to ShownQuestion: "PANE WINDOW ATTACHED PID", 1 for the
// active pane and window, the number of clients attached to the pane's
// session, and the pane's first process. False for a pane that runs
// something other than the session now; nullopt for an answer of another
// form.
std::optional<bool> ShownAnswer(std::string_view answer, const Showing& showing,
                                std::string_view pane) {
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) {
    answer.remove_suffix(1);
  }
  if (answer.size() < 7 || answer[1] != ' ' || answer[3] != ' ') return std::nullopt;
  const auto blank = answer.find(' ', 4);
  if (blank == std::string_view::npos) return std::nullopt;
  if (!PaneOwnerProblem(showing, pane, answer.substr(blank + 1)).empty()) return false;
  return answer[0] == '1' && answer[2] == '1' && answer.substr(4, blank - 4) != "0";
}

}  // namespace

bool IsTmuxPaneId(std::string_view text) {
  if (text.size() < 2 || text.size() > 11 || text.front() != '%') return false;
  for (const char c : text.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::optional<std::string> TmuxSocket(std::string_view tmuxVariable) {
  const std::string_view socket = tmuxVariable.substr(0, tmuxVariable.find(','));
  if (socket.size() < 2 || socket.front() != '/') return std::nullopt;
  for (const char c : socket) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
  }
  return std::string(socket);
}

std::optional<std::uint32_t> TmuxTerminal::Server(const store::SessionContext& context) const {
  if (!context.tmux) return std::nullopt;
  const std::string_view tmux = *context.tmux;
  const auto first = tmux.find(',');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = tmux.substr(first + 1);
  const auto pid = DecimalNumber(rest.substr(0, rest.find(',')));
  if (!pid || *pid == 0) return std::nullopt;
  return static_cast<std::uint32_t>(*pid);
}

bool TmuxTerminal::Holds(const store::SessionContext& context) const {
  return context.tmuxPane.has_value() || context.tmux.has_value();
}

FocusResult TmuxTerminal::Focus(const store::SessionContext& context, Showing& showing) {
  const TmuxPlace place = PlaceOf(context);
  if (!place.problem.empty()) return Failed(place.problem);
  // A server that another user runs would get this user's environment and
  // could have the client run programs: it is never connected to.
  if (auto refusal = CheckTerminalSocket(reader_, kTmux, place.socket)) {
    return Failed(std::move(*refusal));
  }
  try {
    // A pane id is reused once its pane has closed, and a pane can be
    // given another program (respawn-pane): the pane is the session's only
    // while its first process is the host or runs it.
    const ProgramResult owner = RunToEnd(
        reader_, TmuxAt(place.socket, {"display-message", "-p", "-t", place.pane, "#{pane_pid}"}));
    if (owner.exitCode != 0) return Failed(TmuxFailure(owner));
    std::string_view panePid = owner.output;
    while (!panePid.empty() && (panePid.back() == '\n' || panePid.back() == '\r')) {
      panePid.remove_suffix(1);
    }
    if (auto problem = PaneOwnerProblem(showing, place.pane, panePid); !problem.empty()) {
      return Failed(std::move(problem));
    }
    // The client that was used last is the one the user is looking at.
    const ProgramResult clients = RunToEnd(
        reader_, TmuxAt(place.socket,
                        {"list-clients", "-F", "#{client_activity} #{client_pid} #{client_name}"}));
    if (clients.exitCode != 0) return Failed(TmuxFailure(clients));
    std::string client;
    std::optional<std::uint64_t> clientPid;
    unsigned long long latest = 0;
    std::string_view lines = clients.output;
    while (!lines.empty()) {
      const auto end = lines.find('\n');
      std::string_view line = lines.substr(0, end);
      lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
      const auto blank = line.find(' ');
      if (blank == std::string_view::npos) continue;
      const auto activity = DecimalNumber(line.substr(0, blank), ~0ull);
      line.remove_prefix(blank + 1);
      const auto second = line.find(' ');
      if (!activity || second == std::string_view::npos || second + 1 >= line.size()) continue;
      if (client.empty() || *activity > latest) {
        latest = *activity;
        clientPid = DecimalNumber(line.substr(0, second));
        client = std::string(line.substr(second + 1));
      }
    }
    // One tmux command line: ";" alone is tmux's own separator of
    // commands, passed as an argument and never seen by a shell.
    std::vector<std::string> words = {"select-window", "-t", place.pane, ";",
                                      "select-pane",   "-t", place.pane};
    if (!client.empty()) {
      words.insert(words.end(), {";", "switch-client", "-c", client, "-t", place.pane});
    }
    const ProgramResult selected = RunToEnd(reader_, TmuxAt(place.socket, words));
    if (selected.exitCode != 0) return Failed(TmuxFailure(selected));
    if (clientPid) showing.clients.push_back(static_cast<std::uint32_t>(*clientPid));
    return FocusResult{true, {}};
  } catch (const std::exception& failure) {
    return Failed("cannot run tmux: " + MessageLine(failure.what()));
  }
}

std::optional<bool> TmuxTerminal::IsShown(const store::SessionContext& context, Showing& showing) {
  const TmuxPlace place = PlaceOf(context);
  if (!place.problem.empty()) return std::nullopt;
  // A pane behind a socket that is not this user's own is never in front.
  if (CheckTerminalSocket(reader_, kTmux, place.socket)) return false;
  try {
    const ProgramResult shown = RunToEnd(reader_, ShownQuestion(place));
    if (shown.exitCode != 0) return std::nullopt;
    const std::optional<bool> shownHere = ShownAnswer(shown.output, showing, place.pane);
    if (shownHere == true && showing.outerFollows) {
      const ProgramResult clients = RunToEnd(
          reader_, TmuxAt(place.socket, {"list-clients", "-t", place.pane, "-F", "#{client_pid}"}));
      if (clients.exitCode == 0) {
        for (const std::uint32_t pid : ClientPids(clients.output)) showing.clients.push_back(pid);
      }
    }
    return shownHere;
  } catch (...) {
    return std::nullopt;
  }
}

std::unique_ptr<PendingPaneShown> PendingPaneShown::Ask(platform::System& system,
                                                        platform::ReaderSystem& reader,
                                                        const store::SessionContext& context,
                                                        TimePoint deadline) noexcept {
  try {
    if (!RecordedHere(context, ThisMachine(system))) return nullptr;
    if (!TmuxTerminal(reader).Holds(context)) return nullptr;
    const TmuxPlace place = PlaceOf(context);
    if (!place.problem.empty()) return nullptr;
    // A pane behind a socket that is not this user's own is never in front,
    // and its server is never asked.
    if (CheckTerminalSocket(reader, kTmux, place.socket)) return nullptr;
    // The answer counts only for a pane that still runs the session.
    Showing showing;
    showing.host = HostLineOf(system, context);
    if (!showing.host.problem.empty()) return nullptr;
    auto child = std::make_unique<platform::PendingChild>(
        reader.StartProcess(ShownQuestion(place), false), deadline);
    return std::unique_ptr<PendingPaneShown>(
        new PendingPaneShown(place.socket, place.pane, std::move(showing), std::move(child)));
  } catch (...) {
    return nullptr;
  }
}

bool PendingPaneShown::Poll(TimePoint now) noexcept { return child_->Poll(now); }

std::optional<bool> PendingPaneShown::Answer() const noexcept {
  const platform::ChildResult& result = child_->Result();
  if (result.end != platform::ChildEnd::Exited || result.exitCode != 0) return std::nullopt;
  return ShownAnswer(result.output, showing_, pane_);
}

bool PendingPaneShown::TimedOut() const noexcept {
  return child_->Result().end == platform::ChildEnd::TimedOut;
}

}  // namespace sessions
