// The watch: the loop between the store (and the hosts) and the outputs.
#pragma once

#include <span>
#include <string>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/outputs/output.h"
#include "sessions/sources/remote_hosts.h"

namespace sessions {

struct WatchLoopSettings {
  std::string store;
  // Reads the store again every second while a session's host runs,
  // to see it end (gone) without a change of any file.
  bool followLiveness = true;
  HostSettings hosts;  // other machines watched beside the store
  // Each snapshot carries the pending permission requests, whose folder is
  // watched too.
  bool requests = false;
  // With requests: a local session whose request alone came, went or
  // changed is a change for the outputs. Without it, only the snapshot
  // carries the request (for the alerts), and the lines, the JSON lines
  // and the --on-change commands stay as they are without requests.
  bool requestChanges = true;
};

// Watches the store until a key q, Ctrl-C, SIGTERM or SIGHUP (or, without
// an output that owns the terminal, a closed standard output) and returns
// the exit status: 1 when the store cannot be read at the start or an
// output fails other than by a closed pipe. Each wake it waits on the
// store, the hosts and what the outputs wait on, reads the store again
// when that is due, computes the changes once and hands the snapshot and
// its changes to every output in order; a store that cannot be read is
// said to `problems` and the last good snapshot stays. The watch follows
// the store's path: a store or sessions folder that is moved away,
// replaced or made again is watched wherever it is now, and in the folders
// above the store only the entry on the way down counts. Never throws.
int RunWatchLoop(platform::System& system, platform::ReaderSystem& reader,
                 const WatchLoopSettings& settings, std::span<Output* const> outputs,
                 ProblemSink& problems) noexcept;

}  // namespace sessions
