#include "sessions/terminals/focus.h"

#include <vector>

#include "sessions/model/ordering.h"
#include "sessions/model/text.h"
#include "sessions/sources/session_context.h"
#include "sessions/terminals/terminal_socket.h"

namespace sessions {

namespace {

constexpr char kTmux[] = "tmux";

// The first line of a program's message, safe for a terminal.
std::string FirstLine(std::string_view text) {
  const auto end = text.find_first_of("\r\n");
  return ForTerminal(text.substr(0, end));
}

FocusResult Failed(std::string reason) { return FocusResult{false, std::move(reason)}; }

// The tmux command line at the recorded socket, for a pane that passed
// the checks.
std::vector<std::string> TmuxAt(const std::string& socket, std::vector<std::string> words) {
  std::vector<std::string> command = {kTmux, "-S", socket};
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

// Why tmux failed: its own first line, or its exit code.
std::string TmuxFailure(const ProgramResult& result) {
  const std::string line = FirstLine(result.error);
  return "tmux failed: " + (line.empty() ? "exit code " + std::to_string(result.exitCode) : line);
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

// The tmux command that asks whether the place's pane is shown.
std::vector<std::string> ShownQuestion(const TmuxPlace& place) {
  return TmuxAt(place.socket, {"display-message", "-p", "-t", place.pane,
                               "#{pane_active} #{window_active} #{session_attached}"});
}

// tmux's answer to ShownQuestion: "PANE WINDOW ATTACHED", 1 for the active
// pane and window, and the number of clients attached to the pane's
// session; nullopt for anything else.
std::optional<bool> ShownAnswer(std::string_view answer) {
  while (!answer.empty() && (answer.back() == '\n' || answer.back() == '\r')) {
    answer.remove_suffix(1);
  }
  if (answer.size() < 5 || answer[1] != ' ' || answer[3] != ' ') return std::nullopt;
  return answer[0] == '1' && answer[2] == '1' && answer.substr(4) != "0";
}

}  // namespace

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

bool TmuxTerminal::Holds(const store::SessionContext& context) const {
  return context.tmuxPane.has_value() || context.tmux.has_value();
}

FocusResult TmuxTerminal::Focus(const store::SessionContext& context) {
  const TmuxPlace place = PlaceOf(context);
  if (!place.problem.empty()) return Failed(place.problem);
  // A server that another user runs would get this user's environment and
  // could have the client run programs: it is never connected to.
  if (auto refusal = CheckTerminalSocket(reader_, kTmux, place.socket)) {
    return Failed(std::move(*refusal));
  }
  try {
    // The client that was used last is the one the user is looking at.
    const ProgramResult clients = RunToEnd(
        reader_, TmuxAt(place.socket, {"list-clients", "-F", "#{client_activity} #{client_name}"}));
    if (clients.exitCode != 0) return Failed(TmuxFailure(clients));
    std::string client;
    unsigned long long latest = 0;
    std::string_view lines = clients.output;
    while (!lines.empty()) {
      const auto end = lines.find('\n');
      const std::string_view line = lines.substr(0, end);
      lines.remove_prefix(end == std::string_view::npos ? lines.size() : end + 1);
      const auto blank = line.find(' ');
      if (blank == std::string_view::npos || blank + 1 >= line.size()) continue;
      unsigned long long activity = 0;
      for (const char c : line.substr(0, blank)) {
        if (c >= '0' && c <= '9') activity = activity * 10 + static_cast<unsigned>(c - '0');
      }
      if (client.empty() || activity > latest) {
        latest = activity;
        client = std::string(line.substr(blank + 1));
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
    return FocusResult{true, {}};
  } catch (const std::exception& failure) {
    return Failed("cannot run tmux: " + FirstLine(failure.what()));
  }
}

std::optional<bool> TmuxTerminal::IsShown(const store::SessionContext& context) {
  const TmuxPlace place = PlaceOf(context);
  if (!place.problem.empty()) return std::nullopt;
  // A pane behind a socket that is not this user's own is never in front.
  if (CheckTerminalSocket(reader_, kTmux, place.socket)) return false;
  try {
    const ProgramResult shown = RunToEnd(reader_, ShownQuestion(place));
    if (shown.exitCode != 0) return std::nullopt;
    return ShownAnswer(shown.output);
  } catch (...) {
    return std::nullopt;
  }
}

FocusResult FocusSessionPane(platform::System& system, platform::ReaderSystem& reader,
                             const store::SessionContext& context) {
  try {
    const OwnMachine own = ThisMachine(system);
    if (own.platform == "windows") return Failed("there is no tmux on Windows to focus a pane in");
    if (!RecordedHere(context, own)) {
      return Failed(
          "the session runs on another machine" +
          (context.machine.empty() ? std::string() : " (" + ForTerminal(context.machine) + ")"));
    }
    TmuxTerminal tmux(reader);
    PaneTerminal* const terminals[] = {&tmux};
    for (PaneTerminal* terminal : terminals) {
      if (terminal->Holds(context)) return terminal->Focus(context);
    }
    return Failed("the session has no tmux pane");
  } catch (...) {
    return Failed("cannot focus the session");
  }
}

std::optional<bool> IsSessionPaneShown(platform::System& system, platform::ReaderSystem& reader,
                                       const store::SessionContext& context) {
  try {
    if (!RecordedHere(context, ThisMachine(system))) return std::nullopt;
    TmuxTerminal tmux(reader);
    PaneTerminal* const terminals[] = {&tmux};
    for (PaneTerminal* terminal : terminals) {
      if (terminal->Holds(context)) return terminal->IsShown(context);
    }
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
    auto child = std::make_unique<platform::PendingChild>(
        reader.StartProcess(ShownQuestion(place), false), deadline);
    return std::unique_ptr<PendingPaneShown>(new PendingPaneShown(place.socket, std::move(child)));
  } catch (...) {
    return nullptr;
  }
}

bool PendingPaneShown::Poll(TimePoint now) noexcept { return child_->Poll(now); }

std::optional<bool> PendingPaneShown::Answer() const noexcept {
  const platform::ChildResult& result = child_->Result();
  if (result.end != platform::ChildEnd::Exited || result.exitCode != 0) return std::nullopt;
  return ShownAnswer(result.output);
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

int FocusCommand(platform::System& system, platform::ReaderSystem& reader,
                 const StoreSnapshot& snapshot, std::string_view target) {
  const auto fail = [&](const std::string& reason) {
    reader.WriteError("lanternfly-sessions: --focus: " + reason + "\n");
    return 1;
  };
  const Session* session = FocusTarget(snapshot, target);
  if (session == nullptr) {
    return fail(target == "attention" ? "no live session needs attention"
                                      : "no session \"" + ForTerminal(target) + "\"");
  }
  const std::string name = ForTerminal(session->sessionId.value_or(session->file));
  if (IsGone(*session)) return fail("session " + name + " is gone (its host process has ended)");
  const auto context = LoadContext(system, reader, snapshot.store, session->file);
  if (!context) return fail("session " + name + " has no tmux pane (no context file)");
  const FocusResult result = FocusSessionPane(system, reader, *context);
  if (!result.focused) return fail("session " + name + ": " + result.reason);
  return 0;
}

}  // namespace sessions
