// How asking another machine ended, and its outcome merged into the local
// snapshot.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sessions/model/snapshot.h"
#include "sessions/sources/remote_answer.h"

namespace sessions {

// How asking one host ended, as the platform reports it.
struct HostRun {
  bool started = true;       // false: the ssh command could not be started
  bool timedOut = false;     // given up after the host timeout
  bool tooLarge = false;     // its output passed kMaxRemoteBytes
  int exitCode = 0;          // ssh's exit status (255: ssh itself failed)
  std::string output;        // its standard output
  std::string errorOutput;   // its standard error (the start of it)
  std::string startFailure;  // with !started: why
};

// Why asking a host failed.
struct HostFailure {
  std::string reason;     // one line
  bool noReader = false;  // ssh got there, but the remote shell found no reader
  bool operator==(const HostFailure&) const = default;
};

// Why a host's run failed, or nullopt when it ended well; `answer` is that
// run's output read already. A run that ssh itself ended (status 255)
// never reached the host; one whose remote shell could not find or run the
// command (status 126 or 127, or its "command not found") has no reader
// there.
std::optional<HostFailure> HostProblem(const HostRun& run, const RemoteAnswer& answer,
                                       std::int64_t timeoutSeconds);

// Adds one host's outcome to the snapshot: its status in `remotes` and,
// when it answered, its sessions.
void MergeRemote(StoreSnapshot& snapshot, const std::string& destination,
                 const std::optional<HostFailure>& problem, RemoteAnswer answer);

// The first line of the text that is not empty, without its line end, and
// not ssh's note that it added a host key to its known hosts.
std::string FirstLine(std::string_view text);

}  // namespace sessions
