#include "hook/map_event.h"

#include <array>
#include <span>

#include "input/lookup.h"
#include "input/utf8.h"

namespace hook {

namespace {

// The members that the table reads.
enum class Member { None, ToolName, Source, NotificationType, Message };
constexpr std::size_t kMemberCount = 5;

constexpr std::string_view MemberName(Member member) {
  switch (member) {
    case Member::ToolName:
      return "tool_name";
    case Member::Source:
      return "source";
    case Member::NotificationType:
      return "notification_type";
    case Member::Message:
      return "message";
    case Member::None:
      break;
  }
  return {};
}

enum class Test {
  Always,    // no condition
  Absent,    // the member is absent
  Is,        // the member equals `text` exactly
  NonEmpty,  // the member is present and not empty
  Contains,  // the member contains `text`, ignoring letter case
};

struct Condition {
  Test test;
  Member member;
  std::string_view text;
};

enum class DetailForm {
  Absent,      // no detail
  Fixed,       // the text `text`
  MemberText,  // the member's text, absent when the member is
  Prefixed,    // `text` followed by the member's text, or `text` alone
};

struct Detail {
  DetailForm form;
  Member member;
  std::string_view text;
};

// An empty state means no update.
struct Row {
  std::string_view event;
  Condition condition;
  std::string_view state;
  Detail detail;
};

constexpr Condition kAlways{Test::Always, Member::None, {}};
constexpr Condition Absent(Member m) { return {Test::Absent, m, {}}; }
constexpr Condition Is(Member m, std::string_view t) { return {Test::Is, m, t}; }
constexpr Condition NonEmpty(Member m) { return {Test::NonEmpty, m, {}}; }
constexpr Condition Contains(Member m, std::string_view t) { return {Test::Contains, m, t}; }
constexpr Detail kNoDetail{DetailForm::Absent, Member::None, {}};
constexpr Detail Fixed(std::string_view t) { return {DetailForm::Fixed, Member::None, t}; }
constexpr Detail TextOf(Member m) { return {DetailForm::MemberText, m, {}}; }
constexpr Detail Prefixed(std::string_view t, Member m) { return {DetailForm::Prefixed, m, t}; }
constexpr std::string_view kNoUpdate{};

constexpr Member kTool = Member::ToolName;
constexpr Member kSource = Member::Source;
constexpr Member kType = Member::NotificationType;
constexpr Member kMessage = Member::Message;

// Within one event the rows are tried from the top; the first whose
// condition holds decides. An event without rows gives no update.
constexpr Row kTable[] = {
    {"Stop", kAlways, "done", Fixed("Finished")},
    {"UserPromptSubmit", kAlways, "working", Fixed("Prompt submitted")},
    {"SessionStart", Is(kSource, "compact"), kNoUpdate, kNoDetail},
    {"SessionStart", kAlways, "done", Fixed("Session started")},
    {"PreToolUse", Absent(kTool), "working", kNoDetail},
    {"PreToolUse", Is(kTool, "AskUserQuestion"), "attention", Fixed("Question for you")},
    {"PreToolUse", Is(kTool, "ExitPlanMode"), "attention", Fixed("Plan awaiting approval")},
    {"PreToolUse", kAlways, "working", TextOf(kTool)},
    {"PostToolUse", kAlways, "working", TextOf(kTool)},
    {"PostToolUseFailure", kAlways, "working", TextOf(kTool)},
    {"PermissionRequest", kAlways, "attention", Prefixed("Permission: ", kTool)},
    {"Notification", Is(kType, "permission_prompt"), "attention", TextOf(kMessage)},
    {"Notification", Is(kType, "elicitation_dialog"), "attention", TextOf(kMessage)},
    {"Notification", Is(kType, "idle_prompt"), "done", TextOf(kMessage)},
    {"Notification", NonEmpty(kType), kNoUpdate, kNoDetail},
    {"Notification", Absent(kMessage), kNoUpdate, kNoDetail},
    {"Notification", Contains(kMessage, "permission"), "attention", TextOf(kMessage)},
    {"Notification", Contains(kMessage, "waiting for your input"), "done", TextOf(kMessage)},
    {"Notification", kAlways, kNoUpdate, kNoDetail},
};

using Values = std::array<std::optional<std::string>, kMemberCount>;

bool Holds(const Condition& condition, const Values& values) {
  const auto& value = values[static_cast<std::size_t>(condition.member)];
  switch (condition.test) {
    case Test::Always:
      return true;
    case Test::Absent:
      return !value;
    case Test::Is:
      return value && *value == condition.text;
    case Test::NonEmpty:
      return value && !value->empty();
    case Test::Contains:
      return value && ContainsIgnoringCase(*value, condition.text);
  }
  return false;
}

std::optional<std::string> DetailOf(const Detail& detail, const Values& values) {
  const auto& value = values[static_cast<std::size_t>(detail.member)];
  switch (detail.form) {
    case DetailForm::Absent:
      return std::nullopt;
    case DetailForm::Fixed:
      return std::string(detail.text);
    case DetailForm::MemberText:
      return value;
    case DetailForm::Prefixed:
      return std::string(detail.text) + value.value_or("");
  }
  return std::nullopt;
}

// The ASCII letter that a UTF-16 code unit upper-cases to by the invariant
// simple mapping, or 0 when its upper-case form is not ASCII. Besides a-z,
// only U+0131 (dotless i) and U+017F (long s) map into ASCII.
char UpperAscii(char32_t unit) {
  if (unit >= 'a' && unit <= 'z') return static_cast<char>(unit - 'a' + 'A');
  if (unit < 0x80) return static_cast<char>(unit);
  if (unit == 0x0131) return 'I';
  if (unit == 0x017F) return 'S';
  return 0;
}

}  // namespace

bool ContainsIgnoringCase(std::string_view text, std::string_view phrase) {
  // Fold the text to one byte per code point: its ASCII upper-case form,
  // or 0x80 for anything that cannot equal an ASCII phrase character.
  std::string folded;
  folded.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const input::Utf8Step step = input::DecodeUtf8(text, i);
    const char upper = step.valid ? UpperAscii(step.codePoint) : 0;
    folded += upper != 0 ? upper : '\x80';
    i += step.length;
  }
  std::string pattern;
  for (const char c : phrase) pattern += UpperAscii(static_cast<unsigned char>(c));
  return folded.find(pattern) != std::string::npos;
}

StateUpdate MapEvent(std::string_view eventName, const input::Document& event) {
  std::size_t first = 0;
  while (first < std::size(kTable) && kTable[first].event != eventName) {
    ++first;
  }
  std::size_t last = first;
  while (last < std::size(kTable) && kTable[last].event == eventName) ++last;
  const std::span<const Row> rows(kTable + first, kTable + last);

  // Read every member that the event's rows name, once each, before any
  // test, so that an undecodable member fails the event whatever decides.
  Values values;
  std::array<bool, kMemberCount> read{};
  for (const Row& row : rows) {
    for (const Member member : {row.condition.member, row.detail.member}) {
      const auto index = static_cast<std::size_t>(member);
      if (member == Member::None || read[index]) continue;
      read[index] = true;
      values[index] = input::LookupText(event, MemberName(member));
    }
  }

  for (const Row& row : rows) {
    if (!Holds(row.condition, values)) continue;
    if (row.state.empty()) return {};
    return {std::string(row.state), DetailOf(row.detail, values)};
  }
  return {};
}

}  // namespace hook
