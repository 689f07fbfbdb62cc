// The reader's validating pass: checks a text against the JSON grammar and
// finds its root value and root members, by one of several equivalent paths.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "input/json_reader.h"

namespace input {

// How the pass finds the structure of a text. Every path accepts exactly
// the same texts and finds the same root and members; they differ in speed.
enum class ScanPath {
  Bytewise,  // one byte at a time; the only path that names an error
  Portable,  // 64-byte blocks in plain 64-bit integer arithmetic; tested, never chosen
  Sse2,      // 64-byte blocks with SSE2 vectors (every x86-64 processor)
  Avx2,      // 64-byte blocks with AVX2 vectors, where the processor has them
  Avx512,    // 64-byte blocks in one AVX-512 vector (with VBMI), where the processor has them
};

// The paths this build can run on this processor, Bytewise first.
std::vector<ScanPath> AvailableScanPaths();

// The path's name in lower case ("bytewise", "avx2"), for reports.
const char* ScanPathName(ScanPath path) noexcept;

// The fastest path this processor runs.
ScanPath FastestScanPath() noexcept;

// The path Document::Parse takes for a text of `size` bytes: the fastest,
// except that a text under 256 KiB takes the fastest path that needs no
// question to the processor first.
ScanPath ScanPathFor(std::size_t size) noexcept;

// Where a valid text's root value begins and, for a root object, the
// offsets of its members in input order, duplicates included.
struct Structure {
  std::size_t root = 0;
  std::vector<RootMember> members;
};

// Checks text[start..] as exactly one JSON value with optional whitespace
// around it, nesting at most kMaxDepth levels, with `path`, which must be
// one of AvailableScanPaths(). String contents are not checked for UTF-8.
// The platform::kPadding bytes after the text must be readable, as after a
// ByteBuffer's View(): the block paths load whole blocks there, and what
// those bytes hold never changes the answer. Returns the structure, or
// nullopt when the text is not valid; throws only std::bad_alloc.
std::optional<Structure> ScanStructure(ScanPath path, std::string_view text, std::size_t start);

// The Bytewise path with a reason: returns the structure, or throws
// platform::Failure(Syntax) naming the first error and its byte offset.
Structure ScanBytewise(std::string_view text, std::size_t start);

// Returns the first quotation mark, backslash or control character in
// [p, end), or `end`.
const char* SkipPlainText(const char* p, const char* end) noexcept;

}  // namespace input
