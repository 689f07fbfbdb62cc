// The strict JSON reader: one validating pass that keeps the input's bytes,
// and navigation over them that decodes strings only when asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/byte_buffer.h"

namespace input {

enum class Kind { Object, Array, String, Number, True, False, Null };

// Arrays and objects nest at most this deep, the root counting as one.
inline constexpr int kMaxDepth = 64;

// A value of a parsed document: the offset of its first byte. Only valid
// while its document lives.
struct ValueRef {
  std::size_t offset;
};

// A member of the root object: offsets of its name's opening quote and of
// its value's first byte.
struct RootMember {
  std::size_t name;
  std::size_t value;
};

struct ParseOptions {
  // Skip a UTF-8 byte order mark at the very start; when false it is a
  // syntax failure.
  bool skipByteOrderMark = true;
};

// A parsed JSON text (RFC 8259). Keeps the input bytes and, for a root
// object, the offsets of its members in input order, duplicates included;
// nothing else is stored per value.
class Document {
 public:
  // Parses the bytes as exactly one JSON value with optional whitespace
  // around it. Throws platform::Failure(Syntax) on empty input, any syntax error
  // and a 65th nesting level. String contents are not checked for UTF-8.
  static Document Parse(platform::ByteBuffer bytes, ParseOptions options = {});

  std::string_view Text() const noexcept { return bytes_.View(); }
  ValueRef Root() const noexcept { return {root_}; }
  Kind KindOf(ValueRef value) const noexcept;
  // Empty unless the root is an object.
  const std::vector<RootMember>& RootMembers() const noexcept { return members_; }
  // The bytes between the quotes of the string whose opening quote is at
  // `offset`, escapes still in place.
  std::string_view StringBody(std::size_t offset) const noexcept;

 private:
  Document(platform::ByteBuffer bytes, std::size_t root, std::vector<RootMember> members)
      : bytes_(std::move(bytes)), root_(root), members_(std::move(members)) {}

  platform::ByteBuffer bytes_;
  std::size_t root_;
  std::vector<RootMember> members_;
};

// One token of a validated value, in document order.
enum class Token {
  BeginObject,
  EndObject,
  BeginArray,
  EndArray,
  Name,
  String,
  Number,
  True,
  False,
  Null,
};

// Walks the tokens of one value of a parsed document, from its first to its
// last. Relies on the text having been validated.
class TokenWalker {
 public:
  TokenWalker(const Document& document, ValueRef value) noexcept;
  // Moves to the next token; false once the whole value has been walked.
  bool Next() noexcept;
  Token Current() const noexcept { return token_; }
  // For Name and String the string body; for Number its exact text.
  std::string_view Span() const noexcept { return span_; }
  // Where the current token starts: its brace, bracket, opening quote or
  // first character. For a token that begins a value, that value's ref.
  ValueRef Start() const noexcept { return {start_}; }

 private:
  std::string_view text_;
  std::size_t pos_;
  std::size_t start_ = 0;
  int depth_ = 0;
  bool started_ = false;
  bool expectName_ = false;
  std::uint64_t objects_ = 0;  // bit d set: the level opened at depth d is an object
  Token token_ = Token::Null;
  std::string_view span_;
};

}  // namespace input
