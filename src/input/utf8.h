// UTF-8 decoding by maximal subparts, and the decoding of JSON string bodies.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace input {

// One step of UTF-8 decoding at bytes[pos]. When `valid`, `codePoint` is
// the scalar value and `length` its byte count. Otherwise `length` is the
// length of the maximal ill-formed subpart there (at least 1), which the
// Unicode substitution rule replaces by one U+FFFD.
struct Utf8Step {
  char32_t codePoint;
  std::size_t length;
  bool valid;
};
Utf8Step DecodeUtf8(std::string_view bytes, std::size_t pos) noexcept;

void AppendUtf8(std::string& out, char32_t codePoint);

// What decoding does with what cannot be text: Reject fails on ill-formed
// UTF-8 and on an escaped surrogate without its partner; Replace writes
// U+FFFD for each maximal ill-formed subpart but still fails on a lone
// surrogate; ReplaceAll writes U+FFFD for both and never fails.
enum class IllFormed { Reject, Replace, ReplaceAll };

// Decodes the body of a JSON string (the bytes between its quotes, already
// validated by the parser) to UTF-8 text. Throws platform::Failure(Text) as
// the policy says.
std::string DecodeJsonString(std::string_view body, IllFormed policy);

}  // namespace input
