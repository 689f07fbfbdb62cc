// What the reader knows of a session beyond its file: its context file, and whether its host runs.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/model/snapshot.h"
#include "store/context_file.h"

namespace sessions {

// The most of one context file that is read; a larger one is no context
// file of this store. The hook's own are well under 1 KiB.
inline constexpr std::size_t kMaxContextBytes = 64 * 1024;

// The machine this reader runs on, as a context file would record it.
struct OwnMachine {
  std::string machine;
  std::string platform;
  std::string bootId;
};

// This machine's name, platform and boot id. Never fails.
OwnMachine ThisMachine(platform::System& system);

// Whether the host recorded in `context` still runs, from what was seen of
// the process with its id now (`seen`): true while a process with that id
// and the recorded start runs; false when none runs, another one has taken
// the id, or the machine has started again since; nullopt when it cannot
// be told: no host recorded, recorded on another machine or platform, or
// the process cannot be asked about.
std::optional<bool> JudgeHost(const store::SessionContext& context, const OwnMachine& own,
                              const platform::ProcessFacts& seen);

// True when the context was recorded on this machine and platform, so its
// host process can be looked for here.
bool RecordedHere(const store::SessionContext& context, const OwnMachine& own);

// JudgeHost with the process looked up through `system`, which is asked
// only when the context was recorded here.
std::optional<bool> HostAlive(platform::System& system, const store::SessionContext& context,
                              const OwnMachine& own);

// A context file as read: what it holds, and the time of the run that
// wrote it (nullopt when that cannot be read).
struct StoredContext {
  store::SessionContext context;
  std::optional<platform::Ticks> updated;
};

// The contexts of one snapshot's sessions: the context folder listed once,
// each session's context read just before its session file, and each host
// process asked about once. Never fails: a context folder that cannot be
// listed, and a context that cannot be read, leave sessions without one.
class SnapshotContexts {
 public:
  // Lists the context folder, every context file into
  // snapshot.contextFiles.
  SnapshotContexts(platform::System& system, platform::ReaderSystem& reader,
                   std::string contextFolder, StoreSnapshot& snapshot);
  // Lists nothing: Read looks for the context of any name on disk. For a
  // snapshot brought up to date one session at a time.
  SnapshotContexts(platform::System& system, platform::ReaderSystem& reader,
                   std::string contextFolder);

  // The context of the session file `fileName`: nullopt when none is
  // listed or it cannot be read.
  std::optional<StoredContext> Read(const std::string& fileName);

  // Keeps `stored`, the session's context read before its file, on the
  // session whole, and fills in its host, title, tmux pane, context time
  // and liveness from it. A session file of an event that writes the
  // context (which the hook writes first) whose context was read older
  // than it has its context read again once, so that it gets the context
  // of its own run. Returns the context whose host was judged to run
  // (alive true), so that the host can be asked about again later without
  // reading the file; nullopt otherwise.
  std::optional<store::SessionContext> AddTo(Session& session, std::optional<StoredContext> stored);

 private:
  platform::System& system_;
  platform::ReaderSystem& reader_;
  std::string folder_;
  std::vector<std::string> names_;  // sorted
  bool listed_ = true;              // false: names_ is not asked
  std::optional<OwnMachine> own_;
  // One lookup for each host process: a host that ran several sessions
  // (one after another, or side by side) is asked about once.
  std::map<std::uint32_t, platform::ProcessFacts> seen_;
};

}  // namespace sessions
