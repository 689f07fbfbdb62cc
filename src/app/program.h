// The entry point of the executable: the mode choice and the hook command.
#pragma once

#include <string>
#include <vector>

#include "platform/system.h"

namespace app {

class Program {
 public:
  // Runs one mode for the given command line arguments (those after the
  // program's name) and returns the exit code, which is always 0. Never
  // throws and never writes to standard output.
  static int Main(platform::System& system, const std::vector<std::string>& arguments) noexcept;
};

}  // namespace app
