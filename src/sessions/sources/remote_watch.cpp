#include "sessions/sources/remote_watch.h"

#include <algorithm>

#include "platform/failure.h"
#include "sessions/sources/remote.h"
#include "sessions/sources/remote_answer.h"
#include "sessions/sources/ssh_command.h"

namespace sessions {

namespace {

using std::chrono::milliseconds;

// Where the stop cannot wake a read of a stream (no wake descriptors), how
// long one read waits before the stop flag is looked at.
constexpr milliseconds kReadSlice{200};
// The longest read of a quiet stream: it ends sooner on output, the
// stream's end or the stop.
constexpr milliseconds kLongRead{3600 * 1000};
// The longest wait before a stream is started again.
constexpr milliseconds kLongestReconnect{10000};

}  // namespace

struct RemoteWatch::Host {
  std::string destination;
  RemoteStatus status;
  std::vector<Session> sessions;
  bool tried = false;  // asked at least once, whatever came of it
  std::thread thread;
};

std::chrono::milliseconds ReconnectSchedule::AfterEnd(TimePoint started, TimePoint ended) noexcept {
  if (ended - started >= kStreamSettled) failures_ = 0;
  // Doubling stops once it has passed the longest wait.
  if (failures_ < 5) ++failures_;
  return std::min(milliseconds{std::int64_t{1000} << (failures_ - 1)}, kLongestReconnect);
}

bool TakeLines(std::string& buffer, std::vector<std::string>& lines) {
  std::size_t start = 0;
  for (std::size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(buffer.substr(start, end - start));
  }
  buffer.erase(0, start);
  return buffer.size() <= kMaxRemoteBytes;
}

RemoteWatch::RemoteWatch(platform::ReaderSystem& reader, const HostSettings& settings,
                         std::function<platform::Ticks()> clock)
    : reader_(reader), settings_(settings), clock_(std::move(clock)) {
  for (const std::string& destination : settings_.hosts) {
    auto host = std::make_unique<Host>();
    host->destination = destination;
    host->status.remote = destination;
    hosts_.push_back(std::move(host));
  }
  for (auto& host : hosts_) host->thread = std::thread([this, &host = *host] { Follow(host); });
}

RemoteWatch::~RemoteWatch() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cancel_ = true;
  stopWake_->Raise();
  stopping_.notify_all();
  for (auto& host : hosts_) {
    if (host->thread.joinable()) host->thread.join();
  }
}

void RemoteWatch::WaitForFirstAnswers() {
  std::unique_lock<std::mutex> lock(mutex_);
  tried_.wait_for(lock, std::chrono::seconds(settings_.timeoutSeconds) + milliseconds{500}, [&] {
    return std::all_of(hosts_.begin(), hosts_.end(), [](const auto& host) { return host->tried; });
  });
}

bool RemoteWatch::TakeChanged() noexcept {
  // Lowered before the flag is read: a change noted after this raises it
  // again, so no change is left without a wake.
  wake_->Clear();
  return changed_.exchange(false);
}

void RemoteWatch::AddTo(StoreSnapshot& snapshot) const {
  std::lock_guard<std::mutex> lock(mutex_);
  snapshot.withHosts = true;
  for (const auto& host : hosts_) {
    // A host not asked yet is neither shown nor counted.
    if (!host->tried) continue;
    snapshot.remotes.push_back(host->status);
    snapshot.sessions.insert(snapshot.sessions.end(), host->sessions.begin(), host->sessions.end());
  }
}

bool RemoteWatch::Stopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stop_;
}

bool RemoteWatch::Pause(milliseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  return !stopping_.wait_for(lock, delay, [&] { return stop_; });
}

void RemoteWatch::Refresh(Host& host) {
  HostSettings one = settings_;
  one.hosts = {host.destination};
  HostQuery query(reader_, one, {"--json"}, &cancel_);
  const std::vector<HostRun> runs = query.Finish();
  if (Stopped()) return;
  RemoteAnswer answer = ReadRemoteAnswer(runs.front().output, host.destination, clock_());
  const auto problem = HostProblem(runs.front(), answer, settings_.timeoutSeconds);
  std::lock_guard<std::mutex> lock(mutex_);
  if (problem) {
    host.status.ok = false;
    host.status.error = problem->reason;
    host.status.noReader = problem->noReader;
    host.status.reconnecting = host.status.listed;
  } else {
    for (Session& session : answer.sessions) {
      for (const Session& old : host.sessions) KeepTime(old, session);
    }
    host.sessions = std::move(answer.sessions);
    host.status.ok = true;
    host.status.error.clear();
    host.status.home = answer.home;
    host.status.reconnecting = false;
    host.status.noReader = false;
    host.status.listed = true;
  }
  host.tried = true;
  changed_ = true;
  wake_->Raise();
  tried_.notify_all();
}

bool RemoteWatch::Apply(Host& host, const std::vector<std::string>& lines) {
  const platform::Ticks answered = clock_();
  std::lock_guard<std::mutex> lock(mutex_);
  // Lines change what a listing said; without one there is nothing to
  // change, and the host is listed.
  if (!host.status.ok || !host.status.listed) return false;
  bool applied = true;
  for (const std::string& line : lines) {
    applied = ApplyWatchLine(host.sessions, line, host.destination, host.status.home, answered) &&
              applied;
  }
  changed_ = true;
  wake_->Raise();
  return applied;
}

void RemoteWatch::Follow(Host& host) {
  const std::vector<std::string> watchWords = {settings_.remoteCommand, "--watch", "--json"};
  ReconnectSchedule schedule;
  while (!Stopped()) {
    const auto started = reader_.SteadyNow();
    std::unique_ptr<platform::ChildProcess> stream;
    std::string reason;
    try {
      stream = reader_.StartProcess(SshCommand(settings_.ssh, host.destination, watchWords), false);
    } catch (const platform::Failure& failure) {
      reason = failure.what();
    }
    if (stream) {
      // The stream is up before the host is listed, so that no change
      // falls between the two.
      Refresh(host);
      std::string buffer;
      bool broken = false;
      while (!Stopped()) {
        // A quiet stream is read for long: output, the stream's end and
        // the stop end the read at once. Where the stop cannot, the read
        // is cut in slices.
        const milliseconds wait = stopWake_->Descriptor() < 0 ? kReadSlice : kLongRead;
        const platform::ChildRead read = stream->ReadOrWake(buffer, wait, stopWake_->Descriptor());
        if (read == platform::ChildRead::Ended) break;
        if (read != platform::ChildRead::Data) continue;
        std::vector<std::string> lines;
        if (!TakeLines(buffer, lines)) {
          broken = true;
          break;
        }
        if (!lines.empty() && !Apply(host, lines)) Refresh(host);
      }
      if (Stopped()) break;
      reason =
          broken ? "a line of its watch was longer than 16 MiB" : FirstLine(stream->ErrorOutput());
      if (reason.empty()) reason = "its watch ended";
      stream.reset();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The first failure to list the host says more than the stream's end.
      if (host.status.ok || host.status.error.empty()) {
        host.status.error = reason;
        host.status.noReader = false;
      }
      host.status.ok = false;
      host.status.reconnecting = host.status.listed;
      host.tried = true;
      changed_ = true;
      wake_->Raise();
    }
    tried_.notify_all();
    if (!Pause(schedule.AfterEnd(started, reader_.SteadyNow()))) break;
  }
}

}  // namespace sessions
