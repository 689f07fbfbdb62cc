#include "sessions/outputs/emit.h"

#include <string>

#include "sessions/model/text.h"
#include "sessions/outputs/output.h"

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

void ErrorLines::Say(const std::string& problem) noexcept {
  try {
    reader_.WriteError("lanternfly-sessions: " + problem + "\n");
  } catch (...) {
    // Without memory for the line there is nowhere left to say it.
  }
}

}  // namespace sessions
