// Asking other machines for their sessions: every host at once, each
// through its own ssh, with a time limit and a size limit.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/sources/remote.h"

namespace sessions {

// Where and how hosts are asked.
struct HostSettings {
  std::vector<std::string> ssh = {"ssh"};  // the ssh command's words
  std::vector<std::string> hosts;          // ssh destinations
  std::string remoteCommand = "lanternfly-sessions";
  std::int64_t timeoutSeconds = 10;
};

// The ssh command's words: LANTERNFLY_SSH split as a shell would (where
// backslashes separate folders, without backslash escapes), or just "ssh"
// when it is unset or blank. nullopt when it cannot be split.
std::optional<std::vector<std::string>> SshWords(platform::System& system);

// Hosts being asked: one ssh each, all started by the constructor and read
// at the same time, so that asking takes as long as the slowest host.
class HostQuery {
 public:
  // Starts `remoteCommand` followed by `arguments` on every host. When
  // `cancel` becomes true, the hosts still being read are given up within
  // a fifth of a second, as if they had run out of time.
  HostQuery(platform::ReaderSystem& reader, const HostSettings& settings,
            const std::vector<std::string>& arguments, const std::atomic<bool>* cancel = nullptr);
  HostQuery(const HostQuery&) = delete;
  HostQuery& operator=(const HostQuery&) = delete;
  // Gives up the hosts still being read, within a fifth of a second.
  ~HostQuery();

  // Waits until every host has answered, failed or run out of time, and
  // returns how each went, in the order of the hosts. Call it once.
  std::vector<HostRun> Finish();

 private:
  struct Pending;
  std::vector<std::unique_ptr<Pending>> pending_;
  std::atomic<bool> abandoned_{false};
};

// Brings forward the pane of a session of another host: runs
// `ssh -t DEST lanternfly-sessions --focus=ID` there, sharing this
// program's terminal, with the session id (or its file name) quoted so
// that the remote shell reads it as one word. Returns 0 when that
// succeeded, 1 otherwise (ssh and the remote reader say why on standard
// error). Throws platform::Failure when ssh cannot be started.
int FocusRemote(platform::ReaderSystem& reader, const HostSettings& settings,
                const Session& session);

// Asks every host for its sessions and adds them, or the reason each could
// not be asked, to the snapshot. `answered` is the clock after the answers.
void MergeAnswers(StoreSnapshot& snapshot, const HostSettings& settings,
                  const std::vector<HostRun>& runs, platform::Ticks answered);

}  // namespace sessions
