/*
 * Checks which texts the JSON reader accepts, what a Document keeps of its root members, and how
 * TokenWalker goes through a single value. Parsing settles grammar and depth but does not decode
 * strings; ReadName and ReadText do that later, from the Document and a reference into it. Accepts
 * therefore answers only yes or no, while Parse gives a Document to look into.
 */
#include "input/json_reader.h"

#include <gtest/gtest.h>

#include "input/lookup.h"
#include "support/documents.h"

namespace input {
namespace {

using testing_support::Accepts;
using testing_support::Parse;

// Nested(3) gives [[[]]]. The count must not be negative, since the cast would turn it into a huge
// size.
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
      {"deepest nesting", Nested(kMaxDepth), true},
      {"empty", "", false},
      {"whitespace only", "  \r\n", false},
      {"byte order mark only", "\xEF\xBB\xBF", false},
      {"two values", "{} {}", false},
      {"comment", "{} // note", false},
      {"block comment", "/* c */ {}", false},
      {"trailing comma in array", "[1,]", false},
      {"trailing comma in object", R"({"a":1,})", false},
      {"one level too deep", Nested(kMaxDepth + 1), false},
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

// With the option off the mark is an ordinary wrong first character; text without a mark is
// unaffected.
TEST(DocumentParseTest, ByteOrderMarkCanBeRefused) {
  EXPECT_FALSE(Accepts("\xEF\xBB\xBF{}", ParseOptions{.skipByteOrderMark = false}));
  EXPECT_TRUE(Accepts("{}", ParseOptions{.skipByteOrderMark = false}));
}

// Both members named "b" stay, in order, so choosing between duplicates is left to the lookup. The
// "x" inside the first one is not a root member, which makes four, and an empty name is kept like
// any other.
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
    // Lengths 0 to 23 move the stop through each position of three successive words.
    SCOPED_TRACE(length);
    const std::string body(length, 'x');
    EXPECT_TRUE(Accepts("[\"" + body + "\"]"));
    EXPECT_TRUE(Accepts("[\"" + body + "\\\"" + body + "\"]"));
    EXPECT_FALSE(Accepts("[\"" + body + "\x01" + "\"]"));
    EXPECT_FALSE(Accepts("[\"" + body));
    // In the JSON the body is followed by two backslashes and the closing quote. The second
    // backslash belongs to the first, so it must not escape the quote; the decoded text ends in
    // one backslash.
    const Document doc = Parse("{\"k\":\"" + body + "\\\\\"}");
    EXPECT_EQ(ReadText(doc, ValueRef{doc.RootMembers()[0].value}), body + "\\");
  }
}

// The walker starts at the value of "v" and must end with the brace that closes it: the member
// "after" may not show up. Names and values come in one stream, in the order of the text.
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
  // Spans of names and strings leave out the quotes.
  EXPECT_EQ(spans, (std::vector<std::string>{"a", "1", "s", "b"}));
}

}  // namespace
}  // namespace input
