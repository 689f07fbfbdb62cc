// How a host's quiet stream is read: a real program that stays silent,
// so that the reads really wait, under the watch of one host.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "sessions/sources/remote_watch.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

using std::chrono::milliseconds;

// What the reads of a stream asked for and what came of them.
struct ReadLog {
  struct Read {
    milliseconds timeout{0};
    int wake = -1;
    platform::ChildRead result = platform::ChildRead::Timeout;
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Read> reads;
  milliseconds waited{0};  // by the reads that timed out

  // Waits until `count` reads have begun, at most thirty seconds (a bound
  // for a run that went wrong, never a wait for a race).
  bool Begun(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return reads.size() >= count; });
  }
};

// A host's stream that says nothing: a real program that stays silent, so
// that its reads really wait, with each read logged.
class QuietStream final : public platform::ChildProcess {
 public:
  explicit QuietStream(ReadLog& log)
      : log_(log), child_(platform::StartChildProcess({"sleep", "600"}, false)) {}
  platform::ChildRead Read(std::string& output, milliseconds timeout) noexcept override {
    return ReadOrWake(output, timeout, -1);
  }
  platform::ChildRead ReadOrWake(std::string& output, milliseconds timeout,
                                 int wake) noexcept override {
    std::size_t index = 0;
    {
      std::lock_guard<std::mutex> lock(log_.mutex);
      index = log_.reads.size();
      log_.reads.push_back({timeout, wake});
    }
    log_.changed.notify_all();
    const platform::ChildRead result = child_->ReadOrWake(output, timeout, wake);
    std::lock_guard<std::mutex> lock(log_.mutex);
    log_.reads[index].result = result;
    // The reader's clock moves on by the time this read waited.
    if (result == platform::ChildRead::Timeout) log_.waited += timeout;
    return result;
  }
  const std::string& ErrorOutput() const noexcept override { return child_->ErrorOutput(); }
  int Wait() noexcept override { return child_->Wait(); }

 private:
  ReadLog& log_;
  std::unique_ptr<platform::ChildProcess> child_;
};

TEST(RemoteWatchTest, AQuietStreamIsReadWithoutShortPolls) {
  if (platform::MakeWakeSignal()->Descriptor() < 0) {
    GTEST_SKIP() << "where a read cannot be woken, a quiet stream is read in slices";
  }
  ReadLog log;
  sessions_test::FakeReaderSystem reader;
  reader.steadyClock = [&log] {
    std::lock_guard<std::mutex> lock(log.mutex);
    return std::chrono::steady_clock::time_point{} + log.waited;
  };
  reader.startProgram =
      [&](const std::vector<std::string>& words) -> std::unique_ptr<platform::ChildProcess> {
    for (const std::string& word : words) {
      if (word == "--watch") return std::make_unique<QuietStream>(log);
    }
    return nullptr;  // the host's listings: the scripted answers
  };
  HostSettings settings;
  settings.hosts = {"box"};
  {
    RemoteWatch watch(reader, settings, [] { return platform::Ticks{0}; });
    watch.WaitForFirstAnswers();
    // For long: only output, the stream's end or the stop ends a read
    // sooner.
    ASSERT_TRUE(log.Begun(1));
    std::lock_guard<std::mutex> lock(log.mutex);
    EXPECT_GE(log.reads[0].timeout, std::chrono::minutes{10});
    EXPECT_GE(log.reads[0].wake, 0);
  }
  // The stop ended the long read: no read was cut short before it.
  std::lock_guard<std::mutex> lock(log.mutex);
  ASSERT_EQ(log.reads.size(), 1u);
  EXPECT_EQ(log.reads[0].result, platform::ChildRead::Timeout);
  // The host was listed once, when its stream started.
  EXPECT_EQ(reader.programs.size(), 1u);
}

}  // namespace
}  // namespace sessions
