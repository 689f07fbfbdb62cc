/*
 * Keeps a local store's snapshot in parts and brings it up to date from the folder entries a watch
 * names. Note gathers entries until Take, which applies them one by one or, when they cannot
 * settle what is there now, reads the whole store; Assemble then joins the parts into a new
 * snapshot. The whole_ flag starts set, so the first Take is a full read. CheckHosts works on the
 * same kept sessions, so what it finds shows in the next Take.
 */
#include "sessions/sources/incremental_store.h"

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <utility>

#include "platform/failure.h"
#include "store/locations.h"

namespace sessions {

namespace {

// More entries noted between two snapshots than this are read whole.
constexpr std::size_t kMostNotedEntries = 4096;

// The length test comes first because the subtraction would wrap around for a name shorter than
// five characters. The test matches the one JsonFileNames applies in a full read.
bool IsJsonName(std::string_view name) {
  return name.size() >= 5 && name.substr(name.size() - 5) == ".json";
}

// The place of `file` among sessions sorted by file name.
std::vector<Session>::iterator SessionPlace(std::vector<Session>& sessions,
                                            const std::string& file) {
  // The binary search relies on the sessions being sorted by file. For an absent file it gives the
  // place where an insert keeps that order.
  return std::lower_bound(
      sessions.begin(), sessions.end(), file,
      [](const Session& session, const std::string& name) { return session.file < name; });
}

// What the listing of a folder would say of one entry.
enum class Listed { File, NoFile, Unknown };

// What a listing would say of the entry at `path`: File for a file, NoFile
// for nothing or anything else. A link, which the listing counts as what it
// points to, and an entry that cannot be inspected are Unknown: for a full
// read to judge.
Listed ListedAs(platform::ReaderSystem& reader, const std::string& path) {
  std::optional<platform::EntryType> type;
  try {
    type = reader.EntryTypeNoFollow(path);
  } catch (const platform::Failure&) {
    return Listed::Unknown;
  }
  if (type == platform::EntryType::Link) return Listed::Unknown;
  return type == platform::EntryType::File ? Listed::File : Listed::NoFile;
}

}  // namespace

// ApplyNamed compares an entry's folder with these paths as plain strings, so a watch must be
// given the same store text and separator as the IncrementalStore.
std::vector<std::string> FollowedStoreFolders(const std::string& store, char separator) {
  const store::StorePaths paths = store::StorePathsIn(store, separator);
  return {store, paths.sessions, paths.context};
}

// Members are initialised in the order the class declares them, so store_ and separator_ must stay
// declared before paths_, which is built from them. The system and the reader are held by
// reference and must outlive this object.
IncrementalStore::IncrementalStore(platform::System& system, platform::ReaderSystem& reader,
                                   std::string store)
    : system_(system),
      reader_(reader),
      separator_(system.Separator()),
      store_(std::move(store)),
      paths_(store::StorePathsIn(store_, separator_)) {}

void IncrementalStore::Note(const platform::WatchWake& wake) noexcept {
  if (wake.what != platform::Wake::Changed || whole_) return;
  // The limit counts entries, repeated names included: 4000 noted and 96 more are kept, while 97
  // more make 4097 and lead to a full read.
  if (!wake.named || changed_.size() + wake.changed.size() > kMostNotedEntries) {
    NoteUnknown();
    return;
  }
  try {
    changed_.insert(changed_.end(), wake.changed.begin(), wake.changed.end());
  } catch (...) {
    // Copying the names can run out of memory, and nothing may leave a noexcept method. A full
    // read needs no names, so no change is lost.
    NoteUnknown();
  }
}

void IncrementalStore::NoteUnknown() noexcept {
  whole_ = true;
  changed_.clear();
}

StoreSnapshot IncrementalStore::Take() {
  // ApplyNamed may give up halfway with some parts already updated; that does no harm, since
  // LoadWhole replaces them all. The flag is set before LoadWhole and cleared after it, so a read
  // that throws is tried again by the next Take.
  if (!whole_ && !ApplyNamed()) whole_ = true;
  if (whole_) {
    LoadWhole();
    whole_ = false;
  }
  changed_.clear();
  return Assemble();
}

void IncrementalStore::LoadWhole() {
  LoadDetails details;
  StoreSnapshot snapshot = LoadSnapshot(system_, reader_, store_, details);
  // The unreadable store files are the session files by name, then the
  // two documents of the top.
  std::size_t documents = 0;
  if (details.documents.usageUnreadable) ++documents;
  if (details.documents.statusLineUnreadable) ++documents;
  // With three unreadable session files and an unreadable usage.json the list has four names and
  // documents is 1, so the first three are kept here. The documents' own flags stay in documents_,
  // from which AddTo names them again.
  unreadable_ =
      std::set<std::string>(snapshot.unreadable.begin(),
                            snapshot.unreadable.end() - static_cast<std::ptrdiff_t>(documents));
  tooLarge_ = std::set<std::string>(snapshot.tooLarge.begin(), snapshot.tooLarge.end());
  topTemporary_.clear();
  sessionTemporary_.clear();
  // The files of the top come first: with topTemporary 2 and five files, indexes 0 and 1 go to
  // topTemporary_ and the rest to sessionTemporary_. Bare names are kept as keys because Assemble
  // joins them to their folder again.
  for (std::size_t i = 0; i < snapshot.temporary.size(); ++i) {
    const TemporaryFile& file = snapshot.temporary[i];
    const std::size_t cut = file.path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? file.path : file.path.substr(cut + 1);
    (i < details.topTemporary ? topTemporary_ : sessionTemporary_)[std::move(name)] = file.modified;
  }
  documents_ = std::move(details.documents);
  sessionsListed_ = details.sessionsListed;
  liveHosts_ = std::move(details.liveHosts);
  // These parts now live in their own members, and Assemble fills them in from there.
  snapshot.unreadable.clear();
  snapshot.tooLarge.clear();
  snapshot.temporary.clear();
  snapshot.usage.reset();
  snapshot.statusLine.reset();
  local_ = std::move(snapshot);
}

bool IncrementalStore::ApplyNamed() {
  // A store that was not there comes with the folders above it, which are
  // never named.
  if (!local_.storeExists && !changed_.empty()) return false;
  // A set, so that a session file and its context both named, or one file named many times, cost a
  // single read.
  std::set<std::string> sessionNames;
  bool usage = false;
  bool runRecord = false;
  for (const platform::ChangedEntry& entry : changed_) {
    const std::string& name = entry.name;
    if (entry.folder == store_) {
      // The sessions or context folder came, went or was replaced.
      if (name == store::kSessionsName || name == store::kContextName) return false;
      if (name == store::kUsageName) {
        usage = true;
      } else if (name == store::kRunRecordName) {
        runRecord = true;
      } else if (IsStoreTemporary(name, TemporaryOf::Top) &&
                 !SetTemporary(topTemporary_, store_, name)) {
        return false;
      }
    } else if (entry.folder == paths_.sessions) {
      if (IsJsonName(name)) {
        sessionNames.insert(name);
      } else if (IsStoreTemporary(name, TemporaryOf::SessionFiles) &&
                 !SetTemporary(sessionTemporary_, paths_.sessions, name)) {
        return false;
      }
    } else if (entry.folder == paths_.context) {
      // A context newer than its session file holds until that file
      // comes: the session is read again with it.
      if (IsJsonName(name)) {
        if (!SetContextListed(name)) return false;
        sessionNames.insert(name);
      }
    } else {
      // An entry of a folder that is not followed cannot be placed in the kept parts.
      return false;
    }
  }
  // Without a listed sessions folder a full read reads no session either, so a context that
  // changed alone adds none.
  if (sessionsListed_ && !sessionNames.empty()) {
    SnapshotContexts contexts(system_, reader_, paths_.context);
    for (const std::string& name : sessionNames) {
      if (!ReadSessionAgain(name, contexts)) return false;
    }
  }
  // Only the document that was named is read; the other keeps its earlier bytes and flag.
  if (usage || runRecord) LoadTopDocuments(system_, reader_, store_, documents_, usage, runRecord);
  return true;
}

bool IncrementalStore::ReadSessionAgain(const std::string& name, SnapshotContexts& contexts) {
  const Listed listed = ListedAs(reader_, store::JoinPath(paths_.sessions, name, separator_));
  if (listed == Listed::Unknown) return false;
  // The outcome starts as Gone, so an entry that is no file takes the session out below without a
  // read.
  StoredSession stored;
  if (listed == Listed::File) {
    stored = ReadStoredSession(reader_, contexts, paths_.sessions, name, separator_);
  }
  // Earlier verdicts on the file go first, so one that was too large and now parses leaves no
  // trace in either set.
  unreadable_.erase(name);
  tooLarge_.erase(name);
  liveHosts_.erase(name);
  std::vector<Session>& sessions = local_.sessions;
  const auto place = SessionPlace(sessions, name);
  const bool present = place != sessions.end() && place->file == name;
  if (stored.outcome != StoredSession::Outcome::Read) {
    if (present) sessions.erase(place);
    // A file that is too large lands in both sets, as in LoadSnapshot, and one that is gone in
    // neither.
    if (stored.outcome == StoredSession::Outcome::TooLarge) tooLarge_.insert(name);
    if (stored.outcome != StoredSession::Outcome::Gone) unreadable_.insert(name);
    return true;
  }
  if (stored.liveHost) liveHosts_.emplace(name, std::move(*stored.liveHost));
  if (present) {
    *place = std::move(stored.session);
  } else {
    // With a.json and c.json kept, b.json has its place at c.json and goes in before it, so the
    // order holds.
    sessions.insert(place, std::move(stored.session));
  }
  return true;
}

bool IncrementalStore::SetContextListed(const std::string& name) {
  const std::string path = store::JoinPath(paths_.context, name, separator_);
  const Listed listed = ListedAs(reader_, path);
  if (listed == Listed::Unknown) return false;
  auto& files = local_.contextFiles;
  const auto place = std::lower_bound(files.begin(), files.end(), name,
                                      [](const StoreSnapshot::ContextFile& file,
                                         const std::string& wanted) { return file.name < wanted; });
  const bool present = place != files.end() && place->name == name;
  // A file already listed needs no change, as only its path and name are kept here. At most one of
  // these two lines acts, so the iterator is not used after an insert or erase.
  if (listed == Listed::File && !present) files.insert(place, {path, name});
  if (listed == Listed::NoFile && present) files.erase(place);
  return true;
}

bool IncrementalStore::SetTemporary(std::map<std::string, platform::Ticks>& temporary,
                                    const std::string& folder, const std::string& name) {
  const std::string path = store::JoinPath(folder, name, separator_);
  const Listed listed = ListedAs(reader_, path);
  if (listed == Listed::Unknown) return false;
  std::optional<platform::Ticks> modified;
  // No time means the file has gone or cannot be asked about; it is then dropped from the map,
  // just as a full read leaves it out.
  if (listed == Listed::File) modified = TemporaryAge(reader_, path);
  if (modified) {
    temporary[name] = *modified;
  } else {
    temporary.erase(name);
  }
  return true;
}

bool IncrementalStore::CheckHosts() {
  if (liveHosts_.empty()) return false;
  if (!own_) own_ = ThisMachine(system_);
  // One question for each host process, however many sessions it runs.
  std::map<std::uint32_t, platform::ProcessFacts> seen;
  bool changed = false;
  for (auto host = liveHosts_.begin(); host != liveHosts_.end();) {
    const std::uint32_t pid = host->second.host->pid;
    auto process = seen.find(pid);
    if (process == seen.end()) process = seen.emplace(pid, system_.IdentifyProcess(pid)).first;
    const std::optional<bool> alive = JudgeHost(host->second, *own_, process->second);
    // Only a definite yes keeps the host. Both a no and an undecided answer are stored in the
    // session and end the asking, until the session is read again and its host judged to run.
    if (alive == true) {
      ++host;
      continue;
    }
    const auto place = SessionPlace(local_.sessions, host->first);
    if (place != local_.sessions.end() && place->file == host->first) place->alive = alive;
    // The erase gives the next element, which is why the loop header does not advance.
    host = liveHosts_.erase(host);
    changed = true;
  }
  return changed;
}

StoreSnapshot IncrementalStore::Assemble() const {
  StoreSnapshot snapshot;
  snapshot.store = local_.store;
  snapshot.storeExists = local_.storeExists;
  // This must come before AddTo, which only ever turns the flag on; likewise the session names go
  // into unreadable before AddTo appends the documents, the order LoadSnapshot gives.
  snapshot.hasStoreFiles = sessionsListed_;
  snapshot.sessions = local_.sessions;
  snapshot.unreadable.assign(unreadable_.begin(), unreadable_.end());
  snapshot.tooLarge.assign(tooLarge_.begin(), tooLarge_.end());
  documents_.AddTo(snapshot);
  for (const auto& [name, modified] : topTemporary_) {
    snapshot.temporary.push_back({store::JoinPath(store_, name, separator_), modified});
  }
  for (const auto& [name, modified] : sessionTemporary_) {
    snapshot.temporary.push_back({store::JoinPath(paths_.sessions, name, separator_), modified});
  }
  snapshot.contextFiles = local_.contextFiles;
  return snapshot;
}

}  // namespace sessions
