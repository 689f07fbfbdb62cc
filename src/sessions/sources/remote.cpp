#include "sessions/sources/remote.h"

namespace sessions {

namespace {

// True for a shell's words that a command was not found: sh, bash, zsh
// and csh ("command not found", "not found"), fish ("Unknown command")
// and cmd.exe ("is not recognized as an internal or external command").
bool SaysCommandNotFound(std::string_view line) {
  for (const std::string_view words :
       {"ommand not found", ": not found", "Unknown command", "not recognized as an internal"}) {
    if (line.find(words) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

std::optional<HostFailure> HostProblem(const HostRun& run, const RemoteAnswer& answer,
                                       std::int64_t timeoutSeconds) {
  if (!run.started) return HostFailure{run.startFailure};
  if (run.timedOut) return HostFailure{"no answer within " + std::to_string(timeoutSeconds) + "s"};
  if (run.tooLarge) return HostFailure{"answered more than 16 MiB"};
  if (run.exitCode == 0 && !answer.error) return std::nullopt;
  // ssh and the remote shell say what went wrong on standard error.
  std::string line = FirstLine(run.errorOutput);
  HostFailure failure;
  failure.noReader = run.exitCode == 126 || run.exitCode == 127 ||
                     (run.exitCode != 255 && SaysCommandNotFound(line));
  if (!line.empty()) {
    failure.reason = std::move(line);
  } else if (run.exitCode != 0) {
    failure.reason = "ssh ended with status " + std::to_string(run.exitCode);
  } else {
    failure.reason = answer.error.value_or("");
  }
  return failure;
}

void MergeRemote(StoreSnapshot& snapshot, const std::string& destination,
                 const std::optional<HostFailure>& problem, RemoteAnswer answer) {
  snapshot.withHosts = true;
  RemoteStatus status;
  status.remote = destination;
  status.ok = !problem;
  status.listed = !problem;
  if (problem) {
    status.error = problem->reason;
    status.noReader = problem->noReader;
  } else {
    status.home = answer.home;
    for (Session& session : answer.sessions) snapshot.sessions.push_back(std::move(session));
  }
  snapshot.remotes.push_back(std::move(status));
}

std::string FirstLine(std::string_view text) {
  for (;;) {
    while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
    const auto end = text.find_first_of("\r\n");
    const std::string_view line = text.substr(0, end);
    // ssh's note that it has learnt a host key comes before what went
    // wrong and says nothing about it.
    if (line.rfind("Warning: Permanently added", 0) != 0 || end == std::string_view::npos) {
      return std::string(line);
    }
    text.remove_prefix(end);
  }
}

}  // namespace sessions
