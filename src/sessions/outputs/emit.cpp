#include "sessions/outputs/emit.h"

#include <string>

#include "sessions/model/text.h"

namespace sessions {

bool Emit(platform::ReaderSystem& reader, std::string_view text) noexcept {
  if (reader.WriteOutput(text)) return true;
  try {
    const std::string why = reader.OutputError();
    if (!why.empty()) {
      reader.WriteError("lanternfly-sessions: cannot write the output: " + ForTerminal(why) + "\n");
    }
  } catch (...) {
    // Without memory for the message the failed write is still reported
    // by the result.
  }
  return false;
}

}  // namespace sessions
