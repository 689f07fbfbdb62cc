// Terminal safety and widths of text from the store.
#include "sessions/model/text.h"

#include <gtest/gtest.h>

namespace sessions {
namespace {

// Runs tables of byte strings through the text helpers: making control characters visible,
// decoding JSON escapes leniently, counting terminal columns and cutting text to a width. Each
// table has its own case type, and the cutting test also uses the column count to check its
// results.
struct TerminalCase {
  const char* name;
  std::string text;
  std::string shown;
};

TEST(SessionsTextTest, ForTerminalLeavesNothingATerminalActsOn) {
  // The case with a NUL gives its length, as a plain literal would end at that byte. Some literals
  // are split because a hex escape takes in all hex digits that follow: "\x9B" directly before
  // "31m" would swallow the 31.
  const TerminalCase kCases[] = {
      {"plain text stays", "~/src/caf\xC3\xA9 \xE6\x97\xA5", "~/src/caf\xC3\xA9 \xE6\x97\xA5"},
      {"escape sequence", "a\x1b[31mred\x1b]0;title\x07", "a\\x1B[31mred\\x1B]0;title\\x07"},
      {"named controls", "a\tb\nc\rd", "a\\tb\\nc\\rd"},
      {"nul and del", std::string("x\0y\x7F", 4), "x\\x00y\\x7F"},
      {"C1 controls",
       "\xC2\x9B"
       "31m\xC2\x85",
       "\\u009B31m\\u0085"},
      {"bidirectional controls",
       "a\xE2\x80\xAE"
       "b\xE2\x81\xA6"
       "c\xD8\x9C"
       "d\xE2\x80\x8F",
       "a\\u202Eb\\u2066c\\u061Cd\\u200F"},
      {"ill-formed UTF-8", "a\xFF\xC3(b\xED\xA0\x80",
       "a\xEF\xBF\xBD\xEF\xBF\xBD(b\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"backslashes of Windows paths stay", "C:\\Users\\dev", "C:\\Users\\dev"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ForTerminal(c.text), c.shown);
  }
}

TEST(SessionsTextTest, DecodeLenientReplacesWhatCannotBeText) {
  EXPECT_EQ(DecodeLenient(R"(a\u00e9\uD83D\uDE00)"), "a\xC3\xA9\xF0\x9F\x98\x80");
  // A surrogate without its partner becomes U+FFFD, while the pair in the line above joins into
  // one character.
  EXPECT_EQ(DecodeLenient(R"(\uD800x\uDC00)"), "\xEF\xBF\xBDx\xEF\xBF\xBD");
  // The doubled backslash is consumed first, so the uD800 after it is plain text and no escape.
  EXPECT_EQ(DecodeLenient(R"(\\uD800)"), "\\uD800");
  EXPECT_EQ(DecodeLenient("raw\xFF"), "raw\xEF\xBF\xBD");
}

struct WidthCase {
  const char* text;
  std::size_t width;
};

TEST(SessionsTextTest, WidthsCountAsTheTerminalShowsThem) {
  const WidthCase kCases[] = {
      {"abc", 3},
      {"caf\xC3\xA9", 4},               // é
      {"e\xCC\x81", 1},                 // e + combining acute
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},  // 日本
      {"\xEF\xBC\xA1", 2},              // full-width A
      {"\xF0\x9F\x98\x80", 2},          // 😀
      {"\xE2\x9C\x85", 2},              // ✅
      {"\xE2\x80\xA6", 1},              // …
      {"\xED\x95\x9C", 2},              // 한
      {"a\xE2\x80\x8B"
       "b",
       2},  // zero-width blank
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(DisplayWidth(c.text), c.width);
  }
}

struct FitCase {
  const char* name;
  std::string text;
  std::size_t width;
  std::string end;
  std::string middle;
};

// The ellipsis takes one column of the width. Four wide characters in 5 columns leave 4 for text:
// two characters before the ellipsis, or one on either side. With 6 columns of ASCII the middle
// cut splits the remaining 5 as 2 and 3, the tail getting the odd one.
TEST(SessionsTextTest, FittingCutsWholeCharactersToTheWidth) {
  const FitCase kCases[] = {
      {"fits", "abcdef", 6, "abcdef", "abcdef"},
      {"ascii", "abcdefghij", 6, "abcde\xE2\x80\xA6", "ab\xE2\x80\xA6hij"},
      {"wide characters are not split", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xA7", 5,
       "\xE6\x97\xA5\xE6\x9C\xAC\xE2\x80\xA6", "\xE6\x97\xA5\xE2\x80\xA6\xE3\x81\xA7"},
      {"zero width", "abc", 0, "", ""},
      {"one column", "abc", 1, "\xE2\x80\xA6", "\xE2\x80\xA6"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FitEnd(c.text, c.width), c.end);
    EXPECT_EQ(FitMiddle(c.text, c.width), c.middle);
    EXPECT_LE(DisplayWidth(FitEnd(c.text, c.width)), c.width);
    EXPECT_LE(DisplayWidth(FitMiddle(c.text, c.width)), c.width);
  }
}

}  // namespace
}  // namespace sessions
