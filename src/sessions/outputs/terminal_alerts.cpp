#include "sessions/outputs/terminal_alerts.h"

#include "sessions/model/text.h"

namespace sessions {

namespace {

constexpr std::string_view kEscape = "\x1b";
constexpr std::string_view kStringTerminator = "\x1b\\";

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

// One field of a note: on one line, with nothing a terminal would act on
// and no ';' to end the field early, cut at a character.
std::string Field(std::string_view text) {
  std::string oneLine;
  oneLine.reserve(text.size());
  for (const char c : text) {
    if (c == '\n') {
      oneLine += " - ";
    } else {
      oneLine += c;
    }
  }
  std::string safe = ForTerminal(oneLine);
  for (char& c : safe) {
    if (c == ';') c = ',';
  }
  return CutToBytes(std::move(safe), kMostTerminalNoteBytes);
}

// The sequence wrapped so that tmux passes it on to its client's terminal:
// inside tmux's own sequence every ESC is doubled.
std::string ThroughTmux(std::string_view sequence) {
  std::string out = "\x1bPtmux;";
  for (const char c : sequence) {
    if (c == kEscape.front()) out += kEscape;
    out += c;
  }
  out += kStringTerminator;
  return out;
}

}  // namespace

TerminalNoteForm TerminalNoteFormOf(
    const std::function<std::optional<std::string>(const std::string&)>& environment) {
  const auto set = [&](const std::string& name) {
    const auto value = environment(name);
    return value && !value->empty();
  };
  const std::string term = environment("TERM").value_or("");
  TerminalNoteForm form;
  if (term == "xterm-kitty" || set("KITTY_WINDOW_ID")) {
    form.kind = TerminalNoteKind::Osc99;
  } else if (set("VTE_VERSION") || StartsWith(term, "foot") || StartsWith(term, "rxvt-unicode")) {
    form.kind = TerminalNoteKind::Osc777;
  }
  form.throughTmux = set("TMUX");
  return form;
}

std::string TerminalNoteBytes(const TerminalNoteForm& form, const AlertText& text) {
  const std::string whole = text.body.empty() ? text.summary : text.summary + ": " + text.body;
  std::string sequence;
  switch (form.kind) {
    case TerminalNoteKind::Osc9:
      sequence = "\x1b]9;" + Field(whole) + "\a";
      break;
    case TerminalNoteKind::Osc99:
      sequence = "\x1b]99;;" + Field(whole) + std::string(kStringTerminator);
      break;
    case TerminalNoteKind::Osc777:
      sequence = "\x1b]777;notify;" + Field(text.summary) + ";" + Field(text.body) +
                 std::string(kStringTerminator);
      break;
  }
  return form.throughTmux ? ThroughTmux(sequence) : sequence;
}

void TerminalNotes::Show(const Session& session, std::string_view home) noexcept {
  try {
    if (reader_.WriteOutput(TerminalNoteBytes(form_, PlainAlertTextOf(session, home)))) return;
    if (said_) return;
    said_ = true;
    reader_.WriteError("lanternfly-sessions: --notify-terminal: cannot write to the terminal: " +
                       ForTerminal(reader_.OutputError()) + "\n");
  } catch (...) {
    // Out of memory: this note is lost, the next ones are tried.
  }
}

}  // namespace sessions
