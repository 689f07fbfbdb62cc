// Text from the store made safe and measured for the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace sessions {

// Decodes the body of a JSON string (escapes still in place) to UTF-8,
// writing U+FFFD for each maximal ill-formed UTF-8 subpart and for each
// escaped surrogate without its partner. Never fails on a validated body.
std::string DecodeLenient(std::string_view body);

// The text with nothing left that a terminal would act on: ill-formed
// UTF-8 becomes U+FFFD; C0 controls and DEL become "\xHH" (tab, line feed
// and carriage return "\t", "\n", "\r"); C1 controls and the bidirectional
// controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069)
// become "\uHHHH". Everything else stays.
std::string ForTerminal(std::string_view text);

// The number of terminal columns that well-formed text takes: wide East
// Asian characters and emoji take two, combining marks and zero-width
// characters none, everything else one.
std::size_t DisplayWidth(std::string_view text);

// The text cut at its end to at most `width` columns, with "…" as the last
// column when anything was cut. Never splits a character.
std::string FitEnd(std::string_view text, std::size_t width);

// The text shortened in its middle to at most `width` columns: its start
// and its end around one "…", the end getting the larger half.
std::string FitMiddle(std::string_view text, std::size_t width);

// The text cut to at most `limit` bytes at the start of a UTF-8
// character, so that a bounded text never ends in part of one.
std::string CutToBytes(std::string text, std::size_t limit);

// The text padded with blanks on the right to `width` columns.
std::string PadRight(std::string_view text, std::size_t width);
// The text padded with blanks on the left to `width` columns.
std::string PadLeft(std::string_view text, std::size_t width);

}  // namespace sessions
