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
#include "sessions/terminals/terminal_socket.h"
#include "sessions/terminals/wezterm_terminal.h"
#include "sessions/terminals/zellij_terminal.h"

namespace sessions {

namespace {

constexpr char kTmux[] = "tmux";

FocusResult Failed(std::string reason) { return FocusResult{false, std::move(reason)}; }

// The tmux command line at the recorded socket, for a pane that passed
// the checks.
std::vector<std::string> TmuxAt(const std::string& socket, std::vector<std::string> words) {
  std::vector<std::string> command = {kTmux, "-S", socket};
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

std::string TmuxFailure(const ProgramResult& result) { return ProgramFailure(kTmux, result); }

// The processes that are followed up from a host, at most: far more than
// any terminal nests, and a bound on a loop of parents.
constexpr std::size_t kHostLineLength = 64;

// True when a process that started at `parent` may be the parent of one
// that started at `child` (both decimal counts of one clock): it cannot
// have started later.
bool MayBeParent(const std::string& parent, const std::string& child) {
  if (parent.empty() || child.empty()) return true;
  if (parent.size() != child.size()) return parent.size() < child.size();
  return parent <= child;
}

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
  std::vector<std::size_t> places;
  std::vector<std::pair<std::size_t, std::unique_ptr<PaneTerminal>>> nested;
  for (std::size_t i = 0; i < terminals.size(); ++i) {
    const auto server = terminals[i]->Server(context);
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
  for (std::size_t i = 0; i < places.size(); ++i)
    terminals[places[i]] = std::move(nested[i].second);
  for (std::size_t i = 0; i + 1 < terminals.size(); ++i) {
    if (!terminals[i]->NamesClients()) {
      terminals.resize(i + 1);
      break;
    }
  }
}

}  // namespace

std::string MessageLine(std::string_view text) {
  const auto end = text.find_first_of("\r\n");
  return ForTerminal(text.substr(0, end));
}

std::string ProgramFailure(std::string_view program, const ProgramResult& result) {
  const std::string line = MessageLine(result.error);
  return std::string(program) +
         " failed: " + (line.empty() ? "exit code " + std::to_string(result.exitCode) : line);
}

std::optional<std::uint64_t> DecimalNumber(std::string_view text, std::uint64_t limit) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (limit - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  return number;
}

HostLine HostLineOf(platform::System& system, const store::SessionContext& context) {
  HostLine line;
  if (!context.host) {
    line.problem = "no host process was recorded for the session";
    return line;
  }
  const platform::ProcessFacts host = system.DescribeProcess(context.host->pid);
  if (host.presence != platform::ProcessPresence::Running ||
      (!context.host->started.empty() && !host.started.empty() &&
       host.started != context.host->started)) {
    line.problem = "the session's host process has ended";
    return line;
  }
  if (host.parent == 0) {
    line.problem = "cannot tell here which processes the session's host runs under";
    return line;
  }
  line.pids.push_back(context.host->pid);
  line.names.push_back(host.name);
  std::uint32_t parent = host.parent;
  std::string childStarted = host.started;
  while (parent > 1 && line.pids.size() < kHostLineLength) {
    const platform::ProcessFacts facts = system.DescribeProcess(parent);
    if (facts.presence != platform::ProcessPresence::Running ||
        !MayBeParent(facts.started, childStarted)) {
      break;
    }
    line.pids.push_back(parent);
    line.names.push_back(facts.name);
    childStarted = facts.started;
    parent = facts.parent;
  }
  return line;
}

bool Showing::RunsUnder(std::string_view prefix) const {
  for (const std::string& name : host.names) {
    if (name.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

bool Showing::Shows(std::uint32_t pid) const {
  for (const std::uint32_t p : host.pids) {
    if (p == pid) return true;
  }
  for (const std::uint32_t p : clients) {
    if (p == pid) return true;
  }
  return false;
}

ProgramResult RunToEnd(platform::ReaderSystem& reader, const std::vector<std::string>& words,
                       std::chrono::milliseconds timeout) {
  const std::unique_ptr<platform::ChildProcess> child = reader.StartProcess(words, false);
  ProgramResult result;
  const auto deadline = reader.SteadyNow() + timeout;
  // A read also ends early when only standard error had something.
  while (child->Read(result.output, timeout) != platform::ChildRead::Ended) {
    if (reader.SteadyNow() >= deadline) {
      // The child is ended as it goes.
      result.error = "no answer within " + std::to_string(timeout.count() / 1000) + " s";
      return result;
    }
  }
  result.error = child->ErrorOutput();
  result.exitCode = child->Wait();
  return result;
}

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
    Showing showing;
    showing.host = HostLineOf(system, context);
    OrderByNesting(terminals, context, showing.host);
    for (std::size_t i = 0; i < terminals.size(); ++i) {
      showing.outerFollows = i + 1 < terminals.size();
      FocusResult result = terminals[i]->Focus(context, showing);
      if (!result.focused) return result;
    }
    return FocusResult{true, {}};
  } catch (...) {
    return Failed("cannot focus the session");
  }
}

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

std::vector<ViewKey> ReadViewKeys(std::string_view bytes) {
  std::vector<ViewKey> keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b') {
      // A sequence: ESC, then [ or O, then parameters and a final letter.
      if (i + 1 >= bytes.size() || (bytes[i + 1] != '[' && bytes[i + 1] != 'O')) continue;
      std::size_t end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
      if (end < bytes.size() && end == i + 2) {
        if (bytes[end] == 'A') keys.push_back(ViewKey::Up);
        if (bytes[end] == 'B') keys.push_back(ViewKey::Down);
      }
      i = end;
      continue;
    }
    if (c == 'k') keys.push_back(ViewKey::Up);
    if (c == 'j') keys.push_back(ViewKey::Down);
    if (c == '\r' || c == '\n') keys.push_back(ViewKey::Focus);
    if (c == 'a') keys.push_back(ViewKey::FocusAttention);
  }
  return keys;
}

const Session* FocusTarget(const StoreSnapshot& snapshot, std::string_view target) {
  if (target == "attention") {
    // The listing puts the live session that has waited longest first.
    const std::vector<const Session*> first = Ordered(snapshot, 1);
    if (!first.empty() && !IsGone(*first.front()) && first.front()->state == "attention") {
      return first.front();
    }
    return nullptr;
  }
  for (const Session& session : snapshot.sessions) {
    if (session.sessionId == target) return &session;
  }
  for (const Session& session : snapshot.sessions) {
    if (session.file == target || session.file == std::string(target) + ".json") return &session;
  }
  return nullptr;
}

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

int FocusCommand(platform::System& system, platform::ReaderSystem& reader,
                 const StoreSnapshot& snapshot, std::string_view target) {
  const FocusResult result = FocusNamed(system, reader, snapshot, target);
  if (result.focused) return 0;
  reader.WriteError("lanternfly-sessions: --focus: " + result.reason + "\n");
  return 1;
}

}  // namespace sessions
