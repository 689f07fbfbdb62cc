// The hosts of a watch over an in-memory reader system: how a quiet
// stream is read.
#include "sessions/sources/remote_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/timestamp.h"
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

// A host's sessions as a listing left them, with a line of its watch
// applied to them.
TEST(SessionsRemoteWatchTest, LinesOfAHostsWatchAreAppliedAsTheyAre) {
  const platform::Ticks answered = *store::ParseTimestamp("2026-12-20T09:00:00Z");
  Session known;
  known.file = "a.json";
  known.sessionId = "a";
  known.state = "working";
  known.updatedUtc = "2026-12-20T08:59:00Z";
  known.updated = answered - 60 * store::kTicksPerSecond;
  known.remote = "box";
  known.remoteHome = "/home/r";
  // The session of a line as the host's reader writes it.
  const auto line = [](const std::string& file, const std::string& session) {
    return R"({"sessionId":"x","file":")" + file +
           R"(","previousState":null,"state":"done","event":null,"detail":null,"cwd":null,)"
           R"("updatedUtc":null,"remote":null,"host":null,"alive":null,"title":null,)"
           R"("ended":false,"session":)" +
           session + "}";
  };
  const std::string done =
      R"({"file":"a.json","sessionId":"a","state":"done","cwd":"/r","transcriptPath":null,)"
      R"("event":"Stop","detail":null,"updatedUtc":"2026-12-20T08:59:30Z","ageSeconds":30,)"
      R"("stale":false,"host":"h","alive":true,"title":"T","tmuxPane":"%1","remote":null,)"
      R"("extra":{"model":"m"},"request":{"id":"0123456789abcdef0123456789abcdef",)"
      R"("tool":"Bash","summary":"ls","ageSeconds":5}})";
  const struct {
    const char* name;
    std::string line;
    bool applied;
    std::vector<std::string> files;    // the host's sessions after it
    std::optional<std::string> state;  // of a.json after it
    std::optional<std::string> title;
  } kCases[] = {
      {"state change", line("a.json", done), true, {"a.json"}, "done", "T"},
      {"title change",
       line("a.json", R"({"file":"a.json","state":"working","title":"New"})"),
       true,
       {"a.json"},
       "working",
       "New"},
      {"new session",
       line("b.json", R"({"file":"b.json","state":"working"})"),
       true,
       {"a.json", "b.json"},
       "working",
       std::nullopt},
      {"ended", line("a.json", "null"), true, {}, std::nullopt, std::nullopt},
      {"session of another file",
       line("b.json", R"({"file":"a.json","state":"x"})"),
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"no session member (an older reader)",
       R"({"file":"a.json","state":"done"})",
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"session no object",
       line("a.json", R"("done")"),
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"a host's news",
       R"({"remote":"b","hostState":"connected","file":"a.json","session":null})",
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"a session of the host's own host",
       R"({"file":"a.json","remote":"other","ended":true,"session":null})",
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"garbled",
       R"({"file":"a.json","session":{"file":"a.js)",
       false,
       {"a.json"},
       "working",
       std::nullopt},
      {"no JSON object", "[1,2]", false, {"a.json"}, "working", std::nullopt},
      {"empty", "", false, {"a.json"}, "working", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<Session> sessions = {known};
    EXPECT_EQ(ApplyWatchLine(sessions, c.line, "box", "/home/r", answered), c.applied);
    std::vector<std::string> files;
    const Session* a = nullptr;
    for (const Session& session : sessions) {
      files.push_back(session.file);
      EXPECT_EQ(session.remote, "box");
      EXPECT_EQ(session.remoteHome, "/home/r");
      if (session.file == "a.json") a = &session;
    }
    EXPECT_EQ(files, c.files);
    if (!a) continue;
    EXPECT_EQ(a->state, c.state);
    EXPECT_EQ(a->title, c.title);
    if (!c.applied) {
      EXPECT_EQ(*a, known);
    }
  }
  // A line carries all that a listing says of the session: its time on the
  // local clock, its context, the members passed on and its request.
  std::vector<Session> sessions = {known};
  ASSERT_TRUE(ApplyWatchLine(sessions, line("a.json", done), "box", "/home/r", answered));
  const Session& a = sessions.front();
  EXPECT_EQ(a.updated, answered - 30 * store::kTicksPerSecond);
  EXPECT_EQ(a.event, "Stop");
  EXPECT_EQ(a.cwd, "/r");
  EXPECT_EQ(a.host, "h");
  EXPECT_EQ(a.alive, true);
  EXPECT_EQ(a.tmuxPane, "%1");
  EXPECT_EQ(a.extra, (std::vector<std::pair<std::string, std::string>>{{"model", "\"m\""}}));
  ASSERT_TRUE(a.request);
  EXPECT_EQ(a.request->tool, "Bash");
  EXPECT_EQ(a.request->created, answered - 5 * store::kTicksPerSecond);
  // A line written again from the same stored time keeps the time known.
  sessions.front().updated = answered - 31 * store::kTicksPerSecond;
  ASSERT_TRUE(ApplyWatchLine(sessions, line("a.json", done), "box", "/home/r", answered));
  EXPECT_EQ(sessions.front().updated, answered - 31 * store::kTicksPerSecond);
}

}  // namespace
}  // namespace sessions
