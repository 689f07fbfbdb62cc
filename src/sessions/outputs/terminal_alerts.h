// Alerts written to the reader's own terminal as notification escape
// sequences, which the terminal (or the one beyond ssh and tmux) shows.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/reader_system.h"
#include "sessions/model/snapshot.h"
#include "sessions/outputs/alert_planner.h"

namespace sessions {

// The sequence a terminal takes for a note.
enum class TerminalNoteKind {
  Osc9,    // ESC ] 9 ; text BEL: the one most terminals show
  Osc99,   // ESC ] 99 ; ; text ESC \: kitty's own
  Osc777,  // ESC ] 777 ; notify ; title ; body ESC \: VTE, foot, urxvt
};

struct TerminalNoteForm {
  TerminalNoteKind kind = TerminalNoteKind::Osc9;
  // Inside tmux: the sequence is wrapped for tmux to pass it on to the
  // terminal its client runs in (which needs allow-passthrough on).
  bool throughTmux = false;
};

// The form for the terminal the environment names (`environment` gives a
// variable's value, nullopt when unset): OSC 99 when TERM is xterm-kitty
// or KITTY_WINDOW_ID is set; OSC 777 when VTE_VERSION is set or TERM
// starts with foot or rxvt-unicode; OSC 9 otherwise. Wrapped for tmux
// when TMUX is set and not empty.
TerminalNoteForm TerminalNoteFormOf(
    const std::function<std::optional<std::string>(const std::string&)>& environment);

// The most bytes of each text field of a terminal note (the text of OSC 9
// and OSC 99, the title and the body of OSC 777), cut at a character.
inline constexpr std::size_t kMostTerminalNoteBytes = 300;

// The bytes that show `text` as one terminal note. The fields hold no
// control character (C0, DEL or C1, so neither ESC, BEL nor ST), since
// the text is passed through ForTerminal again, and no ';', which becomes
// ',' so that no field can end early or read as a parameter. A line end
// in the body becomes " - ". OSC 9 and OSC 99 carry "summary: body" as
// one text; OSC 777 the summary as its title and the body as its body.
// Inside tmux, the sequence with each ESC doubled goes between
// ESC P tmux ; and ESC \.
std::string TerminalNoteBytes(const TerminalNoteForm& form, const AlertText& text);

// Writes the alerts to the reader's standard output, a terminal. Each
// alert that is shown becomes one note; a note on a terminal can be
// neither replaced nor taken back nor clicked, so updates and closes
// write nothing.
class TerminalNotes {
 public:
  TerminalNotes(platform::ReaderSystem& reader, TerminalNoteForm form)
      : reader_(reader), form_(form) {}
  // Writes the note of the session's alert. A failed write is said once
  // on standard error. Never throws.
  void Show(const Session& session, std::string_view home) noexcept;

 private:
  platform::ReaderSystem& reader_;
  TerminalNoteForm form_;
  bool said_ = false;  // a failed write was reported
};

}  // namespace sessions
