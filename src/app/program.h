// The entry point of the executable: the mode choice and the hook command.
#pragma once

#include <string>
#include <vector>

#include "app/system.h"

namespace app {

class Program {
 public:
  // Runs one mode for the given command line arguments (those after the
  // program's name) and returns the exit code, which is always 0. Never
  // throws and never writes to standard output.
  static int Main(System& system, const std::vector<std::string>& arguments) noexcept;

  // The environment variable whose exact value "1" turns on the failure
  // report.
  static constexpr const char* kDebugVariable = "LANTERNFLY_INDICATORS_DEBUG";
};

// Writes the report of the failure in flight to standard error when the
// debug variable is exactly "1" (read now); otherwise does nothing. Must be
// called inside a catch block. Never throws.
void ReportFailure(System& system) noexcept;

}  // namespace app
