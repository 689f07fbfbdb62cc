// One walk over a parsed value's tokens for every copy of it: the walk
// knows the structure, the sink how each piece is written and escaped.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input/json_reader.h"

namespace input {

// What a copy is written to. Depths count the open containers around a
// piece: 0 for the value that is copied.
template <typename Sink>
concept TokenSink = requires(Sink& sink, std::string_view text, bool flag, std::size_t depth) {
  // Before each array element and each member of an object (before its
  // name), `flag` telling whether it is the container's first item.
  sink.Item(flag, depth);
  // An object (`flag`) or an array begins; `depth` is its own.
  sink.Open(flag, depth);
  // It ends; `depth` is its own again, and `itemsBefore` whether it held
  // any item.
  {sink.Close(flag, depth, flag)};
  // A member name or a string: the body between the quotes, escapes in
  // place.
  sink.Name(text);
  sink.String(text);
  // A number as written, or true, false or null.
  sink.Literal(text);
};

// Walks the value at `value` into the sink, token by token: members in
// order, duplicates kept, numbers as written.
template <TokenSink Sink>
void CopyValue(const Document& document, ValueRef value, Sink& sink) {
  TokenWalker walker(document, value);
  std::size_t depth = 0;
  std::uint64_t hasItems = 0;  // bit d: the container at depth d + 1 holds an item
  bool afterName = false;
  while (walker.Next()) {
    const Token token = walker.Current();
    if (token == Token::EndObject || token == Token::EndArray) {
      const std::uint64_t bit = std::uint64_t{1} << (depth - 1);
      sink.Close(token == Token::EndObject, depth, (hasItems & bit) != 0);
      hasItems &= ~bit;
      --depth;
      continue;
    }
    if (depth > 0 && !afterName) {
      const std::uint64_t bit = std::uint64_t{1} << (depth - 1);
      sink.Item((hasItems & bit) == 0, depth);
      hasItems |= bit;
    }
    afterName = false;
    switch (token) {
      case Token::BeginObject:
      case Token::BeginArray:
        ++depth;
        sink.Open(token == Token::BeginObject, depth);
        break;
      case Token::Name:
        sink.Name(walker.Span());
        afterName = true;
        break;
      case Token::String:
        sink.String(walker.Span());
        break;
      case Token::Number:
        sink.Literal(walker.Span());
        break;
      case Token::True:
        sink.Literal("true");
        break;
      case Token::False:
        sink.Literal("false");
        break;
      default:
        sink.Literal("null");
        break;
    }
  }
}

}  // namespace input
