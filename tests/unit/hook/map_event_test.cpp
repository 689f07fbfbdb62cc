/*
 * Checks how MapEvent turns an event name and a parsed document into a StateUpdate with an
 * optional state and an optional detail. One table fixes the result for each event, a second fixes
 * which members an event reads, and the last test covers roots that are not objects. Parse accepts
 * strings with broken text, so such text fails only when MapEvent decodes the member that holds
 * it.
 */
#include "hook/map_event.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "support/documents.h"

namespace hook {
namespace {

using testing_support::Parse;

// Typed as nullopt_t, it converts to any optional, so it serves both the table rows and the
// StateUpdate values below.
constexpr std::nullopt_t kNone = std::nullopt;

// An absent detail is not an empty one: PreToolUse without a tool name expects kNone, with the
// name "" it expects "". Rows without a state have no detail either.
struct MapCase {
  const char* event;
  const char* json;
  std::optional<std::string> state;
  std::optional<std::string> detail;
};

TEST(MapEventTest, Table) {
  // For Notification a known type decides alone, and any other non-empty type ends the matter,
  // even if the message says "permission". Only when the type is absent, empty or not a string is
  // the message searched, anywhere in it and without regard to case. "permission" is looked for
  // before "waiting for your input", so a message with both gives attention. Blanks must match:
  // two of them before "input" give nothing.
  const MapCase kCases[] = {
      {"Stop", "{}", "done", "Finished"},
      {"Stop", R"({"tool_name":"x","message":"permission"})", "done", "Finished"},
      {"UserPromptSubmit", "{}", "working", "Prompt submitted"},
      {"stop", "{}", kNone, kNone},
      {" Stop", "{}", kNone, kNone},
      {"Stop ", "{}", kNone, kNone},
      {"SessionEnd", "{}", kNone, kNone},
      {"Unknown", "{}", kNone, kNone},

      {"SessionStart", R"({"source":"compact"})", kNone, kNone},
      {"SessionStart", R"({"source":"Compact"})", "done", "Session started"},
      {"SessionStart", R"({"source":""})", "done", "Session started"},
      {"SessionStart", "{}", "done", "Session started"},
      {"SessionStart", R"({"source":"compact","source":"resume"})", "done", "Session started"},

      {"PreToolUse", "{}", "working", kNone},
      {"PreToolUse", R"({"tool_name":null})", "working", kNone},
      {"PreToolUse", R"({"tool_name":3})", "working", kNone},
      {"PreToolUse", R"({"tool_name":""})", "working", ""},
      {"PreToolUse", R"({"tool_name":"Bash"})", "working", "Bash"},
      {"PreToolUse", R"({"tool_name":"AskUserQuestion"})", "attention", "Question for you"},
      {"PreToolUse", R"({"tool_name":"Ask\u0055ser\u0051uestion"})", "attention",
       "Question for you"},
      {"PreToolUse", R"({"tool_name":"askuserquestion"})", "working", "askuserquestion"},
      {"PreToolUse", R"({"tool_name":"ExitPlanMode"})", "attention", "Plan awaiting approval"},
      {"PreToolUse", R"({"tool_name":"AskUserQuestion","tool_name":"Edit"})", "working", "Edit"},
      {"PreToolUse", R"({"Tool_name":"AskUserQuestion"})", "working", kNone},
      {"PreToolUse", R"({"input":{"tool_name":"AskUserQuestion"}})", "working", kNone},
      {"PreToolUse", R"({"tool_name":" Bash "})", "working", " Bash "},

      {"PostToolUse", R"({"tool_name":"AskUserQuestion"})", "working", "AskUserQuestion"},
      {"PostToolUse", "{}", "working", kNone},
      {"PostToolUseFailure", R"({"tool_name":"ExitPlanMode"})", "working", "ExitPlanMode"},
      {"PostToolUseFailure", R"({"tool_name":""})", "working", ""},

      {"PermissionRequest", R"({"tool_name":"Bash"})", "attention", "Permission: Bash"},
      {"PermissionRequest", "{}", "attention", "Permission: "},
      {"PermissionRequest", R"({"tool_name":null})", "attention", "Permission: "},
      {"PermissionRequest", R"({"tool_name":""})", "attention", "Permission: "},

      {"Notification", R"({"notification_type":"permission_prompt","message":"m"})", "attention",
       "m"},
      {"Notification", R"({"notification_type":"permission_prompt","message":""})", "attention",
       ""},
      {"Notification", R"({"notification_type":"elicitation_dialog"})", "attention", kNone},
      {"Notification", R"({"notification_type":"idle_prompt"})", "done", kNone},
      {"Notification", R"({"notification_type":"idle_prompt","message":"bye"})", "done", "bye"},
      {"Notification", R"({"notification_type":"other","message":"permission"})", kNone, kNone},
      {"Notification", R"({"notification_type":"Idle_prompt","message":"permission"})", kNone,
       kNone},
      {"Notification", R"({"message":"Needs your PERMISSION to run"})", "attention",
       "Needs your PERMISSION to run"},
      {"Notification", R"({"notification_type":"","message":"PERMISSION"})", "attention",
       "PERMISSION"},
      {"Notification", R"({"notification_type":5,"message":"xpermissionx"})", "attention",
       "xpermissionx"},
      {"Notification", R"({"message":"Claude is Waiting For Your Input"})", "done",
       "Claude is Waiting For Your Input"},
      {"Notification", R"({"message":"waiting for your input; permission?"})", "attention",
       "waiting for your input; permission?"},
      {"Notification", R"({"message":"waiting for your  input"})", kNone, kNone},
      {"Notification", R"({"message":"hello"})", kNone, kNone},
      {"Notification", R"({"message":""})", kNone, kNone},
      {"Notification", "{}", kNone, kNone},
      // U+0131 and U+017F upper-case to I and S; U+0130 does not fold.
      {"Notification", R"({"message":"perm\u0131\u017F\u017Fion"})", "attention",
       "perm\xC4\xB1\xC5\xBF\xC5\xBFion"},
      {"Notification", R"({"message":"perm\u0130ssion"})", kNone, kNone},
      {"Notification", R"({"message":"permissi\u00f3n"})", kNone, kNone},
  };
  for (const auto& c : kCases) {
    // The event alone would not tell the rows apart, so the trace names the document too.
    SCOPED_TRACE(std::string(c.event) + " " + c.json);
    const StateUpdate update = MapEvent(c.event, Parse(c.json));
    EXPECT_EQ(update.state, c.state);
    EXPECT_EQ(update.detail, c.detail);
  }
}

// An event decodes all the members it uses before it decides. A Notification of type "x" would
// change nothing, yet it fails on a broken message; Stop ignores the same broken text because it
// reads no members.
TEST(MapEventTest, ReadsOnlyTheEventsMembersAndAllOfThemFirst) {
  const struct {
    const char* event;
    const char* json;
    bool fails;
  } kCases[] = {
      // Notification reads message even when the type alone decides.
      {"Notification", "{\"notification_type\":\"idle_prompt\",\"message\":\"\xFF\"}", true},
      {"Notification", R"({"notification_type":"x","message":"\uD800"})", true},
      {"PreToolUse", "{\"tool_name\":\"\xC3\"}", true},
      {"PermissionRequest", "{\"tool_name\":\"\xC3\"}", true},
      {"SessionStart", "{\"source\":\"\xC3\"}", true},
      // Members that an event does not read cannot fail it.
      {"Stop", "{\"tool_name\":\"\xC3\",\"message\":\"\xC3\"}", false},
      {"PreToolUse", "{\"message\":\"\xC3\"}", false},
      {"Unknown", "{\"tool_name\":\"\xC3\"}", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.json);
    if (c.fails) {
      // Only whether the call throws matters here, so its result is dropped on purpose.
      EXPECT_THROW(static_cast<void>(MapEvent(c.event, Parse(c.json))), platform::Failure);
    } else {
      EXPECT_NO_THROW(static_cast<void>(MapEvent(c.event, Parse(c.json))));
    }
  }
}

// A root without members acts like an object that lacks them: PreToolUse still gives "working"
// without a detail. The second root is itself the string "permission", which must not be taken for
// a message.
TEST(MapEventTest, NonObjectRootGivesTheAbsentRows) {
  EXPECT_EQ(MapEvent("PreToolUse", Parse("[1]")), (StateUpdate{"working", kNone}));
  EXPECT_EQ(MapEvent("Notification", Parse("\"permission\"")), StateUpdate{});
}

}  // namespace
}  // namespace hook
