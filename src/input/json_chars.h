// The byte classes of the JSON grammar, and word tricks that test eight
// bytes at once.
#pragma once

#include <cstdint>

namespace input {

constexpr bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsHex(char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// What may follow a backslash; 'u' also needs four hexadecimal digits.
constexpr bool IsEscapeLetter(char c) {
  return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
         c == 't' || c == 'u';
}

inline constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
inline constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
inline constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;

// Nonzero when some byte of `word` is zero; may flag a byte after a true
// hit, never miss one.
constexpr std::uint64_t HasZeroByte(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }

}  // namespace input
