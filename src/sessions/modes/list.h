// The reader's one-time views: the listing, the summary line or the JSON
// object, printed once.
#pragma once

#include <optional>
#include <string>

#include "sessions/modes/mode_context.h"

namespace sessions {

enum class ListView { Listing, Summary, Json };

// Reads the store (and the hosts) once and prints the view; `format` is
// the summary's template. Returns 0; 1 when the store cannot be read or
// the output cannot be written, each said on standard error.
int RunList(const ModeContext& context, ListView kind, const std::optional<std::string>& format);

}  // namespace sessions
