/*
 * Checks LookupText, which finds a root member by name and returns its decoded text, or nothing
 * when it is absent or not a string. Broken text passes the parser and counts only when the lookup
 * reads it as a value.
 */
#include "input/lookup.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "support/documents.h"
#include "support/helpers.h"

namespace input {
namespace {

using platform::FailureKind;
using testing_support::KindOf;
using testing_support::Parse;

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

// One document holds two broken values, a raw byte and half a surrogate pair. Asking for a third
// name must pass both without failing.
TEST(LookupTextTest, UndecodableValueFailsOnlyWhenRead) {
  const Document doc = Parse("{\"session_id\":\"\xFF\",\"other\":\"\\uDC00\"}");
  EXPECT_EQ(KindOf([&] { (void)LookupText(doc, "session_id"); }), FailureKind::Text);
  EXPECT_EQ(KindOf([&] { (void)LookupText(doc, "other"); }), FailureKind::Text);
  EXPECT_EQ(LookupText(doc, "missing"), std::nullopt);
}

}  // namespace
}  // namespace input
