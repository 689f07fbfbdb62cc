#include "sessions/sources/session_context.h"

#include <algorithm>
#include <map>

#include "input/lookup.h"
#include "platform/failure.h"
#include "sessions/sources/local_store.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

// The time that a document's updatedUtc names; nullopt when it has none
// that can be read.
std::optional<platform::Ticks> RunTime(std::string bytes) {
  try {
    const input::Document document = input::Document::Parse(
        platform::ByteBuffer(std::move(bytes)), input::ParseOptions{.skipByteOrderMark = false});
    const auto updated = input::LookupText(document, "updatedUtc");
    if (!updated) return std::nullopt;
    return store::ParseTimestamp(*updated);
  } catch (...) {
    return std::nullopt;
  }
}

// The context file at `path`; nullopt when it is missing, too large or
// unreadable.
std::optional<StoredContext> ReadContextAt(platform::ReaderSystem& reader,
                                           const std::string& path) {
  try {
    auto read = reader.ReadSharedUpTo(path, kMaxContextBytes);
    if (!read || read->tooLarge) return std::nullopt;
    store::SessionContext context = store::ReadContext(read->bytes);
    return StoredContext{std::move(context), RunTime(std::move(read->bytes))};
  } catch (...) {
    return std::nullopt;
  }
}

// True when the session file comes from a run that also wrote its context,
// and the context read is from an earlier run.
bool ContextIsBehind(const Session& session, const StoredContext& stored) {
  return session.event && store::RecordsContext(*session.event) && session.updated &&
         stored.updated && *stored.updated < *session.updated;
}

}  // namespace

OwnMachine ThisMachine(platform::System& system) {
  return OwnMachine{system.MachineName(), system.PlatformName(), system.BootId()};
}

bool RecordedHere(const store::SessionContext& context, const OwnMachine& own) {
  return !context.machine.empty() && context.machine == own.machine && !context.platform.empty() &&
         context.platform == own.platform;
}

std::optional<bool> JudgeHost(const store::SessionContext& context, const OwnMachine& own,
                              const platform::ProcessFacts& seen) {
  if (!context.host || !RecordedHere(context, own)) return std::nullopt;
  if (!context.bootId.empty()) {
    // Process ids and start times count from a boot: after another one
    // they name other processes.
    if (own.bootId.empty()) return std::nullopt;
    if (own.bootId != context.bootId) return false;
  }
  switch (seen.presence) {
    case platform::ProcessPresence::Absent:
      return false;
    case platform::ProcessPresence::Unknown:
      return std::nullopt;
    case platform::ProcessPresence::Running:
      break;
  }
  // A process with the id runs; where both starts are known they must be
  // the same, or the id has gone to another process. Where they are not,
  // a running process is all there is to go by.
  if (!context.host->started.empty() && !seen.started.empty()) {
    return seen.started == context.host->started;
  }
  return true;
}

std::optional<bool> HostAlive(platform::System& system, const store::SessionContext& context,
                              const OwnMachine& own) {
  if (!context.host || !RecordedHere(context, own)) return std::nullopt;
  return JudgeHost(context, own, system.IdentifyProcess(context.host->pid));
}

SnapshotContexts::SnapshotContexts(platform::System& system, platform::ReaderSystem& reader,
                                   std::string contextFolder, StoreSnapshot& snapshot)
    : system_(system), reader_(reader), folder_(std::move(contextFolder)) {
  std::optional<std::vector<platform::FolderEntry>> entries;
  try {
    entries = reader_.ListFolder(folder_);
  } catch (const platform::Failure&) {
    return;
  }
  if (!entries) return;
  names_ = JsonFileNames(*entries);
  for (const std::string& name : names_) {
    snapshot.contextFiles.push_back({store::JoinPath(folder_, name, system_.Separator()), name});
  }
}

SnapshotContexts::SnapshotContexts(platform::System& system, platform::ReaderSystem& reader,
                                   std::string contextFolder)
    : system_(system), reader_(reader), folder_(std::move(contextFolder)), listed_(false) {}

std::optional<StoredContext> SnapshotContexts::Read(const std::string& fileName) {
  if (listed_ && !std::binary_search(names_.begin(), names_.end(), fileName)) return std::nullopt;
  return ReadContextAt(reader_, store::JoinPath(folder_, fileName, system_.Separator()));
}

std::optional<store::SessionContext> SnapshotContexts::AddTo(Session& session,
                                                             std::optional<StoredContext> stored) {
  if (!stored) return std::nullopt;
  // The run that wrote this session file wrote its context first, after
  // the context was read: that context is on disk now.
  if (ContextIsBehind(session, *stored)) {
    stored = ReadContextAt(reader_, store::JoinPath(folder_, session.file, system_.Separator()));
    if (!stored) return std::nullopt;
  }
  session.context = std::move(stored->context);
  const store::SessionContext& context = *session.context;
  if (!context.machine.empty()) session.host = context.machine;
  session.title = context.title;
  session.tmuxPane = context.tmuxPane;
  session.contextUpdated = stored->updated;
  if (!own_) own_ = ThisMachine(system_);
  if (!context.host || !RecordedHere(context, *own_)) return std::nullopt;
  auto process = seen_.find(context.host->pid);
  if (process == seen_.end()) {
    process = seen_.emplace(context.host->pid, system_.IdentifyProcess(context.host->pid)).first;
  }
  session.alive = JudgeHost(context, *own_, process->second);
  if (session.alive != true) return std::nullopt;
  return session.context;
}

}  // namespace sessions
