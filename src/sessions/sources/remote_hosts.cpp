#include "sessions/sources/remote_hosts.h"

#include <algorithm>
#include <chrono>
#include <functional>

#include "platform/failure.h"
#include "sessions/sources/remote_answer.h"
#include "sessions/sources/ssh_command.h"

namespace sessions {

namespace {

using std::chrono::milliseconds;

// Reads one host's output until it ends, runs out of time or grows past
// the limit; the process is ended in every case.
void ReadHost(platform::ReaderSystem& reader, std::unique_ptr<platform::ChildProcess> child,
              HostRun& run, std::chrono::steady_clock::time_point deadline,
              const std::atomic<bool>* cancel, const std::atomic<bool>* abandoned) noexcept {
  for (;;) {
    const auto now = reader.SteadyNow();
    if (now >= deadline || (cancel != nullptr && cancel->load()) || abandoned->load()) {
      run.timedOut = true;
      break;
    }
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - now) + milliseconds{1};
    const platform::ChildRead read = child->Read(run.output, std::min(left, milliseconds{200}));
    if (read == platform::ChildRead::Data && run.output.size() > kMaxRemoteBytes) {
      run.tooLarge = true;
      break;
    }
    if (read == platform::ChildRead::Ended) {
      run.exitCode = child->Wait();
      break;
    }
  }
  run.errorOutput = child->ErrorOutput();
  if (run.timedOut || run.tooLarge) run.output.clear();
}

}  // namespace

struct HostQuery::Pending {
  HostRun run;
  std::unique_ptr<platform::ChildProcess> child;
  std::thread reader;
};

std::optional<std::vector<std::string>> SshWords(platform::System& system) {
  const auto text = system.Environment("LANTERNFLY_SSH");
  if (!text) return std::vector<std::string>{"ssh"};
  // Where backslashes separate folders they stay as written, so that
  // LANTERNFLY_SSH can name C:\Windows\System32\OpenSSH\ssh.exe.
  auto words = SplitCommandWords(*text, system.Separator() != '\\');
  if (words && words->empty()) words->push_back("ssh");
  return words;
}

HostQuery::HostQuery(platform::ReaderSystem& reader, const HostSettings& settings,
                     const std::vector<std::string>& arguments, const std::atomic<bool>* cancel) {
  std::vector<std::string> remoteWords = {settings.remoteCommand};
  remoteWords.insert(remoteWords.end(), arguments.begin(), arguments.end());
  const auto deadline = reader.SteadyNow() + std::chrono::seconds(settings.timeoutSeconds);
  // Every process is started here, on one thread; only the reading is
  // spread over threads, one per host.
  for (const std::string& host : settings.hosts) {
    auto pending = std::make_unique<Pending>();
    try {
      pending->child = reader.StartProcess(SshCommand(settings.ssh, host, remoteWords), false);
    } catch (const platform::Failure& failure) {
      pending->run.started = false;
      pending->run.startFailure = failure.what();
    }
    pending_.push_back(std::move(pending));
  }
  for (auto& pending : pending_) {
    if (!pending->child) continue;
    try {
      pending->reader = std::thread(ReadHost, std::ref(reader), std::move(pending->child),
                                    std::ref(pending->run), deadline, cancel, &abandoned_);
    } catch (const std::system_error&) {
      // Without another thread this host is read here, after the others
      // were started.
      ReadHost(reader, std::move(pending->child), pending->run, deadline, cancel, &abandoned_);
    }
  }
}

HostQuery::~HostQuery() {
  // Nobody waits for the answers any more (the local store could not be
  // read, say): the hosts still being read are given up.
  abandoned_ = true;
  for (auto& pending : pending_) {
    if (pending->reader.joinable()) pending->reader.join();
  }
}

std::vector<HostRun> HostQuery::Finish() {
  std::vector<HostRun> runs;
  for (auto& pending : pending_) {
    if (pending->reader.joinable()) pending->reader.join();
    runs.push_back(std::move(pending->run));
  }
  return runs;
}

int FocusRemote(platform::ReaderSystem& reader, const HostSettings& settings,
                const Session& session) {
  // One word, so that an id that starts with "-" is no option there either.
  const std::string word = "--focus=" + session.sessionId.value_or(session.file);
  auto ssh = reader.StartProcess(
      SshCommand(settings.ssh, *session.remote, {settings.remoteCommand, word}, true), true);
  return ssh->Wait() == 0 ? 0 : 1;
}

void MergeAnswers(StoreSnapshot& snapshot, const HostSettings& settings,
                  const std::vector<HostRun>& runs, platform::Ticks answered) {
  snapshot.withHosts = true;
  for (std::size_t i = 0; i < runs.size() && i < settings.hosts.size(); ++i) {
    RemoteAnswer answer = ReadRemoteAnswer(runs[i].output, settings.hosts[i], answered);
    const auto problem = HostProblem(runs[i], answer, settings.timeoutSeconds);
    MergeRemote(snapshot, settings.hosts[i], problem, std::move(answer));
  }
}

}  // namespace sessions
