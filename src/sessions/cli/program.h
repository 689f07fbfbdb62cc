// The reader command: options, then one view of the store or the watch.
#pragma once

#include <string>
#include <vector>

#include "platform/reader_system.h"
#include "platform/system.h"

namespace sessions {

// Runs the reader with the arguments after the program's name and returns
// the exit status: 0, 1 when the store exists but cannot be read (or a
// file cannot be removed), 2 for a bad option. Never throws.
int Main(platform::System& system, platform::ReaderSystem& reader,
         const std::vector<std::string>& arguments) noexcept;

}  // namespace sessions
