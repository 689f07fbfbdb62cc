// The input lookup rule: how members of a parsed document are found and read.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "input/json_reader.h"
#include "input/utf8.h"

namespace input {

// The value of the last root member named `name`, compared by its decoded
// text. nullopt when the root is not an object or has no such member. A name
// that cannot be decoded matches nothing.
std::optional<ValueRef> FindMember(const Document& document, std::string_view name);

// The text of root member `name` when its value counts: the root is an
// object, the last member of that name exists and its value is a string.
// Throws platform::Failure(Text) when that string cannot be decoded.
[[nodiscard]] std::optional<std::string> LookupText(const Document& document,
                                                    std::string_view name);
// The same, with ill-formed text handled by `policy`: Reject throws as
// above, the others replace it with U+FFFD and never throw.
[[nodiscard]] std::optional<std::string> LookupText(const Document& document, std::string_view name,
                                                    IllFormed policy);

// The decoded text of a string value. Throws platform::Failure(Text) on
// ill-formed UTF-8 or an escaped surrogate without its partner.
std::string ReadText(const Document& document, ValueRef value);

// The decoded text of a root member's name; throws like ReadText.
std::string ReadName(const Document& document, const RootMember& member);

}  // namespace input
