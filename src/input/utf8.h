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

// What decoding does with bytes that are not well-formed UTF-8.
enum class IllFormed { Reject, Replace };

// Decodes the body of a JSON string (the bytes between its quotes, already
// validated by the parser) to UTF-8 text. Throws platform::Failure(Text) on an
// escaped surrogate without its partner, and on ill-formed UTF-8 when the
// policy is Reject; Replace writes U+FFFD for each maximal subpart.
std::string DecodeJsonString(std::string_view body, IllFormed policy);

}  // namespace input
