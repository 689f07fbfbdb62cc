#include "sessions/sources/local_store.h"

#include <algorithm>
#include <chrono>

#include "input/lookup.h"
#include "platform/failure.h"
#include "sessions/model/json_out.h"
#include "sessions/model/text.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The parsed bytes when they are a JSON object; nullopt otherwise.
std::optional<input::Document> ParseObject(std::string bytes) {
  try {
    input::Document document = input::Document::Parse(platform::ByteBuffer(std::move(bytes)));
    if (document.KindOf(document.Root()) != input::Kind::Object) return std::nullopt;
    return document;
  } catch (const platform::Failure&) {
    return std::nullopt;
  }
}

// The members a session file has, as the hook writes them.
constexpr std::string_view kKnownMembers[] = {"sessionId", "state",  "cwd",       "transcriptPath",
                                              "event",     "detail", "updatedUtc"};

// A value as compact JSON text.
std::string JsonText(const input::Document& document, input::ValueRef value) {
  JsonOut json(false);
  json.Copy(document, value);
  return json.Result();
}

// The text of a root member as StoredText reads it; a missing member nullopt.
std::optional<std::string> MemberText(const input::Document& document, std::string_view name) {
  const auto value = input::FindMember(document, name);
  if (!value) return std::nullopt;
  return StoredText(document, *value);
}

// How often, and how far apart, the run record is read again when it does
// not parse: a run of the status line may be writing it at that moment.
constexpr int kRunRecordTries = 4;
constexpr std::chrono::milliseconds kRunRecordPause{25};

// Reads an optional document of the store: the bytes when they are an
// object; nullopt when it is missing or is no object, and then `unreadable`
// tells the two apart.
std::optional<std::string> LoadDocument(platform::ReaderSystem& reader, const std::string& path,
                                        bool& unreadable) {
  unreadable = false;
  std::optional<std::string> bytes;
  try {
    bytes = reader.ReadShared(path);
  } catch (const platform::Failure&) {
    unreadable = true;
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  unreadable = !ParseObject(*bytes);
  if (unreadable) return std::nullopt;
  return bytes;
}

// The hook's own temporary files among the entries, by name: in sessions/
// those of session files, at the top those of usage.json.
void CollectTemporary(platform::ReaderSystem& reader,
                      const std::vector<platform::FolderEntry>& entries, const std::string& folder,
                      bool sessionsFolder, char separator, std::vector<TemporaryFile>& out) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (entry.type == platform::EntryType::File &&
        IsStoreTemporary(entry.name,
                         sessionsFolder ? TemporaryOf::SessionFiles : TemporaryOf::Top)) {
      names.push_back(entry.name);
    }
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string path = store::JoinPath(folder, name, separator);
    if (auto modified = TemporaryAge(reader, path)) out.push_back({std::move(path), *modified});
  }
}

}  // namespace

bool IsStoreTemporary(std::string_view name, TemporaryOf folder) {
  const auto target = store::TemporaryTarget(name);
  return target && (folder == TemporaryOf::SessionFiles || *target == store::kUsageName);
}

std::optional<platform::Ticks> TemporaryAge(platform::ReaderSystem& reader,
                                            const std::string& path) {
  try {
    // A temporary file that has gone since the listing is left out.
    return reader.ModifiedTime(path);
  } catch (const platform::Failure&) {
    // Its age is unknown, so it is never pruned.
    return std::nullopt;
  }
}

StoredSession ReadStoredSession(platform::ReaderSystem& reader, SnapshotContexts& contexts,
                                const std::string& sessionsFolder, const std::string& name,
                                char separator) {
  // The hook removes a session file before its context, and writes a
  // context before its session file. So each context is read before its
  // session file: a session file still there after its context was read
  // has not ended meanwhile, and one written meanwhile by a run that
  // writes the context finds that context on disk.
  std::optional<StoredContext> context = contexts.Read(name);
  StoredSession stored;
  std::optional<platform::LimitedRead> read;
  try {
    read =
        reader.ReadSharedUpTo(store::JoinPath(sessionsFolder, name, separator), kMaxSessionBytes);
  } catch (const platform::Failure&) {
    stored.outcome = StoredSession::Outcome::Unreadable;
    return stored;
  }
  // A file removed since the listing is simply gone.
  if (!read) return stored;
  if (read->tooLarge) {
    stored.outcome = StoredSession::Outcome::TooLarge;
  } else if (auto session = ReadSession(name, std::move(read->bytes))) {
    stored.outcome = StoredSession::Outcome::Read;
    stored.liveHost = contexts.AddTo(*session, std::move(context));
    stored.session = std::move(*session);
  } else {
    stored.outcome = StoredSession::Outcome::Unreadable;
  }
  return stored;
}

void LoadTopDocuments(platform::System& system, platform::ReaderSystem& reader,
                      const std::string& store, TopDocuments& documents, bool usage,
                      bool runRecord) {
  const store::StorePaths paths = store::StorePathsIn(store, system.Separator());
  if (usage) documents.usage = LoadDocument(reader, paths.usage, documents.usageUnreadable);
  if (!runRecord) return;
  for (int attempt = 1;; ++attempt) {
    documents.statusLine =
        LoadDocument(reader, paths.statusLineRun, documents.statusLineUnreadable);
    if (!documents.statusLineUnreadable || attempt == kRunRecordTries) break;
    system.SleepFor(kRunRecordPause);
  }
}

void TopDocuments::AddTo(StoreSnapshot& snapshot) const {
  if (usage) snapshot.usage = ParseObject(*usage);
  if (usageUnreadable) snapshot.unreadable.emplace_back(store::kUsageName);
  if (usage || usageUnreadable) snapshot.hasStoreFiles = true;
  if (statusLine) snapshot.statusLine = ParseObject(*statusLine);
  if (statusLineUnreadable) snapshot.unreadable.emplace_back(store::kRunRecordName);
  if (statusLine || statusLineUnreadable) snapshot.hasStoreFiles = true;
}

std::optional<std::string> StoredText(const input::Document& document, input::ValueRef value) {
  if (document.KindOf(value) == input::Kind::Null) return std::nullopt;
  if (document.KindOf(value) != input::Kind::String) return JsonText(document, value);
  return DecodeLenient(document.StringBody(value.offset));
}

bool IsHookMember(std::string_view name) {
  return std::find(std::begin(kKnownMembers), std::end(kKnownMembers), name) !=
         std::end(kKnownMembers);
}

std::string SessionsFolder(const std::string& store, char separator) {
  return store::JoinPath(store, store::kSessionsName, separator);
}

std::vector<std::string> JsonFileNames(const std::vector<platform::FolderEntry>& entries) {
  std::vector<std::string> names;
  for (const auto& entry : entries) {
    if (entry.type == platform::EntryType::File && EndsWith(entry.name, ".json")) {
      names.push_back(entry.name);
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::pair<std::string, std::string>> UnknownMembers(const input::Document& document) {
  std::vector<std::pair<std::string, std::string>> members;
  for (const input::RootMember& member : document.RootMembers()) {
    std::string name = DecodeLenient(document.StringBody(member.name));
    if (IsHookMember(name)) continue;
    members.emplace_back(std::move(name), JsonText(document, {member.value}));
  }
  return members;
}

std::optional<Session> ReadSession(const std::string& file, std::string bytes) {
  const auto document = ParseObject(std::move(bytes));
  if (!document) return std::nullopt;
  Session session;
  session.file = file;
  session.sessionId = MemberText(*document, "sessionId");
  session.state = MemberText(*document, "state");
  session.cwd = MemberText(*document, "cwd");
  session.transcriptPath = MemberText(*document, "transcriptPath");
  session.event = MemberText(*document, "event");
  session.detail = MemberText(*document, "detail");
  session.updatedUtc = MemberText(*document, "updatedUtc");
  if (session.updatedUtc) session.updated = store::ParseTimestamp(*session.updatedUtc);
  session.extra = UnknownMembers(*document);
  return session;
}

StoreSnapshot LoadSnapshot(platform::System& system, platform::ReaderSystem& reader,
                           const std::string& store) {
  LoadDetails details;
  return LoadSnapshot(system, reader, store, details);
}

StoreSnapshot LoadSnapshot(platform::System& system, platform::ReaderSystem& reader,
                           const std::string& store, LoadDetails& details) {
  details = LoadDetails{};
  const char separator = system.Separator();
  const store::StorePaths paths = store::StorePathsIn(store, separator);
  StoreSnapshot snapshot;
  snapshot.store = store;
  const auto top = reader.ListFolder(store);
  if (!top) return snapshot;
  snapshot.storeExists = true;
  CollectTemporary(reader, *top, store, false, separator, snapshot.temporary);
  details.topTemporary = snapshot.temporary.size();

  // The context folder is listed after sessions/, so that the context of
  // every session file listed, written first, is listed too.
  const auto entries = reader.ListFolder(paths.sessions);
  SnapshotContexts contexts(system, reader, paths.context, snapshot);
  if (entries) {
    snapshot.hasStoreFiles = true;
    details.sessionsListed = true;
    for (const std::string& name : JsonFileNames(*entries)) {
      StoredSession stored = ReadStoredSession(reader, contexts, paths.sessions, name, separator);
      switch (stored.outcome) {
        case StoredSession::Outcome::Gone:
          break;
        case StoredSession::Outcome::TooLarge:
          snapshot.tooLarge.push_back(name);
          [[fallthrough]];
        case StoredSession::Outcome::Unreadable:
          snapshot.unreadable.push_back(name);
          break;
        case StoredSession::Outcome::Read:
          if (stored.liveHost) details.liveHosts.emplace(name, std::move(*stored.liveHost));
          snapshot.sessions.push_back(std::move(stored.session));
          break;
      }
    }
    CollectTemporary(reader, *entries, paths.sessions, true, separator, snapshot.temporary);
  }

  LoadTopDocuments(system, reader, store, details.documents, true, true);
  details.documents.AddTo(snapshot);
  return snapshot;
}

}  // namespace sessions
