// Fuzzes the writer's copy of a parsed value. Invariants: the output has
// only printable ASCII, CR and LF; it parses again; and walking both
// documents gives the same tokens, the same number texts and the same
// decoded strings, where ill-formed UTF-8 in the input reads as U+FFFD.
// The copy fails only on an escaped surrogate without its partner.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/json_reader.h"
#include "input/utf8.h"
#include "platform/failure.h"
#include "store/json_writer.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

struct Item {
  input::Token token;
  std::string text;
  bool operator==(const Item&) const = default;
};

std::vector<Item> Walk(const input::Document& doc, input::ValueRef value) {
  std::vector<Item> items;
  input::TokenWalker walker(doc, value);
  while (walker.Next()) {
    Item item{walker.Current(), {}};
    if (item.token == input::Token::Number) item.text = std::string(walker.Span());
    if (item.token == input::Token::Name || item.token == input::Token::String) {
      item.text = input::DecodeJsonString(walker.Span(), input::IllFormed::Replace);
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::optional<input::Document> doc;
  try {
    doc.emplace(input::Document::Parse(platform::ByteBuffer(bytes)));
  } catch (const platform::Failure&) {
    return 0;
  }
  std::string out;
  try {
    store::JsonWriter writer;
    writer.MemberCopy("v", *doc, doc->Root());
    out = writer.Finish();
  } catch (const platform::Failure& failure) {
    Require(failure.Kind() == platform::FailureKind::Text);
    return 0;
  }
  for (const char c : out) Require((c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n');
  const input::Document again = input::Document::Parse(platform::ByteBuffer(out));
  Require(again.RootMembers().size() == 1);
  const std::vector<Item> original = Walk(*doc, doc->Root());
  const std::vector<Item> copied = Walk(again, input::ValueRef{again.RootMembers()[0].value});
  Require(original == copied);
  return 0;
}
