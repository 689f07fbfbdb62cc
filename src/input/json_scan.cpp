#include "input/json_scan.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "input/scan_paths.h"
#include "platform/failure.h"

namespace input {

namespace {

std::optional<Structure> ScanBytewiseOrNothing(std::string_view text, std::size_t start) {
  try {
    return ScanBytewise(text, start);
  } catch (const platform::Failure&) {
    return std::nullopt;
  }
}

// One way to scan a text, as every dispatch function below sees it.
struct PathRow {
  ScanPath path;
  const char* name;
  std::optional<Structure> (*scan)(std::string_view text, std::size_t start);
  // Whether this processor runs the path; null when every processor that
  // runs this build does, so that nothing needs to be asked.
  bool (*runs)() noexcept;
  // Whether documents may be scanned this way. The portable block path is
  // tested everywhere but never chosen: without vector registers its masks
  // cost more than the bytewise path's eight-byte string scan saves.
  bool chosen;
};

// Slowest first: the dispatch prefers the last row that it may take. A new
// instruction set brings its block type and entry point in a file of its
// own, its name in ScanPath, and one row here.
constexpr PathRow kPaths[] = {
    {ScanPath::Bytewise, "bytewise", &ScanBytewiseOrNothing, nullptr, true},
    {ScanPath::Portable, "portable", &ScanPortable, nullptr, false},
#if defined(LANTERNFLY_X86_64)
    {ScanPath::Sse2, "sse2", &ScanSse2, nullptr, true},
    {ScanPath::Avx2, "avx2", &ScanAvx2, &HasAvx2, true},
    {ScanPath::Avx512, "avx512", &ScanAvx512, &HasAvx512, true},
#endif
};

bool Runs(const PathRow& row) noexcept { return row.runs == nullptr || row.runs(); }

// The row of `path`, or the portable row for a path this build lacks.
const PathRow& RowOf(ScanPath path) noexcept {
  for (const PathRow& row : kPaths) {
    if (row.path == path) return row;
  }
  return kPaths[1];
}

}  // namespace

std::vector<ScanPath> AvailableScanPaths() {
  std::vector<ScanPath> paths;
  for (const PathRow& row : kPaths) {
    if (Runs(row)) paths.push_back(row.path);
  }
  return paths;
}

const char* ScanPathName(ScanPath path) noexcept {
  for (const PathRow& row : kPaths) {
    if (row.path == path) return row.name;
  }
  return "?";
}

ScanPath FastestScanPath() noexcept {
  ScanPath fastest = ScanPath::Bytewise;
  for (const PathRow& row : kPaths) {
    if (row.chosen && Runs(row)) fastest = row.path;
  }
  return fastest;
}

ScanPath ScanPathFor(std::size_t size) noexcept {
  // Asking the processor what it has costs tens of microseconds in a
  // virtual machine, more than the faster path saves on a small text.
  constexpr std::size_t kAskAbove = std::size_t{256} << 10;
  if (size >= kAskAbove) return FastestScanPath();
  ScanPath baseline = ScanPath::Bytewise;
  for (const PathRow& row : kPaths) {
    if (row.chosen && row.runs == nullptr) baseline = row.path;
  }
  return baseline;
}

std::optional<Structure> ScanStructure(ScanPath path, std::string_view text, std::size_t start) {
  return RowOf(path).scan(text, start);
}

}  // namespace input
