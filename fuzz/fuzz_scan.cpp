// Fuzzes the validating paths against each other: every path this
// processor has must give the bytewise path's answer (valid or not, the
// root offset and the root members), from the first byte and from the
// fourth as after a byte order mark.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include "input/json_scan.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<input::ScanPath> paths = input::AvailableScanPaths();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (const std::size_t start : {std::size_t{0}, std::size_t{3}}) {
    if (start > size) continue;
    const auto expected = input::ScanStructure(input::ScanPath::Bytewise, text, start);
    for (const input::ScanPath path : paths) {
      if (!Same(input::ScanStructure(path, text, start), expected)) std::abort();
    }
  }
  return 0;
}
