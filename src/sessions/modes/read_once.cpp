#include "sessions/modes/read_once.h"

#include <string>
#include <vector>

#include "platform/failure.h"
#include "sessions/model/text.h"
#include "sessions/sources/local_store.h"

namespace sessions {

std::optional<StoreSnapshot> ReadOnce(const ModeContext& context, ViewOptions& view) {
  // The hosts are asked first, so that they answer while the local store
  // is read.
  std::optional<HostQuery> query;
  if (!context.hosts.hosts.empty()) {
    query.emplace(context.reader, context.hosts, std::vector<std::string>{"--json"});
  }
  StoreSnapshot snapshot;
  try {
    snapshot = LoadSnapshot(context.system, context.reader, context.store);
  } catch (const platform::Failure& failure) {
    context.reader.WriteError(
        "lanternfly-sessions: cannot read the store: " + ForTerminal(failure.what()) + "\n");
    return std::nullopt;
  }
  // The clock is read after the files, so that no file looks newer than
  // the reading.
  std::vector<HostRun> runs;
  if (query) runs = query->Finish();
  view.now = context.system.UtcNow();
  if (query) MergeAnswers(snapshot, context.hosts, runs, view.now);
  return snapshot;
}

}  // namespace sessions
