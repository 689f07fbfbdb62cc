// The local store followed by its changes: a snapshot kept, and only the files that changed read
// again.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/snapshot.h"
#include "sessions/sources/local_store.h"
#include "sessions/sources/session_context.h"
#include "store/context_file.h"

namespace sessions {

// The folders of the store whose changes IncrementalStore follows by
// name: the store itself, its sessions folder and its context folder.
std::vector<std::string> FollowedStoreFolders(const std::string& store, char separator);

// The local store as a watch follows it. It keeps the last snapshot and,
// told which entries of the store's folders changed, reads again only
// those: a session file with its context (the context first, as a full
// read does), a context with its session file (a context newer than its
// file holds), usage.json, the run record, a temporary file. The store is
// read whole at first, and whenever what changed cannot be told. Each
// snapshot equals what LoadSnapshot would give at that moment, but for
// hosts that died since the last check of hosts.
class IncrementalStore {
 public:
  IncrementalStore(platform::System& system, platform::ReaderSystem& reader, std::string store);

  // Notes what a wake of the store's watch says changed: the entries it
  // names, or, when it names none, that the store must be read whole.
  // Wakes other than Changed are ignored. Never fails.
  void Note(const platform::WatchWake& wake) noexcept;
  // Notes that the store must be read whole, as when it is polled.
  void NoteUnknown() noexcept;

  // The snapshot after what was noted: the files noted read again, the
  // hosts asked about. Throws platform::Failure when the store must be
  // read whole and that fails as LoadSnapshot does; what was noted is then
  // kept, to be tried again by the next call.
  StoreSnapshot Take();

  // Asks whether the recorded host process (id and start) of each local
  // session whose host runs still does, reading no file; a session whose
  // host is gone is no longer alive. True when any changed.
  bool CheckHosts();

 private:
  void LoadWhole();
  // These bring the kept snapshot up to date with what was noted, or with
  // one entry; false when only a full read can tell what is there now.
  bool ApplyNamed();
  bool ReadSessionAgain(const std::string& name, SnapshotContexts& contexts);
  bool SetContextListed(const std::string& name);
  bool SetTemporary(std::map<std::string, platform::Ticks>& temporary, const std::string& folder,
                    const std::string& name);
  StoreSnapshot Assemble() const;

  platform::System& system_;
  platform::ReaderSystem& reader_;
  const char separator_;
  const std::string store_;
  const store::StorePaths paths_;

  // What was noted since the last Take.
  bool whole_ = true;
  std::vector<platform::ChangedEntry> changed_;

  // The snapshot kept, in parts. Its sessions, unreadable and too large
  // session files and context files stay sorted by file name.
  StoreSnapshot local_;
  std::set<std::string> unreadable_;
  std::set<std::string> tooLarge_;
  TopDocuments documents_;
  bool sessionsListed_ = false;
  // The temporary files at the top and in sessions/, by name.
  std::map<std::string, platform::Ticks> topTemporary_;
  std::map<std::string, platform::Ticks> sessionTemporary_;
  // The contexts of the sessions whose host was judged to run, by file.
  std::map<std::string, store::SessionContext> liveHosts_;
  std::optional<OwnMachine> own_;
};

}  // namespace sessions
