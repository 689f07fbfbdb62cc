// Removing what the store keeps no longer: the files of stale and gone
// sessions, context files left without a session, and old temporary files.
#pragma once

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/ordering.h"
#include "sessions/model/snapshot.h"
#include "sessions/modes/mode_context.h"

namespace sessions {

// Removes, printing each path on standard output (with `dryRun` it only
// prints):
// - the session files of stale sessions and of gone ones (whose host
//   process has ended), with the context file that goes with each;
// - context files without a session file, older than an hour;
// - the hook's temporary files (NAME.json.PID.tmp) older than an hour, in
//   the store's folder, sessions/ and context/.
// Only the store's own files go: a session or context file must read as
// one the hook writes, and its name must be one the hook gives. Each file
// is judged by a read of it right before its removal, and removed only
// while it is still the file that was read, so that one a hook run has
// written since stays; a session file that a hook run is writing with its
// context file (the two do not match yet), or whose host process runs, is
// never judged stale or gone. A file already gone counts as removed. A
// sessions/ or context/ folder that is a link is not entered. Returns 0;
// 1 when a removal failed, a folder was a link or could not be inspected,
// or the output is gone; 2 (and nothing is removed) when the store holds
// none of the store's files. Failures of the system are reported, never
// thrown.
int Prune(platform::System& system, platform::ReaderSystem& reader, const StoreSnapshot& snapshot,
          const ViewOptions& view, bool dryRun);

// --prune: reads the store once and prunes it as above. Returns what Prune
// returns; 1 when the store cannot be read.
int RunPrune(const ModeContext& context, bool dryRun);

}  // namespace sessions
