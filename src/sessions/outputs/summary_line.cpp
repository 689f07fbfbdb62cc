#include "sessions/outputs/summary_line.h"

#include "sessions/views/summary.h"

namespace sessions {

bool SummaryOutput::Take(const WatchUpdate& update) noexcept {
  if (!update.loaded) return true;
  try {
    ViewOptions view = view_;
    view.now = update.now;
    std::string line = SummaryView(update.snapshot, view, format_);
    if (line.empty()) line = "\n";
    if (line == last_) return true;
    last_ = std::move(line);
    return reader_.WriteOutput(last_);
  } catch (...) {
    // Out of memory: the line is printed at the next reading.
    return true;
  }
}

}  // namespace sessions
