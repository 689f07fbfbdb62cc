#include "sessions/session_context.h"

#include <algorithm>
#include <map>

#include "platform/failure.h"
#include "store/locations.h"

namespace sessions {

namespace {

// The context file at `path`; nullopt when it is missing, too large or
// unreadable.
std::optional<store::SessionContext> ReadContextAt(platform::ReaderSystem& reader,
                                                   const std::string& path) {
  try {
    auto read = reader.ReadSharedUpTo(path, kMaxContextBytes);
    if (!read || read->tooLarge) return std::nullopt;
    return store::ReadContext(read->bytes);
  } catch (...) {
    return std::nullopt;
  }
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
  return ReadContextAt(
      reader, store::JoinPath(store::StorePathsIn(store, separator).context, fileName, separator));
}

void AddContexts(platform::System& system, platform::ReaderSystem& reader,
                 const std::string& contextFolder, StoreSnapshot& snapshot) {
  std::optional<std::vector<platform::FolderEntry>> entries;
  try {
    entries = reader.ListFolder(contextFolder);
  } catch (const platform::Failure&) {
    return;
  }
  if (!entries) return;
  const char separator = system.Separator();
  const std::vector<std::string> names = JsonFileNames(*entries);
  for (const std::string& name : names) {
    snapshot.contextFiles.push_back({store::JoinPath(contextFolder, name, separator), name});
  }
  std::optional<OwnMachine> own;
  // One lookup for each host process: a host that ran several sessions
  // (one after another, or side by side) is asked about once.
  std::map<std::uint32_t, platform::ProcessFacts> seen;
  for (Session& session : snapshot.sessions) {
    if (!std::binary_search(names.begin(), names.end(), session.file)) continue;
    const auto context =
        ReadContextAt(reader, store::JoinPath(contextFolder, session.file, separator));
    if (!context) continue;
    if (!context->machine.empty()) session.host = context->machine;
    session.title = context->title;
    session.tmuxPane = context->tmuxPane;
    if (!own) own = ThisMachine(system);
    if (!context->host || !RecordedHere(*context, *own)) continue;
    auto found = seen.find(context->host->pid);
    if (found == seen.end()) {
      found = seen.emplace(context->host->pid, system.IdentifyProcess(context->host->pid)).first;
    }
    session.alive = JudgeHost(*context, *own, found->second);
  }
}

}  // namespace sessions
