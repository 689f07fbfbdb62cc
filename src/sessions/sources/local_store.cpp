#include "sessions/sources/local_store.h"

#include <algorithm>
#include <chrono>

#include "input/lookup.h"
#include "platform/failure.h"
#include "sessions/model/json_out.h"
#include "sessions/model/text.h"
#include "sessions/sources/session_context.h"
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

// Reads an optional document of the store: nullopt when it is missing or
// is no object, and then `unreadable` tells the two apart.
std::optional<input::Document> LoadDocument(platform::ReaderSystem& reader, const std::string& path,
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
  auto document = ParseObject(std::move(*bytes));
  unreadable = !document;
  return document;
}

// The hook's own temporary files among the entries: in sessions/ those of
// session files, at the top those of usage.json.
void CollectTemporary(platform::ReaderSystem& reader,
                      const std::vector<platform::FolderEntry>& entries, const std::string& folder,
                      bool sessionsFolder, char separator, std::vector<TemporaryFile>& out) {
  for (const auto& entry : entries) {
    if (entry.type != platform::EntryType::File) continue;
    const auto target = store::TemporaryTarget(entry.name);
    if (!target || (!sessionsFolder && *target != store::kUsageName)) continue;
    std::string path = store::JoinPath(folder, entry.name, separator);
    try {
      // A temporary file that has gone since the listing is left out.
      if (const auto modified = reader.ModifiedTime(path)) {
        out.push_back({std::move(path), *modified});
      }
    } catch (const platform::Failure&) {
      // Its age is unknown, so it is never pruned.
    }
  }
}

}  // namespace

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
  const char separator = system.Separator();
  const store::StorePaths paths = store::StorePathsIn(store, separator);
  StoreSnapshot snapshot;
  snapshot.store = store;
  const auto top = reader.ListFolder(store);
  if (!top) return snapshot;
  snapshot.storeExists = true;
  CollectTemporary(reader, *top, store, false, separator, snapshot.temporary);

  // The context folder is listed after sessions/, so that the context of
  // every session file listed, written first, is listed too.
  const auto entries = reader.ListFolder(paths.sessions);
  SnapshotContexts contexts(system, reader, paths.context, snapshot);
  if (entries) {
    snapshot.hasStoreFiles = true;
    for (const std::string& name : JsonFileNames(*entries)) {
      // The hook removes a session file before its context, and writes a
      // context before its session file. So each context is read before
      // its session file: a session file still there after its context was
      // read has not ended meanwhile, and one written meanwhile by a run
      // that writes the context finds that context on disk.
      std::optional<StoredContext> context = contexts.Read(name);
      std::optional<platform::LimitedRead> read;
      try {
        read = reader.ReadSharedUpTo(store::JoinPath(paths.sessions, name, separator),
                                     kMaxSessionBytes);
      } catch (const platform::Failure&) {
        snapshot.unreadable.push_back(name);
        continue;
      }
      // A file removed since the listing is simply gone.
      if (!read) continue;
      if (read->tooLarge) {
        snapshot.unreadable.push_back(name);
        snapshot.tooLarge.push_back(name);
      } else if (auto session = ReadSession(name, std::move(read->bytes))) {
        contexts.AddTo(*session, std::move(context));
        snapshot.sessions.push_back(std::move(*session));
      } else {
        snapshot.unreadable.push_back(name);
      }
    }
    CollectTemporary(reader, *entries, paths.sessions, true, separator, snapshot.temporary);
  }

  bool unreadable = false;
  snapshot.usage = LoadDocument(reader, paths.usage, unreadable);
  if (unreadable) snapshot.unreadable.emplace_back(store::kUsageName);
  if (snapshot.usage || unreadable) snapshot.hasStoreFiles = true;
  for (int attempt = 1;; ++attempt) {
    snapshot.statusLine = LoadDocument(reader, paths.statusLineRun, unreadable);
    if (!unreadable || attempt == kRunRecordTries) break;
    system.SleepFor(kRunRecordPause);
  }
  if (unreadable) snapshot.unreadable.emplace_back(store::kRunRecordName);
  if (snapshot.statusLine || unreadable) snapshot.hasStoreFiles = true;
  return snapshot;
}

}  // namespace sessions
