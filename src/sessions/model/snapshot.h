// The indicator store loaded once: sessions, unreadable files, the usage
// snapshot and the run record.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "input/json_reader.h"
#include "platform/reader_system.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "store/context_file.h"

namespace sessions {

// A permission request that a session's waiting command holds open, as a
// reader shows it: its id, the tool and the one-line summary of what the
// tool is about to do (both neutralised), and when it was made.
struct SessionRequest {
  std::string id;
  std::string tool;
  std::string summary;
  platform::Ticks created = 0;
  bool operator==(const SessionRequest&) const = default;
};

// One session file as stored. A member is nullopt when the file lacks it
// or holds null there; a value that is no string is kept as its JSON text
// (`42`, `{"a":1}`).
struct Session {
  std::string file;  // the file name in sessions/
  std::optional<std::string> sessionId;
  std::optional<std::string> state;
  std::optional<std::string> cwd;
  std::optional<std::string> transcriptPath;
  std::optional<std::string> event;
  std::optional<std::string> detail;
  std::optional<std::string> updatedUtc;
  // The time that updatedUtc names, when it can be read.
  std::optional<platform::Ticks> updated;
  // The ssh destination of the machine the session runs on, and that
  // machine's home folder; nullopt and empty for the local store.
  std::optional<std::string> remote;
  std::string remoteHome;
  // The context file beside the session file as it was read with it, whole:
  // what focus and the alerts' "is it in front?" need of its terminal, so
  // that nothing after loading reads the file again. nullopt when there is
  // none, it cannot be read, or the session is another host's.
  std::optional<store::SessionContext> context;
  // Taken from that context (or, for another host's session, from what its
  // reader said): the machine it was recorded on, its title and tmux pane.
  std::optional<std::string> host;
  std::optional<std::string> title;
  std::optional<std::string> tmuxPane;
  // The time of the run that wrote that context file, when it can be read.
  // Later than `updated`, the context belongs to a run whose session file
  // is still to come.
  std::optional<platform::Ticks> contextUpdated;
  // Whether its host process runs; nullopt when that cannot be told.
  std::optional<bool> alive;
  // The members this reader does not know, in file order: the name and the
  // value as compact JSON text.
  std::vector<std::pair<std::string, std::string>> extra;
  // Its pending permission request: from another host's reader, or
  // attached to a local session by the live view. No session file holds
  // one.
  std::optional<SessionRequest> request;

  // Every member, the whole context included: a context rewritten by a
  // run carries that run's time, so it differs in contextUpdated as well,
  // and one that differs only in its terminal (read without a time) is a
  // change too, since focus goes there now.
  bool operator==(const Session&) const = default;
};

// A leftover temporary file of the store.
struct TemporaryFile {
  std::string path;
  platform::Ticks modified = 0;
};

// A host asked for its sessions, and how that went.
struct RemoteStatus {
  std::string remote;  // its ssh destination
  bool ok = false;
  std::string error;  // with !ok: one line saying why
  std::string home;   // with ok: its reader's home folder
  // For a watch: its stream dropped after the host had answered, and it
  // is being started again.
  bool reconnecting = false;
  // Its sessions have been listed at least once, so changes to them are
  // changes (the first listing of a host is no news).
  bool listed = false;
  // With !ok: ssh reached the host, but its shell found no reader to run.
  bool noReader = false;
};

// The most of one session file that is read; a larger file is unreadable.
// The hook's own session files are well under 1 KiB.
inline constexpr std::size_t kMaxSessionBytes = std::size_t{1} << 20;

struct StoreSnapshot {
  std::string store;              // the folder that was read
  bool storeExists = false;       // false: nothing at that path yet
  bool hasStoreFiles = false;     // sessions/, usage.json or the run record is there
  std::vector<Session> sessions;  // by file name
  // The store files that could not be read or are no JSON object: session
  // files by name, then usage.json and statusline-run.json.
  std::vector<std::string> unreadable;
  std::vector<std::string> tooLarge;          // those of `unreadable` larger than allowed
  std::optional<input::Document> usage;       // usage.json when it is an object
  std::optional<input::Document> statusLine;  // statusline-run.json when an object
  std::vector<TemporaryFile> temporary;       // the hook's leftover temporary files
  // With hosts: each one's status, in the order given. Their sessions
  // follow the local ones in `sessions`.
  std::vector<RemoteStatus> remotes;
  bool withHosts = false;  // hosts were asked: views show a host column
  // Every context file, sessions of its name or not.
  struct ContextFile {
    std::string path;
    std::string name;
  };
  std::vector<ContextFile> contextFiles;
};

}  // namespace sessions
