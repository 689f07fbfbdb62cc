#include "input/lookup.h"

#include "input/utf8.h"
#include "platform/failure.h"

namespace input {

namespace {

// Compares a member name, escapes resolved, with `name`. Names without a
// backslash are compared as they stand, which is the common case.
bool NameEquals(std::string_view body, std::string_view name) {
  if (body.find('\\') == std::string_view::npos) return body == name;
  try {
    return DecodeJsonString(body, IllFormed::Replace) == name;
  } catch (const platform::Failure&) {
    return false;  // an escaped lone surrogate equals no name we look up
  }
}

}  // namespace

std::optional<ValueRef> FindMember(const Document& document, std::string_view name) {
  const auto& members = document.RootMembers();
  // The last occurrence of a name counts, so search from the end.
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (NameEquals(document.StringBody(it->name), name)) {
      return ValueRef{it->value};
    }
  }
  return std::nullopt;
}

std::optional<std::string> LookupText(const Document& document, std::string_view name) {
  return LookupText(document, name, IllFormed::Reject);
}

std::optional<std::string> LookupText(const Document& document, std::string_view name,
                                      IllFormed policy) {
  const auto value = FindMember(document, name);
  if (!value || document.KindOf(*value) != Kind::String) return std::nullopt;
  return DecodeJsonString(document.StringBody(value->offset), policy);
}

std::string ReadText(const Document& document, ValueRef value) {
  return DecodeJsonString(document.StringBody(value.offset), IllFormed::Reject);
}

std::string ReadName(const Document& document, const RootMember& member) {
  return DecodeJsonString(document.StringBody(member.name), IllFormed::Reject);
}

}  // namespace input
