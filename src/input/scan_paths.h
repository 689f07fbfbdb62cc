// The scan paths that json_scan.cpp's table lists, one file each: their
// entry points and the questions they ask the processor.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "input/json_scan.h"

#if defined(__x86_64__) || defined(_M_X64)
#define LANTERNFLY_X86_64 1
#endif

namespace input {

// Each checks text[start..] as ScanStructure does.
std::optional<Structure> ScanPortable(std::string_view text, std::size_t start);

#if defined(LANTERNFLY_X86_64)
std::optional<Structure> ScanSse2(std::string_view text, std::size_t start);
std::optional<Structure> ScanAvx2(std::string_view text, std::size_t start);
// True when the processor and the operating system run AVX2 code; asks the
// processor once.
bool HasAvx2() noexcept;
std::optional<Structure> ScanAvx512(std::string_view text, std::size_t start);
// True when the processor and the operating system run the AVX-512 path's
// code (AVX-512 Foundation, Byte and Word, and VBMI); asks the processor
// once.
bool HasAvx512() noexcept;
#endif

}  // namespace input
