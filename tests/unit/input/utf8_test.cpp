/*
 * Checks DecodeJsonString against one table of string bodies, each decoded twice: once replacing
 * ill-formed input and once rejecting it. Bytes that are not UTF-8 come out as replacement
 * characters in the first mode and fail in the second, while a surrogate escape without its
 * partner fails in both. Failures are compared by kind through KindOf, and the trace puts the
 * row's name on a mismatch.
 */
#include "input/utf8.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/failure.h"
#include "support/helpers.h"

namespace input {
namespace {

using platform::FailureKind;
using testing_support::KindOf;

struct DecodeCase {
  const char* name;
  std::string body;
  std::optional<std::string> replaced;  // with IllFormed::Replace; nullopt: it fails
  bool rejected;                        // whether IllFormed::Reject fails
};

TEST(DecodeJsonStringTest, Cases) {
  // U+FFFD in UTF-8. One stands for each longest start of a valid sequence, or for a single byte
  // where none starts: E2 82 gives one, but ED A0 80 gives three, as A0 cannot follow ED.
  const std::string fffd = "\xEF\xBF\xBD";
  const DecodeCase kCases[] = {
      {"plain", "abc", "abc", false},
      {"short escapes", R"(\"\\\/\b\f\n\r\t)", "\"\\/\b\f\n\r\t", false},
      {"unicode escapes, any case", R"(\u00e9\u00C9\u0041)",
       "\xC3\xA9\xC3\x89"
       "A",
       false},
      {"escaped pair", R"(\uD83D\uDE00)", "\xF0\x9F\x98\x80", false},
      {"raw four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80", false},
      {"escaped NUL", R"(a\u0000b)", std::string("a\0b", 3), false},
      {"lone high surrogate", R"(\uD800)", std::nullopt, true},
      {"high then plain", R"(\uD800x)", std::nullopt, true},
      {"high then non-low escape", R"(\uD800\u0041)", std::nullopt, true},
      {"lone low surrogate", R"(\uDC00)", std::nullopt, true},
      {"inverted pair", R"(\uDE00\uD83D)", std::nullopt, true},
      {"lone continuation", "a\x80z", "a" + fffd + "z", true},
      {"bad lead bytes", "\xC0\xC1\xF5\xFF", fffd + fffd + fffd + fffd, true},
      {"overlong two bytes", "\xC0\xAF", fffd + fffd, true},
      {"truncated three bytes", "\xE2\x82", fffd, true},
      {"truncated then ASCII", "\xE2\x82z", fffd + "z", true},
      {"encoded surrogate", "\xED\xA0\x80", fffd + fffd + fffd, true},
      {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd, true},
      {"truncated four bytes", "\xF0\x9F\x98", fffd, true},
      {"escape after bad byte", "\xFF\\n", fffd + "\n", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.replaced) {
      EXPECT_EQ(DecodeJsonString(c.body, IllFormed::Replace), *c.replaced);
    } else {
      EXPECT_EQ(KindOf([&] { DecodeJsonString(c.body, IllFormed::Replace); }), FailureKind::Text);
    }
    if (c.rejected) {
      EXPECT_EQ(KindOf([&] { DecodeJsonString(c.body, IllFormed::Reject); }), FailureKind::Text);
    } else {
      // An accepted body decodes alike in both modes, so a row with `rejected` false must also
      // hold a value in `replaced`.
      EXPECT_EQ(DecodeJsonString(c.body, IllFormed::Reject), c.replaced);
    }
  }
}

}  // namespace
}  // namespace input
