/*
 * Turns stored text into something a terminal can show, and measures and trims it by columns
 * instead of bytes. The text is decoded one UTF-8 step at a time, and two sorted range tables give
 * the width of each character. The measuring, fitting and padding functions expect text that has
 * already been through ForTerminal, since they copy control characters as they stand and count
 * each as one column. CutToBytes alone works in bytes, for limits on size and not on display.
 */
#include "sessions/model/text.h"

#include <algorithm>
#include <iterator>
#include <utility>
#include <vector>

#include "input/utf8.h"

namespace sessions {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// Three bytes but one column, as U+2026 is in neither width table. FitEnd and FitMiddle therefore
// set aside one column for it.
constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

struct Range {
  char32_t first;
  char32_t last;
};

// Characters that a terminal shows two columns wide: East Asian wide and
// full-width characters, and the emoji shown as pictures by default.
constexpr Range kWide[] = {
    {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
    {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
    {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
    {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
    {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
    {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
    {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
    {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
    {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
    {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x16FE4},
    {0x17000, 0x18CFF}, {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F200, 0x1F202}, {0x1F210, 0x1F23B},
    {0x1F240, 0x1F248}, {0x1F250, 0x1F251}, {0x1F260, 0x1F265}, {0x1F300, 0x1F320},
    {0x1F32D, 0x1F335}, {0x1F337, 0x1F37C}, {0x1F37E, 0x1F393}, {0x1F3A0, 0x1F3CA},
    {0x1F3CF, 0x1F3D3}, {0x1F3E0, 0x1F3F0}, {0x1F3F4, 0x1F3F4}, {0x1F3F8, 0x1F43E},
    {0x1F440, 0x1F440}, {0x1F442, 0x1F4FC}, {0x1F4FF, 0x1F53D}, {0x1F54B, 0x1F54E},
    {0x1F550, 0x1F567}, {0x1F57A, 0x1F57A}, {0x1F595, 0x1F596}, {0x1F5A4, 0x1F5A4},
    {0x1F5FB, 0x1F64F}, {0x1F680, 0x1F6C5}, {0x1F6CC, 0x1F6CC}, {0x1F6D0, 0x1F6D2},
    {0x1F6D5, 0x1F6D7}, {0x1F6DC, 0x1F6DF}, {0x1F6EB, 0x1F6EC}, {0x1F6F4, 0x1F6FC},
    {0x1F7E0, 0x1F7EB}, {0x1F7F0, 0x1F7F0}, {0x1F90C, 0x1F93A}, {0x1F93C, 0x1F945},
    {0x1F947, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
};

// Characters that take no column of their own: combining marks, zero-width
// blanks and joiners, variation selectors.
constexpr Range kZeroWidth[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200B, 0x200D}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// Binary search, so a table must be sorted with no overlaps. upper_bound finds the first range
// that starts after cp, which leaves the range before it as the sole candidate. For 0x2320 that is
// {0x231A, 0x231B}, whose last is below 0x2320, so the answer is no.
template <std::size_t N>
bool InTable(const Range (&table)[N], char32_t cp) {
  const auto it = std::upper_bound(std::begin(table), std::end(table), cp,
                                   [](char32_t value, const Range& r) { return value < r.first; });
  // When even the first range starts after cp there is no range before it, and std::prev would
  // step out of the table.
  return it != std::begin(table) && cp <= std::prev(it)->last;
}

std::size_t CharWidth(char32_t cp) {
  // Both tables start at 0x300 or later, so Latin text skips the two searches.
  if (cp < 0x300) return 1;
  if (InTable(kZeroWidth, cp)) return 0;
  return InTable(kWide, cp) ? 2 : 1;
}

bool IsBidiControl(char32_t cp) {
  return cp == 0x061C || cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

// One character of well-formed text: its bytes and its columns.
struct Glyph {
  // A view into the text given to Glyphs, which must outlive the glyph.
  std::string_view bytes;
  std::size_t width;
};

// Splits text so that it can be cut between characters and walked from its end. An ill-formed step
// counts as one column, as in DisplayWidth, so the two agree on the total.
std::vector<Glyph> Glyphs(std::string_view text) {
  std::vector<Glyph> glyphs;
  // A character takes at least one byte, so the byte count is an upper bound and the vector does
  // not grow in the loop.
  glyphs.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const input::Utf8Step step = input::DecodeUtf8(text, i);
    glyphs.push_back({text.substr(i, step.length), step.valid ? CharWidth(step.codePoint) : 1});
    i += step.length;
  }
  return glyphs;
}

}  // namespace

std::string DecodeLenient(std::string_view body) {
  return input::DecodeJsonString(body, input::IllFormed::ReplaceAll);
}

std::string ForTerminal(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // Printable ASCII is copied without decoding. DEL (0x7F) is left out here and falls to the hex
    // escape below.
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[i++];
      continue;
    }
    if (byte < 0x80) {
      if (byte == '\t') {
        out += "\\t";
      } else if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else {
        // Two hex digits from the high and low half of the byte: ESC, 0x1B, becomes "\x1B".
        out += "\\x";
        out += kHex[byte >> 4];
        out += kHex[byte & 0xF];
      }
      ++i;
      continue;
    }
    const input::Utf8Step step = input::DecodeUtf8(text, i);
    // An ill-formed step gets a code point that the escape test below does not match, so it
    // reaches the last branch and is written as U+FFFD.
    const char32_t cp = step.valid ? step.codePoint : 0xFFFD;
    if ((cp >= 0x80 && cp <= 0x9F) || IsBidiControl(cp)) {
      out += "\\u";
      // Four digits are enough, as the highest code point that gets here is U+2069. For U+202E the
      // shifts 12, 8, 4 and 0 give 2, 0, 2 and E.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(cp >> shift) & 0xF];
    } else if (step.valid) {
      out.append(text.substr(i, step.length));
    } else {
      input::AppendUtf8(out, 0xFFFD);
    }
    i += step.length;
  }
  return out;
}

std::size_t DisplayWidth(std::string_view text) {
  std::size_t width = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // An ASCII byte is one column, control characters included, and needs no decoding.
    if (byte < 0x80) {
      ++width;
      ++i;
      continue;
    }
    const input::Utf8Step step = input::DecodeUtf8(text, i);
    width += step.valid ? CharWidth(step.codePoint) : 1;
    i += step.length;
  }
  return width;
}

std::string FitEnd(std::string_view text, std::size_t width) {
  if (DisplayWidth(text) <= width) return std::string(text);
  // No column is left even for the ellipsis, and width - 1 below would wrap around to a huge
  // number.
  if (width == 0) return {};
  std::string out;
  std::size_t used = 0;
  for (const Glyph& glyph : Glyphs(text)) {
    // The last column is kept for the ellipsis: "abcdef" at width 4 gives "abc…". A wide character
    // that does not fit ends the loop, so the result can be a column short. A combining mark adds
    // nothing to the sum and stays with its base even when the room is used up.
    if (used + glyph.width > width - 1) break;
    out.append(glyph.bytes);
    used += glyph.width;
  }
  out.append(kEllipsis);
  return out;
}

std::string FitMiddle(std::string_view text, std::size_t width) {
  if (DisplayWidth(text) <= width) return std::string(text);
  if (width == 0) return {};
  const std::vector<Glyph> glyphs = Glyphs(text);
  const std::size_t room = width - 1;
  // Rounds down, which gives the end the odd column: at width 6 the room is 5, the head gets 2 and
  // the tail 3, so "abcdefghij" becomes "ab…hij".
  const std::size_t headRoom = room / 2;
  std::size_t head = 0;
  std::size_t headWidth = 0;
  while (head < glyphs.size() && headWidth + glyphs[head].width <= headRoom) {
    headWidth += glyphs[head++].width;
  }
  std::size_t tail = glyphs.size();
  std::size_t tailWidth = 0;
  // Measured against the whole room, so the tail also gets what the head left unused, as when a
  // wide character did not fit there. Stopping at head keeps a character from being written twice.
  while (tail > head && headWidth + tailWidth + glyphs[tail - 1].width <= room) {
    tailWidth += glyphs[--tail].width;
  }
  std::string out;
  for (std::size_t i = 0; i < head; ++i) out.append(glyphs[i].bytes);
  out.append(kEllipsis);
  for (std::size_t i = tail; i < glyphs.size(); ++i) out.append(glyphs[i].bytes);
  return out;
}

std::string PadRight(std::string_view text, std::size_t width) {
  std::string out(text);
  const std::size_t have = DisplayWidth(text);
  // Text already as wide as the column or wider is returned whole, not cut; a caller that needs an
  // exact width fits it first.
  if (have < width) out.append(width - have, ' ');
  return out;
}

std::string PadLeft(std::string_view text, std::size_t width) {
  const std::size_t have = DisplayWidth(text);
  std::string out(have < width ? width - have : 0, ' ');
  out.append(text);
  return out;
}

std::string CutToBytes(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back while the first byte to be dropped is a continuation byte (10xxxxxx), so the cut
  // falls before a lead byte. The index is valid because the text is longer than limit. "a…" is 4
  // bytes; at limit 3 the size goes 3, 2, 1 and "a" remains.
  std::size_t size = limit;
  while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
  text.resize(size);
  return text;
}

}  // namespace sessions
