// The changes between two store snapshots, as lines, as JSON and as the
// environment of an --on-change command.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/reader_system.h"
#include "sessions/model/json_out.h"
#include "sessions/model/ordering.h"
#include "sessions/model/snapshot.h"

namespace sessions {

// A session file that appeared, changed or went away between two
// snapshots.
struct Change {
  std::string file;
  std::optional<Session> previous;  // nullopt: it appeared
  std::optional<Session> current;   // nullopt: it went away
  // With no current session: its file is still there but can no longer be
  // read, so the session has not ended (its file was not removed).
  bool unreadable = false;
  // True when the session ended: its file was removed.
  bool Ended() const { return !current && !unreadable; }
  // True when the state differs, the file appearing or going away included.
  bool StateChanged() const;
};

// The changes from `before` to `after`, by host and file name.
std::vector<Change> Changes(const StoreSnapshot& before, const StoreSnapshot& after);

// One line (with LF) describing a change, for a watch whose output is no
// terminal; a session of another host has "DEST: " in front. A session
// whose file was removed shows as "ended", one whose host died as "gone".
std::string ChangeLine(const Change& change, const ViewOptions& options);

// A session as the JSON listing writes it: its stored members, its age and
// staleness at `options.now`, what its context and host said, the members
// the reader does not know under "extra", and `request` when there is one.
void WriteSessionJson(JsonOut& json, const Session& session, const ViewOptions& options,
                      const std::optional<SessionRequest>& request);

// One compact JSON object (with LF) describing a change: "state" is null
// once the session has no readable file, and "ended" says whether it
// ended (its file was removed); a session whose host died has "gone".
// Last comes "session": the session now, as WriteSessionJson writes it
// (with its request, when one is attached), or null once it has no
// readable file.
std::string ChangeJson(const Change& change, const ViewOptions& options);

// The environment variables that give a change to an --on-change command.
std::vector<platform::EnvironmentEntry> ChangeEnvironment(const Change& change);

}  // namespace sessions
