// Loading the local store into a snapshot, and reading one session file.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "input/json_reader.h"
#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/snapshot.h"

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

}  // namespace sessions
