#include "sessions/outputs/json_lines.h"

#include "sessions/outputs/lines.h"
#include "sessions/sources/host_lines.h"

namespace sessions {

bool JsonLinesOutput::Take(const WatchUpdate& update) noexcept {
  if (update.before == nullptr) return true;
  try {
    ViewOptions view = view_;
    view.now = update.now;
    return WriteChanges(reader_, HostChangeJson(*update.before, update.snapshot), update,
                        [&view](const Change& change) { return ChangeJson(change, view); });
  } catch (...) {
    // Out of memory: the wake's lines are lost, the watch goes on.
    return true;
  }
}

}  // namespace sessions
