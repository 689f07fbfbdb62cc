/*
 * Checks the writer that produces the store's JSON: indented by two spaces, with CRLF line ends,
 * and in printable ASCII. Single members and arrays are built by calls in document order and
 * Finish returns the text. MemberCopy instead carries over a whole value from a parsed document,
 * keeping its numbers and duplicate names as they were.
 */
#include "store/json_writer.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "support/documents.h"

namespace store {
namespace {

using testing_support::Crlf;
using testing_support::Parse;

std::string Escaped(std::string_view text) {
  std::string out;
  AppendEscaped(out, text);
  return out;
}

// Characters above U+FFFF become a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose upper ten
// bits 0x3D give D83D and whose lower ten bits 0x200 give DE00. Ill-formed bytes are replaced
// instead of failing. A cut-off sequence such as E2 82 gives one replacement, while ED A0 80, an
// encoded surrogate, gives one for each byte.
TEST(EscapeTest, Table) {
  const struct {
    std::string text;
    std::string written;
  } kCases[] = {
      {"plain / and : stay", "plain / and : stay"},
      {"\"", "\\u0022"},
      {"&'+<>`", "\\u0026\\u0027\\u002B\\u003C\\u003E\\u0060"},
      {"C:\\Users\\me", "C:\\\\Users\\\\me"},
      {"\b\t\n\f\r", "\\b\\t\\n\\f\\r"},
      {std::string("\0\x1B\x7F\x01\x1F", 5), "\\u0000\\u001B\\u007F\\u0001\\u001F"},
      {"\xC3\xA9", "\\u00E9"},
      {"\xE2\x80\xA6", "\\u2026"},
      {"\xEF\xBF\xBF", "\\uFFFF"},
      {"\xF0\x9F\x98\x80", "\\uD83D\\uDE00"},
      {"\xF4\x8F\xBF\xBF", "\\uDBFF\\uDFFF"},
      {"a\xFFz", "a\\uFFFDz"},
      {"\xE2\x82", "\\uFFFD"},
      {"\xED\xA0\x80", "\\uFFFD\\uFFFD\\uFFFD"},
      {"\xC0\xAF", "\\uFFFD\\uFFFD"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Escaped(c.text), c.written);
  }
}

TEST(EscapeTest, OutputIsPrintableAsciiForEveryByte) {
  std::string all;
  // Counts in an int because a char could not reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (const char c : Escaped(all)) {
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << static_cast<int>(c);
  }
}

// A missing text is written as null and an empty one as two quotes, so a reader can tell them
// apart. No line break follows the last brace.
TEST(JsonWriterTest, LayoutOfFlatDocument) {
  JsonWriter writer;
  writer.MemberText("a", "x");
  writer.MemberText("b", std::nullopt);
  writer.MemberText("c", "");
  EXPECT_EQ(writer.Finish(), "{\r\n  \"a\": \"x\",\r\n  \"b\": null,\r\n  \"c\": \"\"\r\n}");
}

TEST(JsonWriterTest, EmptyDocumentAndArrays) {
  EXPECT_EQ(JsonWriter().Finish(), "{}");
  JsonWriter writer;
  writer.BeginArrayMember("none");
  writer.EndArray();
  writer.BeginArrayMember("two");
  writer.ElementText("a");
  writer.ElementText("b<");
  writer.EndArray();
  EXPECT_EQ(writer.Finish(), Crlf(R"({
  "none": [],
  "two": [
    "a",
    "b\u003C"
  ]
})"));
}

// Numbers are copied as text: a double would turn 1.50 into 1.5, lose the sign of -0 in an
// integer, and could not hold all thirty digits of the long one. Strings are decoded and escaped
// anew, so the escaped and the raw é come out alike.
TEST(JsonWriterTest, CopyKeepsStructureNumbersAndDuplicates) {
  const input::Document doc = Parse(
      "{\"v\": {\"n\":[1.50,1E3,-0,123456789012345678901234567890,1e-7],"
      " \"a\":true,\"a\":false,\"z\":null,\"e\":{},\"l\":[],"
      " \"s\":\"\\u00e9\\/\xC3\xA9\xFF\",\"deep\":[[{\"k\":[]}]]}}");
  JsonWriter writer;
  writer.MemberCopy("copy", doc, input::ValueRef{doc.RootMembers()[0].value});
  EXPECT_EQ(writer.Finish(), Crlf(R"({
  "copy": {
    "n": [
      1.50,
      1E3,
      -0,
      123456789012345678901234567890,
      1e-7
    ],
    "a": true,
    "a": false,
    "z": null,
    "e": {},
    "l": [],
    "s": "\u00E9/\u00E9\uFFFD",
    "deep": [
      [
        {
          "k": []
        }
      ]
    ]
  }
})"));
}

TEST(JsonWriterTest, CopyOfScalarsAndEscapedNames) {
  const input::Document doc = Parse(R"({"a":"x\"y","b":42,"c":[{"n\u0041me":"\t"}]})");
  JsonWriter writer;
  // The same name is used for each member on purpose: the writer does not reject or merge
  // duplicates.
  for (const auto& m : doc.RootMembers()) {
    writer.MemberCopy("m", doc, input::ValueRef{m.value});
  }
  EXPECT_EQ(writer.Finish(), Crlf(R"({
  "m": "x\u0022y",
  "m": 42,
  "m": [
    {
      "nAme": "\t"
    }
  ]
})"));
}

// Unlike a raw ill-formed byte, which is replaced, an escape for half a surrogate pair makes the
// copy fail, in a name as well as in a value.
TEST(JsonWriterTest, CopyFailsOnLoneSurrogateInValueOrName) {
  for (const char* json : {R"({"v":{"a":"\uD800"}})", R"({"v":{"\uDC00":1}})"}) {
    SCOPED_TRACE(json);
    const input::Document doc = Parse(json);
    JsonWriter writer;
    try {
      writer.MemberCopy("v", doc, input::ValueRef{doc.RootMembers()[0].value});
      // Reached just when the copy did not throw. It marks the test as failed and lets the loop go
      // on to the other input.
      ADD_FAILURE() << "expected a failure";
    } catch (const platform::Failure& failure) {
      EXPECT_EQ(failure.Kind(), platform::FailureKind::Text);
    }
  }
}

}  // namespace
}  // namespace store
