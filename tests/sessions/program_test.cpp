// The reader command over an in-memory system: loading, options, exit
// statuses and pruning.
#include "sessions/program.h"

#include <gtest/gtest.h>

#include "sessions/fake_reader_system.h"
#include "sessions/store_snapshot.h"
#include "store/timestamp.h"
#include "support/fake_system.h"

namespace sessions {
namespace {

using sessions_test::FakeReaderSystem;

const std::string kStore = "/home/user/.lanternfly/indicators";
const std::string kSessions = kStore + "/sessions";

std::string SessionJson(const std::string& id, const std::string& state,
                        const std::string& updated) {
  return "{\r\n  \"sessionId\": \"" + id + "\",\r\n  \"state\": \"" + state +
         "\",\r\n  \"cwd\": null,\r\n  \"transcriptPath\": null,\r\n  \"event\": \"Stop\",\r\n"
         "  \"detail\": \"Finished\",\r\n  \"updatedUtc\": \"" +
         updated + "\"\r\n}";
}

struct Fixture {
  testing_support::FakeSystem system;
  FakeReaderSystem reader;
  Fixture() { system.now = *store::ParseTimestamp("2026-12-20T09:00:00Z"); }
  int Run(std::vector<std::string> arguments) { return Main(system, reader, arguments); }
};

TEST(SessionsProgramTest, SnapshotKeepsSessionFilesAndNamesUnreadableOnes) {
  FakeReaderSystem reader;
  reader.AddFile(kSessions + "/ok.json", SessionJson("ok", "done", "2026-12-20T08:00:00Z"));
  reader.AddFile(kSessions + "/empty.json", "");
  reader.AddFile(kSessions + "/cut.json", "{\"sessionId\": \"cu");
  reader.AddFile(kSessions + "/array.json", "[1]");
  reader.AddFile(kSessions + "/locked.json", "{}");
  reader.Deny(kSessions + "/locked.json");
  reader.AddFile(kSessions + "/gone.json", "{}");
  reader.Vanish(kSessions + "/gone.json");
  reader.AddFolder(kSessions + "/x.json");
  reader.AddFile(kSessions + "/ok.json.77.tmp", "{}", 5);
  reader.AddFile(kSessions + "/notes.txt", "{}");
  reader.AddFile(kStore + "/usage.json", "{\"rateLimits\": {}}");
  reader.AddFile(kStore + "/statusline-run.json", "{\"updatedUtc\": ");

  const StoreSnapshot snapshot = LoadSnapshot(reader, kStore, '/');
  EXPECT_TRUE(snapshot.storeExists);
  ASSERT_EQ(snapshot.sessions.size(), 1u);
  EXPECT_EQ(snapshot.sessions[0].sessionId, "ok");
  EXPECT_EQ(snapshot.unreadable,
            (std::vector<std::string>{"array.json", "cut.json", "empty.json", "locked.json"}));
  EXPECT_TRUE(snapshot.usage.has_value());
  EXPECT_FALSE(snapshot.statusLine.has_value());
  ASSERT_EQ(snapshot.temporary.size(), 1u);
  EXPECT_EQ(snapshot.temporary[0].path, kSessions + "/ok.json.77.tmp");
}

TEST(SessionsProgramTest, ExitStatusesAndMessages) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool denySessions;
    int status;
    const char* errorStart;
  } kCases[] = {
      {"listing", {}, false, 0, ""},
      {"unknown option", {"--frobnicate"}, false, 2, "lanternfly-sessions: "},
      {"stray argument", {"statusline"}, false, 2, "lanternfly-sessions: "},
      {"bad duration",
       {"--stale-after", "6 hours"},
       false,
       2,
       "lanternfly-sessions: --stale-after"},
      {"zero duration", {"--stale-after=0s"}, false, 2, "lanternfly-sessions: --stale-after"},
      {"bad colour", {"--color=sometimes"}, false, 2, "lanternfly-sessions: --color"},
      {"unknown placeholder",
       {"--summary", "--format", "{atention}"},
       false,
       2,
       "lanternfly-sessions: --format"},
      {"format without summary", {"--format", "{total}"}, false, 2, "lanternfly-sessions: "},
      {"json and summary", {"--json", "--summary"}, false, 2, "lanternfly-sessions: "},
      {"dry run alone", {"--dry-run"}, false, 2, "lanternfly-sessions: "},
      {"on-change without watch", {"--on-change", "true"}, false, 2, "lanternfly-sessions: "},
      {"unlistable store", {}, true, 1, "lanternfly-sessions: cannot read the store"},
      {"unlistable store, json", {"--json"}, true, 1, "lanternfly-sessions: cannot read the store"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.reader.AddFile(kSessions + "/a.json", SessionJson("a", "done", "2026-12-20T08:00:00Z"));
    if (c.denySessions) f.reader.Deny(kSessions);
    EXPECT_EQ(f.Run(c.arguments), c.status);
    EXPECT_EQ(f.reader.error.rfind(c.errorStart, 0), 0u) << f.reader.error;
    if (c.status == 0) {
      EXPECT_EQ(f.reader.error, "");
    } else {
      EXPECT_EQ(f.reader.output, "");
    }
  }
}

TEST(SessionsProgramTest, HelpAndVersionGoToStandardOutput) {
  Fixture help;
  EXPECT_EQ(help.Run({"--help"}), 0);
  EXPECT_NE(help.reader.output.find("--stale-after DURATION"), std::string::npos);
  EXPECT_NE(help.reader.output.find("lanternfly-indicators itself takes no options"),
            std::string::npos);
  Fixture version;
  EXPECT_EQ(version.Run({"--version"}), 0);
  EXPECT_EQ(version.reader.output.rfind("lanternfly-sessions ", 0), 0u);
}

TEST(SessionsProgramTest, StoreOptionAndProfileRule) {
  Fixture f;
  f.reader.AddFile("/elsewhere/sessions/a.json",
                   SessionJson("a", "working", "2026-12-20T08:59:00Z"));
  EXPECT_EQ(f.Run({"--store", "/elsewhere", "--summary"}), 0);
  EXPECT_EQ(f.reader.output, "1 working\n");
  f.reader.output.clear();
  EXPECT_EQ(f.Run({"--summary"}), 0);
  EXPECT_EQ(f.reader.output, "");
}

TEST(SessionsProgramTest, PruneRemovesOnlyStaleSessionsAndOldTemporaryFiles) {
  const platform::Ticks now = *store::ParseTimestamp("2026-12-20T09:00:00Z");
  const platform::Ticks twoHoursAgo = now - 2 * 3600 * store::kTicksPerSecond;
  const platform::Ticks minuteAgo = now - 60 * store::kTicksPerSecond;
  for (const bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "prune");
    Fixture f;
    f.reader.AddFile(kSessions + "/old.json",
                     SessionJson("old", "working", "2026-12-19T09:00:00Z"));
    f.reader.AddFile(kSessions + "/new.json",
                     SessionJson("new", "working", "2026-12-20T08:00:00Z"));
    f.reader.AddFile(kSessions + "/odd.json", SessionJson("odd", "working", "yesterday"));
    f.reader.AddFile(kSessions + "/broken.json", "{", twoHoursAgo);
    f.reader.AddFile(kSessions + "/a.json.1.tmp", "{", twoHoursAgo);
    f.reader.AddFile(kSessions + "/b.json.2.tmp", "{", minuteAgo);
    f.reader.AddFile(kStore + "/usage.json.3.tmp", "{", twoHoursAgo);
    std::vector<std::string> arguments = {"--prune"};
    if (dryRun) arguments.push_back("--dry-run");
    EXPECT_EQ(f.Run(arguments), 0);
    EXPECT_EQ(f.reader.output, kSessions + "/old.json\n" + kStore + "/usage.json.3.tmp\n" +
                                   kSessions + "/a.json.1.tmp\n");
    EXPECT_EQ(f.reader.Has(kSessions + "/old.json"), dryRun);
    EXPECT_EQ(f.reader.Has(kSessions + "/a.json.1.tmp"), dryRun);
    EXPECT_TRUE(f.reader.Has(kSessions + "/new.json"));
    EXPECT_TRUE(f.reader.Has(kSessions + "/odd.json"));
    EXPECT_TRUE(f.reader.Has(kSessions + "/broken.json"));
    EXPECT_TRUE(f.reader.Has(kSessions + "/b.json.2.tmp"));
  }
}

TEST(SessionsProgramTest, PruneReportsAFileItCannotRemoveAndGoesOn) {
  Fixture f;
  f.reader.AddFile(kSessions + "/a.json", SessionJson("a", "done", "2026-12-01T00:00:00Z"));
  f.reader.AddFile(kSessions + "/b.json", SessionJson("b", "done", "2026-12-01T00:00:00Z"));
  f.reader.AddFile(kSessions + "/c.json", SessionJson("c", "done", "2026-12-01T00:00:00Z"));
  f.reader.Deny(kSessions + "/b.json");
  EXPECT_EQ(f.Run({"--prune", "--stale-after", "1d"}), 0);
  // b.json could not even be read again, so it was not judged stale.
  EXPECT_EQ(f.reader.removed,
            (std::vector<std::string>{kSessions + "/a.json", kSessions + "/c.json"}));
}

}  // namespace
}  // namespace sessions
