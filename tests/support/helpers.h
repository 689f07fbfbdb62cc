// Small helpers shared by the unit tests.
#pragma once

#include <string>
#include <string_view>

#include "input/json_reader.h"

namespace testing_support {

inline input::Document Parse(std::string_view text) {
  return input::Document::Parse(app::ByteBuffer(std::string(text)));
}

// Turns the LF line ends of a raw string literal into the CR LF of stored
// documents, so expected files can be written as they look.
inline std::string Crlf(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace testing_support
