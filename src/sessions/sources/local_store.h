// Loading the local store into a snapshot, and reading one session file.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/json_reader.h"
#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/snapshot.h"
#include "sessions/sources/session_context.h"
#include "store/context_file.h"

namespace sessions {

// The folder below the store that holds the session files.
std::string SessionsFolder(const std::string& store, char separator);

// The names of the regular files among `entries` that end in ".json",
// sorted: the session files of sessions/ and the context files of context/.
std::vector<std::string> JsonFileNames(const std::vector<platform::FolderEntry>& entries);

// Reads the store at `store`. A session file is a regular file in
// sessions/ whose name ends in ".json", of at most kMaxSessionBytes; a file
// that vanishes between the listing and its reading is left out. Each
// session's context is read before its file, so a session that ends while
// the store is read is gone from the snapshot, never shown with its stored
// state and no context (see SnapshotContexts for the rest). The run
// record, written in place, is read again a few times when it does not
// parse. Throws platform::Failure when the store or its sessions/ folder
// exists but cannot be listed.
StoreSnapshot LoadSnapshot(platform::System& system, platform::ReaderSystem& reader,
                           const std::string& store);

struct LoadDetails;

// LoadSnapshot, also telling what the snapshot was made of in `details`.
StoreSnapshot LoadSnapshot(platform::System& system, platform::ReaderSystem& reader,
                           const std::string& store, LoadDetails& details);

// A stored member's value as a Session keeps it: a string decoded
// (ill-formed text replaced), null nullopt, any other value as its
// compact JSON text.
std::optional<std::string> StoredText(const input::Document& document, input::ValueRef value);

// True for the names of the members that the hook writes in a session file.
bool IsHookMember(std::string_view name);

// The members of a root object that a session file does not have from the
// hook, in order: the name and the value as compact JSON text.
std::vector<std::pair<std::string, std::string>> UnknownMembers(const input::Document& document);

// Reads one session file's bytes: nullopt when they are no JSON object.
std::optional<Session> ReadSession(const std::string& file, std::string bytes);

// One session file of the store as a snapshot reads it.
struct StoredSession {
  enum class Outcome { Gone, Read, Unreadable, TooLarge };
  Outcome outcome = Outcome::Gone;
  Session session;  // with Read
  // With Read: the context whose host process was judged to run.
  std::optional<store::SessionContext> liveHost;
};

// Reads the session file `name` of `sessionsFolder`, its context first
// (through `contexts`), as LoadSnapshot reads each one. Never fails: a
// file that cannot be read is Unreadable.
StoredSession ReadStoredSession(platform::ReaderSystem& reader, SnapshotContexts& contexts,
                                const std::string& sessionsFolder, const std::string& name,
                                char separator);

// Where a temporary file lies: the top of the store, or sessions/.
enum class TemporaryOf { Top, SessionFiles };

// True when `name` is that of a temporary file that a snapshot lists: in
// sessions/ any of the hook's, at the top those of usage.json.
bool IsStoreTemporary(std::string_view name, TemporaryOf folder);

// The modification time of a temporary file; nullopt when it has gone or
// cannot be asked about (then it is never pruned). Never fails.
std::optional<platform::Ticks> TemporaryAge(platform::ReaderSystem& reader,
                                            const std::string& path);

// The store's two documents at its top, as read: their bytes when they are
// JSON objects, and whether each is there but unreadable.
struct TopDocuments {
  std::optional<std::string> usage;
  bool usageUnreadable = false;
  std::optional<std::string> statusLine;
  bool statusLineUnreadable = false;

  // Sets the snapshot's usage and run record, adds the unreadable ones to
  // its unreadable files (usage.json first) and notes store files found.
  void AddTo(StoreSnapshot& snapshot) const;
};

// What a full read of the store found beyond its snapshot.
struct LoadDetails {
  bool sessionsListed = false;  // sessions/ was listed
  TopDocuments documents;
  // How many of the snapshot's temporary files lie at the top of the store
  // (they come first).
  std::size_t topTemporary = 0;
  // The contexts of the sessions whose host was judged to run, by file.
  std::map<std::string, store::SessionContext> liveHosts;
};

// Reads usage.json (with `usage`) and the run record (with `runRecord`) of
// the store into `documents`, the run record again a few times while it
// does not parse. Never fails.
void LoadTopDocuments(platform::System& system, platform::ReaderSystem& reader,
                      const std::string& store, TopDocuments& documents, bool usage,
                      bool runRecord);

}  // namespace sessions
