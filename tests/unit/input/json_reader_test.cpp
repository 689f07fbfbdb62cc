#include "input/json_reader.h"

#include <gtest/gtest.h>

#include "input/lookup.h"
#include "input/utf8.h"
#include "platform/failure.h"
#include "support/helpers.h"

namespace input {
namespace {

using testing_support::Parse;

bool Accepts(std::string_view text, ParseOptions options = {}) {
  try {
    Document::Parse(platform::ByteBuffer(std::string(text)), options);
    return true;
  } catch (const platform::Failure& failure) {
    EXPECT_EQ(failure.Kind(), platform::FailureKind::Syntax);
    return false;
  }
}

std::string Nested(int levels) {
  return std::string(static_cast<std::size_t>(levels), '[') +
         std::string(static_cast<std::size_t>(levels), ']');
}

struct ParseCase {
  const char* name;
  std::string text;
  bool accepted;
};

TEST(DocumentParseTest, AcceptsStrictJsonOnly) {
  const ParseCase kCases[] = {
      {"object", R"({"a":1})", true},
      {"spaces around", " \t\r\n{ \"a\" : [ 1 , 2 ] } \n", true},
      {"scalar root", "\"x\"", true},
      {"number root", "-0.5e+7", true},
      {"literals", "[true,false,null]", true},
      {"duplicate names", R"({"a":1,"a":2})", true},
      {"byte order mark", "\xEF\xBB\xBF{}", true},
      {"ill-formed UTF-8 in a string", "[\"\xFF\xC0\"]", true},
      {"lone surrogate escape", R"(["\uD800"])", true},
      {"64 levels", Nested(64), true},
      {"empty", "", false},
      {"whitespace only", "  \r\n", false},
      {"byte order mark only", "\xEF\xBB\xBF", false},
      {"two values", "{} {}", false},
      {"comment", "{} // note", false},
      {"block comment", "/* c */ {}", false},
      {"trailing comma in array", "[1,]", false},
      {"trailing comma in object", R"({"a":1,})", false},
      {"65 levels", Nested(65), false},
      {"unclosed object", R"({"a":1)", false},
      {"unclosed string", R"(["abc)", false},
      {"raw control character", "[\"a\tb\"]", false},
      {"unknown escape", R"(["\x"])", false},
      {"short unicode escape", R"(["\u12"])", false},
      {"leading zero", "[01]", false},
      {"bare dot", "[1.]", false},
      {"plus sign", "[+1]", false},
      {"single quotes", "['a']", false},
      {"name without quotes", "{a:1}", false},
      {"missing colon", R"({"a" 1})", false},
      {"capital literal", "[True]", false},
      {"NaN", "[NaN]", false},
      {"vertical tab as space", "\v{}", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Accepts(c.text), c.accepted);
  }
}

TEST(DocumentParseTest, ByteOrderMarkCanBeRefused) {
  EXPECT_FALSE(Accepts("\xEF\xBB\xBF{}", ParseOptions{.skipByteOrderMark = false}));
  EXPECT_TRUE(Accepts("{}", ParseOptions{.skipByteOrderMark = false}));
}

TEST(DocumentParseTest, KeepsRootMembersInOrderWithDuplicates) {
  const Document doc = Parse(R"( {"b":{"x":1},"a":[1,2],"b":"s","":null} )");
  ASSERT_EQ(doc.RootMembers().size(), 4u);
  std::vector<std::string> names;
  for (const auto& m : doc.RootMembers()) names.push_back(ReadName(doc, m));
  EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "b", ""}));
  EXPECT_EQ(doc.KindOf(ValueRef{doc.RootMembers()[0].value}), Kind::Object);
  EXPECT_EQ(doc.KindOf(ValueRef{doc.RootMembers()[1].value}), Kind::Array);
  EXPECT_EQ(doc.KindOf(ValueRef{doc.RootMembers()[3].value}), Kind::Null);
  EXPECT_TRUE(Parse("[1,2]").RootMembers().empty());
}

TEST(DocumentParseTest, LongStringsWithStopsAtEveryOffset) {
  // The string scanner looks at eight bytes at a time; put the closing
  // quote, an escape and a control character at every position of a word.
  for (std::size_t length = 0; length < 24; ++length) {
    SCOPED_TRACE(length);
    const std::string body(length, 'x');
    EXPECT_TRUE(Accepts("[\"" + body + "\"]"));
    EXPECT_TRUE(Accepts("[\"" + body + "\\\"" + body + "\"]"));
    EXPECT_FALSE(Accepts("[\"" + body + "\x01" + "\"]"));
    EXPECT_FALSE(Accepts("[\"" + body));
    const Document doc = Parse("{\"k\":\"" + body + "\\\\\"}");
    EXPECT_EQ(ReadText(doc, ValueRef{doc.RootMembers()[0].value}), body + "\\");
  }
}

struct DecodeCase {
  const char* name;
  std::string body;
  std::string replaced;  // with IllFormed::Replace; "!" means it throws
  bool rejected;         // whether IllFormed::Reject throws
};

TEST(DecodeJsonStringTest, Cases) {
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
      {"lone high surrogate", R"(\uD800)", "!", true},
      {"high then plain", R"(\uD800x)", "!", true},
      {"high then non-low escape", R"(\uD800\u0041)", "!", true},
      {"lone low surrogate", R"(\uDC00)", "!", true},
      {"inverted pair", R"(\uDE00\uD83D)", "!", true},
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
    if (c.replaced == "!") {
      EXPECT_THROW(DecodeJsonString(c.body, IllFormed::Replace), platform::Failure);
    } else {
      EXPECT_EQ(DecodeJsonString(c.body, IllFormed::Replace), c.replaced);
    }
    if (c.rejected) {
      try {
        DecodeJsonString(c.body, IllFormed::Reject);
        ADD_FAILURE() << "expected a failure";
      } catch (const platform::Failure& failure) {
        EXPECT_EQ(failure.Kind(), platform::FailureKind::Text);
      }
    } else {
      EXPECT_EQ(DecodeJsonString(c.body, IllFormed::Reject), c.replaced);
    }
  }
}

TEST(Utf16LengthTest, CountsCodeUnits) {
  EXPECT_EQ(Utf16Length(""), 0u);
  EXPECT_EQ(Utf16Length("abc"), 3u);
  EXPECT_EQ(Utf16Length("\xC3\xA9\xE2\x80\xA6"), 2u);
  EXPECT_EQ(Utf16Length("\xF0\x9F\x98\x80"), 2u);
}

struct LookupCase {
  const char* name;
  std::string json;
  std::optional<std::string> expected;
};

TEST(LookupTextTest, Cases) {
  const LookupCase kCases[] = {
      {"string", R"({"session_id":"abc"})", "abc"},
      {"last duplicate wins", R"({"session_id":"1","session_id":"2"})", "2"},
      {"last duplicate not a string", R"({"session_id":"1","session_id":2})", std::nullopt},
      {"number is absent", R"({"session_id":1})", std::nullopt},
      {"null is absent", R"({"session_id":null})", std::nullopt},
      {"object is absent", R"({"session_id":{"session_id":"x"}})", std::nullopt},
      {"empty is present", R"({"session_id":""})", ""},
      {"blanks are present", R"({"session_id":"  "})", "  "},
      {"escaped name matches", R"({"sess\u0069on_id":"e"})", "e"},
      {"name differing in case", R"({"Session_id":"x"})", std::nullopt},
      {"name with a blank", R"({"session_id ":"x"})", std::nullopt},
      {"nested only", R"({"a":{"session_id":"x"}})", std::nullopt},
      {"array root", R"([{"session_id":"x"}])", std::nullopt},
      {"string root", R"("session_id")", std::nullopt},
      {"escapes resolved", R"({"session_id":"a\/b\u00e9"})", "a/b\xC3\xA9"},
      {"undecodable name matches nothing", R"({"session_id":"x","\uD800":"y"})", "x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LookupText(Parse(c.json), "session_id"), c.expected);
  }
}

TEST(LookupTextTest, UndecodableValueFailsOnlyWhenRead) {
  const Document doc = Parse("{\"session_id\":\"\xFF\",\"other\":\"\\uDC00\"}");
  EXPECT_THROW(LookupText(doc, "session_id"), platform::Failure);
  EXPECT_THROW(LookupText(doc, "other"), platform::Failure);
  EXPECT_EQ(LookupText(doc, "missing"), std::nullopt);
}

TEST(TokenWalkerTest, WalksOneValueAndStops) {
  const Document doc = Parse(R"({"v":{"a":[1,"s"],"b":{}},"after":true})");
  TokenWalker walker(doc, ValueRef{doc.RootMembers()[0].value});
  std::vector<Token> tokens;
  std::vector<std::string> spans;
  while (walker.Next()) {
    tokens.push_back(walker.Current());
    if (walker.Current() == Token::Name || walker.Current() == Token::String ||
        walker.Current() == Token::Number) {
      spans.emplace_back(walker.Span());
    }
  }
  EXPECT_EQ(tokens, (std::vector<Token>{Token::BeginObject, Token::Name, Token::BeginArray,
                                        Token::Number, Token::String, Token::EndArray, Token::Name,
                                        Token::BeginObject, Token::EndObject, Token::EndObject}));
  EXPECT_EQ(spans, (std::vector<std::string>{"a", "1", "s", "b"}));
}

}  // namespace
}  // namespace input
