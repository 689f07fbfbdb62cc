// The indicator store loaded once: sessions, unreadable files, the usage
// snapshot and the run record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "input/json_reader.h"
#include "platform/reader_system.h"
#include "platform/ticks.h"

namespace sessions {

// One session file as stored. A member is nullopt when the file lacks it
// or its value is not a string.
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
};

struct StoreSnapshot {
  std::string store;                          // the folder that was read
  bool storeExists = false;                   // false: nothing at that path yet
  std::vector<Session> sessions;              // by file name
  std::vector<std::string> unreadable;        // session files that are no JSON object
  std::optional<input::Document> usage;       // usage.json when it is an object
  bool usageUnreadable = false;               // usage.json exists but is no object
  std::optional<input::Document> statusLine;  // statusline-run.json when an object
  std::vector<TemporaryFile> temporary;       // *.tmp in the store and sessions/
  // With hosts: each one's status, in the order given. Their sessions
  // follow the local ones in `sessions`.
  std::vector<RemoteStatus> remotes;
  bool withHosts = false;  // hosts were asked: views show a host column
};

// The folder below the store that holds the session files.
std::string SessionsFolder(const std::string& store, char separator);

// Reads the store at `store`. A session file is a regular file in
// sessions/ whose name ends in ".json"; a file that vanishes between the
// listing and its reading is left out. Throws platform::Failure when the
// store or its sessions/ folder exists but cannot be listed.
StoreSnapshot LoadSnapshot(platform::ReaderSystem& system, const std::string& store,
                           char separator);

// Reads one session file's bytes: nullopt when they are no JSON object.
std::optional<Session> ReadSession(const std::string& file, std::string bytes);

}  // namespace sessions
