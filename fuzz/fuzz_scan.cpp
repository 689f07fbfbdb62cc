// Fuzzes the validating paths against each other: every path this
// processor has must give the bytewise path's answer (valid or not, the
// root offset and the root members), from the first byte and from the
// fourth as after a byte order mark. Each input is tried twice: as it is,
// and as the recipe for a text dense with tokens (numbers in every form,
// separators, brackets, literals and short strings), which few raw inputs
// reach. Bytes past a text's end are junk, which no path may heed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/json_scan.h"
#include "platform/byte_buffer.h"

namespace {

bool Same(const std::optional<input::Structure>& a, const std::optional<input::Structure>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  if (a->root != b->root || a->members.size() != b->members.size()) return false;
  for (std::size_t i = 0; i < a->members.size(); ++i) {
    if (a->members[i].name != b->members[i].name || a->members[i].value != b->members[i].value) {
      return false;
    }
  }
  return true;
}

void ExpectSameAnswers(std::string text) {
  static const std::vector<input::ScanPath> paths = input::AvailableScanPaths();
  const std::size_t size = text.size();
  text.append(platform::kPadding, size % 2 == 0 ? '7' : '"');
  const std::string_view view(text.data(), size);
  for (const std::size_t start : {std::size_t{0}, std::size_t{3}}) {
    if (start > size) continue;
    const auto expected = input::ScanStructure(input::ScanPath::Bytewise, view, start);
    for (const input::ScanPath path : paths) {
      if (!Same(input::ScanStructure(path, view, start), expected)) std::abort();
    }
  }
}

// The pieces that a token-dense text is made of; each input byte picks one.
constexpr std::string_view kPieces[] = {
    "{",  "}",   "[",  "]",  ",",    ":",      "\"k\"",   "\"\"", " ",  "0",       "-",
    "1",  "23",  ".",  "5",  "e",    "E",      "+",       "00",   "-0", "9e9",     "true",
    "fa", "lse", "nu", "ll", "\"\\", "\\\"\"", "\"\\u00", "x",    "\t", "{\"a\":",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ExpectSameAnswers(std::string(reinterpret_cast<const char*>(data), size));
  std::string dense;
  for (std::size_t i = 0; i < size; ++i) {
    dense += kPieces[data[i] % (sizeof kPieces / sizeof kPieces[0])];
  }
  ExpectSameAnswers(std::move(dense));
  return 0;
}
