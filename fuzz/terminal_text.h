// The fuzz targets' checks of text bound for a terminal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "input/utf8.h"

namespace fuzz {

inline void Require(bool condition) {
  if (!condition) std::abort();
}

inline bool IsBidiControl(std::uint32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// Text a terminal shows as it is: well-formed UTF-8 without a C0 control,
// DEL, a C1 control or a bidirectional control.
inline void RequireInert(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const input::Utf8Step step = input::DecodeUtf8(text, i);
    Require(step.valid);
    const std::uint32_t c = step.codePoint;
    Require(c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && !IsBidiControl(c));
    i += step.length;
  }
}

}  // namespace fuzz
