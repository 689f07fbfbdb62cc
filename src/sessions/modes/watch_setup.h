// The watch's outputs, chosen from the options, around the watch loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/ordering.h"
#include "sessions/outputs/output.h"
#include "sessions/sources/remote_hosts.h"

namespace sessions {

// What the watch shows on standard output.
enum class WatchOutput { Screen, Lines, JsonLines, Summary, Nothing };

// Makes an output beside the one on standard output (the alerts), given
// the queue that runs its commands.
using CompanionMaker = std::function<std::unique_ptr<Output>(CommandSink& commands)>;

struct WatchSettings {
  std::string store;
  ViewOptions view;  // `now` and `width` are taken at each drawing
  WatchOutput output = WatchOutput::Lines;
  std::optional<std::string> onChange;
  std::optional<std::string> format;  // for WatchOutput::Summary
  std::int64_t intervalSeconds = 1;   // between age updates on the screen
  std::vector<CompanionMaker> companions;
  // Reads the store again every second while a session's host runs,
  // to see it end (gone) without a change of any file.
  bool followLiveness = true;
  HostSettings hosts;  // other machines watched beside the store
  // The snapshots carry the pending requests for the alerts' answers,
  // without a change of a request alone being news to the other outputs.
  bool alertRequests = false;
};

// Builds the outputs that the settings ask for (the one on standard
// output, the companions, the command queue of --on-change and of the
// companions) and runs the watch loop over them (RunWatchLoop): the screen
// is redrawn on every change, every interval and on resizes; lines are
// printed only for changes after the start. Returns the loop's exit
// status. Throws what making the outputs throws (out of memory, a
// companion that cannot start); the loop itself never throws.
int RunWatch(platform::System& system, platform::ReaderSystem& reader,
             const WatchSettings& settings);

}  // namespace sessions
