// Writing the reader's results to standard output.
#pragma once

#include <string_view>

#include "platform/reader_system.h"

namespace sessions {

// Writes `text` to standard output. Returns false when that fails, and
// then, unless the output was a closed pipe (whose reader has gone), says
// why on standard error. Never fails.
bool Emit(platform::ReaderSystem& reader, std::string_view text) noexcept;

}  // namespace sessions
