#include "sessions/modes/prune.h"

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "input/json_reader.h"
#include "input/lookup.h"
#include "platform/failure.h"
#include "sessions/model/text.h"
#include "sessions/modes/read_once.h"
#include "sessions/outputs/emit.h"
#include "sessions/sources/local_store.h"
#include "sessions/sources/session_context.h"
#include "store/context_file.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

constexpr const char* kProgram = "lanternfly-sessions: ";
// Context files without a session file and temporary files are left alone
// for this long: a hook run may still be on its way to the other file.
constexpr std::int64_t kLeftoverAge = 3600;

// A name the hook gives a session or context file: a session id made safe
// (SafeFileName leaves it as it is) and ".json".
bool IsStoreFileName(std::string_view name) {
  constexpr std::string_view kEnd = ".json";
  if (name.size() <= kEnd.size() || !name.ends_with(kEnd)) return false;
  const std::string_view stem = name.substr(0, name.size() - kEnd.size());
  return store::SafeFileName(stem) == stem;
}

// The root's member `name` when it is a string; nullopt otherwise.
std::optional<std::string> StringMember(const input::Document& document, std::string_view name) {
  try {
    return input::LookupText(document, name, input::IllFormed::Replace);
  } catch (const platform::Failure&) {
    return std::nullopt;
  }
}

// The time of the document's updatedUtc, when it is a string that reads as
// a timestamp.
std::optional<platform::Ticks> UpdatedOf(const input::Document& document) {
  const auto text = StringMember(document, "updatedUtc");
  if (!text) return std::nullopt;
  return store::ParseTimestamp(*text);
}

// The bytes as a document of the store: a JSON object with a sessionId
// string and an updatedUtc timestamp, as the hook writes session files and
// context files. nullopt for anything else.
std::optional<input::Document> StoreDocument(const std::string& bytes) {
  try {
    input::Document document = input::Document::Parse(
        platform::ByteBuffer(bytes), input::ParseOptions{.skipByteOrderMark = false});
    if (document.KindOf(document.Root()) != input::Kind::Object) return std::nullopt;
    if (!StringMember(document, "sessionId") || !UpdatedOf(document)) return std::nullopt;
    return document;
  } catch (const platform::Failure&) {
    return std::nullopt;
  }
}

// A file of the store as read to judge it: its identity and time come from
// the same opening as its bytes.
struct Judged {
  std::string path;
  platform::LimitedRead read;
};

enum class ReadEnd { Read, Gone, Unjudged };

// Reads the file at `path` up to `limit` bytes; with a limit of 0 only its
// identity and time. Unjudged when it cannot be read or is larger than a
// limit: a file that is not known is left alone.
ReadEnd ReadToJudge(platform::ReaderSystem& reader, const std::string& path, std::size_t limit,
                    Judged& out) {
  std::optional<platform::LimitedRead> read;
  try {
    read = reader.ReadSharedUpTo(path, limit);
  } catch (const platform::Failure&) {
    return ReadEnd::Unjudged;
  }
  if (!read) return ReadEnd::Gone;
  if (read->tooLarge && limit != 0) return ReadEnd::Unjudged;
  out = {path, std::move(*read)};
  return ReadEnd::Read;
}

// A context file of the store, read.
struct ContextRead {
  Judged file;
  store::SessionContext context;
  platform::Ticks updated = 0;
};

// The context file at `path` when it reads as one the hook writes; nullopt
// when it is missing, cannot be read or is anything else.
std::optional<ContextRead> ReadStoreContext(platform::ReaderSystem& reader, const std::string& path,
                                            std::string_view name) {
  if (!IsStoreFileName(name)) return std::nullopt;
  ContextRead out;
  if (ReadToJudge(reader, path, kMaxContextBytes, out.file) != ReadEnd::Read) return std::nullopt;
  const auto document = StoreDocument(out.file.read.bytes);
  if (!document) return std::nullopt;
  out.updated = *UpdatedOf(*document);
  try {
    out.context = store::ReadContext(out.file.read.bytes);
  } catch (const platform::Failure&) {
    return std::nullopt;
  }
  return out;
}

// True when the context file is the one that the session file's runs
// left: no newer than the session file, and of the same run when the
// session file's event is one that writes the context too. A hook run
// writes the two files one after the other, so a pair that does not match
// is a run on its way, or one whose context could not be written.
bool ContextMatches(const ContextRead& context, const Session& session) {
  if (!session.updated || context.updated > *session.updated) return false;
  return !session.event || !store::RecordsContext(*session.event) ||
         context.updated == *session.updated;
}

bool OlderThan(platform::Ticks modified, platform::Ticks now, std::int64_t seconds) {
  return (now - modified) / store::kTicksPerSecond > seconds;
}

class Pruner {
 public:
  Pruner(platform::System& system, platform::ReaderSystem& reader, const StoreSnapshot& snapshot,
         const ViewOptions& view, bool dryRun)
      : system_(system),
        reader_(reader),
        snapshot_(snapshot),
        view_(view),
        dryRun_(dryRun),
        separator_(system.Separator()),
        paths_(store::StorePathsIn(snapshot.store, separator_)),
        own_(ThisMachine(system)) {}

  int Run() {
    const bool sessionsLinked = Linked(paths_.sessions);
    const bool contextLinked = Linked(paths_.context);
    std::vector<Judged> contexts;
    if (!sessionsLinked) RemoveSessions(contextLinked, contexts);
    for (const Judged& context : contexts) {
      if (outputGone_) break;
      Remove(context);
    }
    if (!contextLinked) RemoveOrphanContexts();
    for (const TemporaryFile& file : snapshot_.temporary) {
      if (outputGone_) break;
      if (sessionsLinked && store::FolderOf(file.path) == paths_.sessions) continue;
      RemoveTemporary(file.path, file.modified);
    }
    if (!contextLinked) RemoveContextTemporaries();
    return outputGone_ ? 1 : status_;
  }

 private:
  // True when the folder at `path` is a link (or cannot be inspected), which
  // is then said and not entered.
  bool Linked(const std::string& path) {
    try {
      if (reader_.EntryTypeNoFollow(path) != platform::EntryType::Link) return false;
      Say("--prune: " + ForTerminal(path) + " is a link; nothing in it was removed");
    } catch (const platform::Failure& failure) {
      Say("--prune: " + ForTerminal(failure.what()) + "; nothing in it was removed");
    }
    return true;
  }

  void Say(const std::string& line) {
    reader_.WriteError(std::string(kProgram) + line + "\n");
    status_ = 1;
  }

  void Print(const std::string& path) {
    if (!outputGone_ && !Emit(reader_, ForTerminal(path) + "\n")) outputGone_ = true;
  }

  // Removes the judged file while it is still the file that was read, and
  // prints it; a file put in its place stays, unprinted. True when the file
  // is gone now (or would be, in a dry run).
  bool Remove(const Judged& file) {
    if (!dryRun_) {
      try {
        if (reader_.RemoveIfSame(file.path, file.read.identity) == platform::Removal::Replaced) {
          return false;
        }
      } catch (const platform::Failure& failure) {
        Say(ForTerminal(failure.what()));
        return false;
      }
    }
    Print(file.path);
    return true;
  }

  // The stale and gone sessions' files, each judged by a read of it and of
  // its context file; the context files of those removed go to `contexts`.
  void RemoveSessions(bool contextLinked, std::vector<Judged>& contexts) {
    for (const Session* candidate : Ordered(snapshot_)) {
      if (outputGone_) break;
      if (candidate->remote || !IsStoreFileName(candidate->file)) continue;
      if (!IsGone(*candidate) && !IsStale(*candidate, view_)) continue;
      const std::string path = store::JoinPath(paths_.sessions, candidate->file, separator_);
      Judged file;
      const ReadEnd end = ReadToJudge(reader_, path, kMaxSessionBytes, file);
      if (end == ReadEnd::Gone) {
        // Ended already, as wanted; its context file is for whoever ended
        // it, or an orphan for a later prune.
        Print(path);
        continue;
      }
      if (end != ReadEnd::Read || !StoreDocument(file.read.bytes)) continue;
      auto session = ReadSession(candidate->file, file.read.bytes);
      if (!session) continue;
      // The context file is read after the session file: a run that has
      // written either one since the session file was read shows then.
      const std::string contextPath = store::JoinPath(paths_.context, candidate->file, separator_);
      const auto context =
          contextLinked ? std::nullopt : ReadStoreContext(reader_, contextPath, candidate->file);
      const std::optional<bool> alive =
          context ? HostAlive(system_, context->context, own_) : std::nullopt;
      // A host that runs keeps its session, however quiet it has been.
      if (alive == true) continue;
      const bool matches = context && ContextMatches(*context, *session);
      const bool gone = matches && alive == false;
      if (!gone && !IsStale(*session, view_)) continue;
      // A session file that stays (put back by a hook run, or not
      // removable) keeps its context file, and so does one whose context
      // file is of a later run.
      if (Remove(file) && matches) contexts.push_back(context->file);
    }
  }

  // Context files whose session file has gone some other way (a session
  // that ended while its context file could not be removed).
  void RemoveOrphanContexts() {
    std::unordered_set<std::string_view> withSession;
    for (const Session& session : snapshot_.sessions) {
      if (!session.remote) withSession.insert(session.file);
    }
    for (const std::string& name : snapshot_.unreadable) withSession.insert(name);
    for (const StoreSnapshot::ContextFile& file : snapshot_.contextFiles) {
      if (outputGone_) break;
      if (withSession.count(file.name) != 0) continue;
      const auto context = ReadStoreContext(reader_, file.path, file.name);
      if (!context || !OlderThan(context->file.read.modified, view_.now, kLeftoverAge)) continue;
      if (HostAlive(system_, context->context, own_) == true) continue;
      // Its session file may have come back since the store was read.
      try {
        if (reader_.EntryTypeNoFollow(store::JoinPath(paths_.sessions, file.name, separator_))) {
          continue;
        }
      } catch (const platform::Failure&) {
        continue;
      }
      Remove(context->file);
    }
  }

  void RemoveTemporary(const std::string& path, platform::Ticks listed) {
    if (!OlderThan(listed, view_.now, kLeftoverAge)) return;
    // Its age is taken again from the file that is removed.
    Judged file;
    if (ReadToJudge(reader_, path, 0, file) != ReadEnd::Read) return;
    if (!OlderThan(file.read.modified, view_.now, kLeftoverAge)) return;
    Remove(file);
  }

  // The hook's temporary files of context files.
  void RemoveContextTemporaries() {
    std::optional<std::vector<platform::FolderEntry>> entries;
    try {
      entries = reader_.ListFolder(paths_.context);
    } catch (const platform::Failure& failure) {
      Say("--prune: " + ForTerminal(failure.what()));
      return;
    }
    if (!entries) return;
    for (const platform::FolderEntry& entry : *entries) {
      if (outputGone_) break;
      if (entry.type != platform::EntryType::File) continue;
      const auto target = store::TemporaryTarget(entry.name);
      if (!target || !IsStoreFileName(*target)) continue;
      const std::string path = store::JoinPath(paths_.context, entry.name, separator_);
      Judged file;
      if (ReadToJudge(reader_, path, 0, file) != ReadEnd::Read) continue;
      if (OlderThan(file.read.modified, view_.now, kLeftoverAge)) Remove(file);
    }
  }

  platform::System& system_;
  platform::ReaderSystem& reader_;
  const StoreSnapshot& snapshot_;
  const ViewOptions& view_;
  const bool dryRun_;
  const char separator_;
  const store::StorePaths paths_;
  const OwnMachine own_;
  int status_ = 0;
  bool outputGone_ = false;
};

}  // namespace

int Prune(platform::System& system, platform::ReaderSystem& reader, const StoreSnapshot& snapshot,
          const ViewOptions& view, bool dryRun) {
  if (snapshot.storeExists && !snapshot.hasStoreFiles) {
    reader.WriteError(std::string(kProgram) + "--prune: " + ForTerminal(snapshot.store) +
                      " is no indicator store (it has no sessions folder, usage.json or "
                      "statusline-run.json); nothing was removed\n");
    return 2;
  }
  if (!snapshot.storeExists) return 0;
  return Pruner(system, reader, snapshot, view, dryRun).Run();
}

int RunPrune(const ModeContext& context, bool dryRun) {
  ViewOptions view = context.view;
  const auto snapshot = ReadOnce(context, view);
  if (!snapshot) return 1;
  return Prune(context.system, context.reader, *snapshot, view, dryRun);
}

}  // namespace sessions
