/*
 * Writes a wake's host news and then its changes to standard output, stopping at the first write
 * that fails; LinesOutput supplies the plain text and hands the result on, so that false ends the
 * watch.
 */
#include "sessions/outputs/lines.h"

#include "sessions/sources/host_lines.h"

namespace sessions {

bool WriteChanges(platform::ReaderSystem& reader, const std::string& hostNews,
                  const WatchUpdate& update,
                  const std::function<std::string(const Change&)>& lineOf) {
  if (!hostNews.empty() && !reader.WriteOutput(hostNews)) return false;
  for (const Change& change : update.changes) {
    if (!reader.WriteOutput(lineOf(change))) return false;
  }
  return true;
}

bool LinesOutput::Take(const WatchUpdate& update) noexcept {
  if (update.before == nullptr) return true;
  try {
    // A copy, so that the wake's clock is set without touching view_.
    ViewOptions view = view_;
    view.now = update.now;
    return WriteChanges(reader_, HostChangeLines(*update.before, update.snapshot), update,
                        [&view](const Change& change) { return ChangeLine(change, view); });
  } catch (...) {
    // Out of memory: the wake's lines are lost, the watch goes on.
    return true;
  }
}

}  // namespace sessions
