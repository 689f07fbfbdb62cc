#include "sessions/session_context.h"

#include <algorithm>
#include <iterator>
#include <map>

#include "input/lookup.h"
#include "platform/failure.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

constexpr std::size_t kMaxContextBytes = 64 * 1024;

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

std::optional<store::SessionContext> LoadContext(platform::System& system,
                                                 platform::ReaderSystem& reader,
                                                 const std::string& store,
                                                 const std::string& fileName) {
  const char separator = system.Separator();
  auto stored = ReadContextAt(
      reader, store::JoinPath(store::StorePathsIn(store, separator).context, fileName, separator));
  if (!stored) return std::nullopt;
  return std::move(stored->context);
}

ContextsRead ReadContexts(platform::System& system, platform::ReaderSystem& reader,
                          const std::string& contextFolder,
                          const std::vector<std::string>& sessionFiles, StoreSnapshot& snapshot) {
  ContextsRead contexts;
  std::optional<std::vector<platform::FolderEntry>> entries;
  try {
    entries = reader.ListFolder(contextFolder);
  } catch (const platform::Failure&) {
    return contexts;
  }
  if (!entries) return contexts;
  const char separator = system.Separator();
  const std::vector<std::string> names = JsonFileNames(*entries);
  for (const std::string& name : names) {
    snapshot.contextFiles.push_back({store::JoinPath(contextFolder, name, separator), name});
  }
  // Both lists are sorted: the names they share are the sessions' contexts.
  std::vector<std::string> shared;
  std::set_intersection(names.begin(), names.end(), sessionFiles.begin(), sessionFiles.end(),
                        std::back_inserter(shared));
  for (std::string& name : shared) {
    if (auto stored = ReadContextAt(reader, store::JoinPath(contextFolder, name, separator))) {
      contexts.emplace(std::move(name), std::move(*stored));
    }
  }
  return contexts;
}

void AddContexts(platform::System& system, platform::ReaderSystem& reader,
                 const std::string& contextFolder, ContextsRead contexts, StoreSnapshot& snapshot) {
  const char separator = system.Separator();
  std::optional<OwnMachine> own;
  // One lookup for each host process: a host that ran several sessions
  // (one after another, or side by side) is asked about once.
  std::map<std::uint32_t, platform::ProcessFacts> seen;
  for (Session& session : snapshot.sessions) {
    const auto found = contexts.find(session.file);
    if (found == contexts.end()) continue;
    StoredContext& stored = found->second;
    // The run that wrote this session file wrote its context first, after
    // the context was read: that context is on disk now.
    if (ContextIsBehind(session, stored)) {
      auto again = ReadContextAt(reader, store::JoinPath(contextFolder, session.file, separator));
      if (!again) continue;
      stored = std::move(*again);
    }
    const store::SessionContext& context = stored.context;
    if (!context.machine.empty()) session.host = context.machine;
    session.title = context.title;
    session.tmuxPane = context.tmuxPane;
    session.contextUpdated = stored.updated;
    if (!own) own = ThisMachine(system);
    if (!context.host || !RecordedHere(context, *own)) continue;
    auto process = seen.find(context.host->pid);
    if (process == seen.end()) {
      process = seen.emplace(context.host->pid, system.IdentifyProcess(context.host->pid)).first;
    }
    session.alive = JudgeHost(context, *own, process->second);
  }
}

}  // namespace sessions
