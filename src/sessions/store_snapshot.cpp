/*
 * Reads the store folder into one StoreSnapshot: the session files first, then the usage and run
 * record documents, with leftover temporary files gathered from both folder listings. ParseObject
 * is the common gate, so a file counts as readable only when its bytes parse to a JSON object. A
 * failure to read a single file is caught where it happens and costs only that file's entry, while
 * a failure to list a folder goes up to the caller.
 */
#include "sessions/store_snapshot.h"

#include <algorithm>

#include "input/lookup.h"
#include "platform/failure.h"
#include "sessions/text.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

// The size is compared first because the subtraction would wrap around for a text shorter than its
// ending.
bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// The parsed bytes when they are a JSON object; nullopt otherwise.
std::optional<input::Document> ParseObject(std::string bytes) {
  // Bytes that Parse rejects with a Failure and valid JSON with another root, such as [], end in
  // the same nullopt, so callers need only one check.
  try {
    input::Document document = input::Document::Parse(platform::ByteBuffer(std::move(bytes)));
    if (document.KindOf(document.Root()) != input::Kind::Object) return std::nullopt;
    return document;
  } catch (const platform::Failure&) {
    return std::nullopt;
  }
}

// The kind is checked before the body is read, so a number, an object or null under this name
// counts the same as no member at all.
std::optional<std::string> StringMember(const input::Document& document, std::string_view name) {
  const auto value = input::FindMember(document, name);
  if (!value || document.KindOf(*value) != input::Kind::String) return std::nullopt;
  return DecodeLenient(document.StringBody(value->offset));
}

// Reads an optional document of the store: nullopt when it is missing or
// is no object; `unreadable` tells the two apart.
std::optional<input::Document> LoadDocument(platform::ReaderSystem& system, const std::string& path,
                                            bool& unreadable) {
  // Cleared first, since a missing file returns early and must not keep an old true from the
  // caller's variable.
  unreadable = false;
  std::optional<std::string> bytes;
  try {
    bytes = system.ReadShared(path);
  } catch (const platform::Failure&) {
    unreadable = true;
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  auto document = ParseObject(std::move(*bytes));
  // The bytes were there, so having no document now means the content is at fault.
  unreadable = !document;
  return document;
}

// Works from a listing the caller already has, so `folder` must be the folder that `entries` came
// from; the paths are joined from it. Results are added to `out`, which lets the store and its
// sessions folder fill one list.
void CollectTemporary(platform::ReaderSystem& system,
                      const std::vector<platform::FolderEntry>& entries, const std::string& folder,
                      char separator, std::vector<TemporaryFile>& out) {
  for (const auto& entry : entries) {
    if (entry.type != platform::EntryType::File || !EndsWith(entry.name, ".tmp")) continue;
    std::string path = store::JoinPath(folder, entry.name, separator);
    try {
      // A temporary file that has gone since the listing is left out.
      if (const auto modified = system.ModifiedTime(path)) {
        out.push_back({std::move(path), *modified});
      }
    } catch (const platform::Failure&) {
      // Its age is unknown, so it is never pruned.
    }
  }
}

}  // namespace

std::string SessionsFolder(const std::string& store, char separator) {
  return store::JoinPath(store, "sessions", separator);
}

// Only a root that is no object rejects the file. A missing or mistyped member just leaves its
// field nullopt, so even {} gives a session, one with nothing but its file name.
std::optional<Session> ReadSession(const std::string& file, std::string bytes) {
  const auto document = ParseObject(std::move(bytes));
  if (!document) return std::nullopt;
  Session session;
  session.file = file;
  session.sessionId = StringMember(*document, "sessionId");
  session.state = StringMember(*document, "state");
  session.cwd = StringMember(*document, "cwd");
  session.transcriptPath = StringMember(*document, "transcriptPath");
  session.event = StringMember(*document, "event");
  session.detail = StringMember(*document, "detail");
  session.updatedUtc = StringMember(*document, "updatedUtc");
  // The text stays in updatedUtc even when no time can be read from it, so `updated` may be
  // nullopt while updatedUtc is set.
  if (session.updatedUtc) session.updated = store::ParseTimestamp(*session.updatedUtc);
  return session;
}

StoreSnapshot LoadSnapshot(platform::ReaderSystem& system, const std::string& store,
                           char separator) {
  StoreSnapshot snapshot;
  snapshot.store = store;
  const auto top = system.ListFolder(store);
  // Leaves storeExists false and all lists empty, which tells a store that is not there from one
  // that is there but holds no sessions.
  if (!top) return snapshot;
  snapshot.storeExists = true;
  CollectTemporary(system, *top, store, separator, snapshot.temporary);

  const std::string folder = SessionsFolder(store, separator);
  if (const auto entries = system.ListFolder(folder)) {
    std::vector<std::string> names;
    for (const auto& entry : *entries) {
      if (entry.type == platform::EntryType::File && EndsWith(entry.name, ".json")) {
        names.push_back(entry.name);
      }
    }
    // Makes the order independent of the listing; sessions and unreadable both follow it. It
    // compares characters, not numbers: "s10.json" comes before "s2.json".
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      std::optional<std::string> bytes;
      try {
        bytes = system.ReadShared(store::JoinPath(folder, name, separator));
      } catch (const platform::Failure&) {
        // A failed read and, below, bytes that are no object both put the name here; the loop goes
        // on, so one bad file does not hide the other sessions.
        snapshot.unreadable.push_back(name);
        continue;
      }
      // A file removed since the listing is simply gone.
      if (!bytes) continue;
      if (auto session = ReadSession(name, std::move(*bytes))) {
        snapshot.sessions.push_back(std::move(*session));
      } else {
        snapshot.unreadable.push_back(name);
      }
    }
    CollectTemporary(system, *entries, folder, separator, snapshot.temporary);
  }

  // Loaded even when there is no sessions folder, since these documents lie directly in the store.
  snapshot.usage = LoadDocument(system, store::JoinPath(store, "usage.json", separator),
                                snapshot.usageUnreadable);
  bool runRecordUnreadable = false;
  // The run record is written in place, so a partial one is normal for a
  // moment and is not reported.
  snapshot.statusLine = LoadDocument(
      system, store::JoinPath(store, "statusline-run.json", separator), runRecordUnreadable);
  return snapshot;
}

}  // namespace sessions
