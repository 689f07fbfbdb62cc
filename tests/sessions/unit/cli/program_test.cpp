// The reader command over an in-memory system: loading, options, exit
// statuses and pruning.
#include "sessions/cli/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "sessions/model/snapshot.h"
#include "sessions/sources/local_store.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"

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
  Fixture f;
  FakeReaderSystem& reader = f.reader;
  reader.AddFile(kSessions + "/ok.json", SessionJson("ok", "done", "2026-12-20T08:00:00Z"));
  reader.AddFile(kSessions + "/empty.json", "");
  reader.AddFile(kSessions + "/cut.json", "{\"sessionId\": \"cu");
  reader.AddFile(kSessions + "/array.json", "[1]");
  reader.AddFile(kSessions + "/locked.json", "{}");
  reader.Deny(kSessions + "/locked.json");
  reader.AddFile(kSessions + "/gone.json", "{}");
  reader.Vanish(kSessions + "/gone.json");
  reader.AddFolder(kSessions + "/x.json");
  // At the limit a file is read; one byte more and it is not.
  std::string atLimit = "{\"sessionId\": \"limit\"}";
  atLimit.resize(kMaxSessionBytes, ' ');
  reader.AddFile(kSessions + "/limit.json", atLimit);
  reader.AddFile(kSessions + "/big.json", atLimit + " ");
  reader.AddFile(kSessions + "/ok.json.77.tmp", "{}", 5);
  reader.AddFile(kSessions + "/draft.tmp", "{}", 5);
  reader.AddFile(kSessions + "/notes.txt", "{}");
  reader.AddFile(kStore + "/usage.json", "{\"rateLimits\": {}}");
  reader.AddFile(kStore + "/usage.json.8.tmp", "{}", 5);
  reader.AddFile(kStore + "/ok.json.9.tmp", "{}", 5);
  reader.AddFile(kStore + "/statusline-run.json", "{\"updatedUtc\": ");

  const StoreSnapshot snapshot = LoadSnapshot(f.system, reader, kStore);
  EXPECT_TRUE(snapshot.storeExists);
  EXPECT_TRUE(snapshot.hasStoreFiles);
  ASSERT_EQ(snapshot.sessions.size(), 2u);
  EXPECT_EQ(snapshot.sessions[0].sessionId, "limit");
  EXPECT_EQ(snapshot.sessions[1].sessionId, "ok");
  EXPECT_EQ(snapshot.unreadable,
            (std::vector<std::string>{"array.json", "big.json", "cut.json", "empty.json",
                                      "locked.json", "statusline-run.json"}));
  EXPECT_EQ(snapshot.tooLarge, (std::vector<std::string>{"big.json"}));
  EXPECT_TRUE(snapshot.usage.has_value());
  EXPECT_FALSE(snapshot.statusLine.has_value());
  // Only the hook's own temporary files: of usage.json at the top, of
  // session files in sessions/.
  ASSERT_EQ(snapshot.temporary.size(), 2u);
  EXPECT_EQ(snapshot.temporary[0].path, kStore + "/usage.json.8.tmp");
  EXPECT_EQ(snapshot.temporary[1].path, kSessions + "/ok.json.77.tmp");
}

TEST(SessionsProgramTest, JsonFileNamesAreRegularJsonFilesByName) {
  using platform::EntryType;
  const std::vector<platform::FolderEntry> entries = {
      {"b.json", EntryType::File},    {"x.json", EntryType::Folder},
      {"a.json", EntryType::File},    {"l.json", EntryType::Other},
      {"a.JSON", EntryType::File},    {"a.json.7.tmp", EntryType::File},
      {"notes.txt", EntryType::File}, {"B.json", EntryType::File},
  };
  EXPECT_EQ(JsonFileNames(entries), (std::vector<std::string>{"B.json", "a.json", "b.json"}));
  EXPECT_TRUE(JsonFileNames({}).empty());
}

TEST(SessionsProgramTest, StoreFilesThatCannotBeReadAreListedByName) {
  Fixture f;
  f.reader.AddFile(kStore + "/usage.json", "[]");
  f.reader.AddFile(kStore + "/statusline-run.json", "{}");
  f.reader.Deny(kStore + "/statusline-run.json");
  f.reader.AddFile(kSessions + "/big.json", std::string(kMaxSessionBytes + 1, ' '));
  EXPECT_EQ(f.Run({}), 0);
  EXPECT_EQ(f.reader.output,
            "No readable sessions in ~/.lanternfly/indicators.\nUnreadable: big.json (too large), "
            "usage.json, statusline-run.json\n");
  f.reader.output.clear();
  EXPECT_EQ(f.Run({"--json"}), 0);
  EXPECT_NE(f.reader.output.find("  \"unreadable\": [\n    \"big.json\",\n    \"usage.json\",\n"
                                 "    \"statusline-run.json\"\n  ],\n"),
            std::string::npos)
      << f.reader.output;
}

TEST(SessionsProgramTest, RunRecordCutShortIsReadAgain) {
  const std::string path = kStore + "/statusline-run.json";
  const struct {
    const char* name;
    int completeOnRead;  // 0: never
    bool parsed;
    std::size_t sleeps;
  } kCases[] = {
      {"whole at once", 1, true, 0},
      {"whole on the third read", 3, true, 2},
      {"never whole", 0, false, 3},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.reader.AddFile(path, c.completeOnRead == 1 ? "{}" : "{\"updatedUtc\": \"2026");
    if (c.completeOnRead > 1) {
      f.reader.BeforeRead(path, c.completeOnRead, [&] { f.reader.AddFile(path, "{}"); });
    }
    const StoreSnapshot snapshot = LoadSnapshot(f.system, f.reader, kStore);
    EXPECT_EQ(snapshot.statusLine.has_value(), c.parsed);
    EXPECT_EQ(snapshot.unreadable.empty(), c.parsed);
    EXPECT_EQ(f.system.sleeps.size(), c.sleeps);
  }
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
      {"alerts and a view",
       {"--notify-command", "true", "--json"},
       false,
       2,
       "lanternfly-sessions: "},
      {"alerts and a watch", {"--notify", "--watch"}, false, 2, "lanternfly-sessions: "},
      {"terminal alerts and a view",
       {"--notify-terminal", "--summary"},
       false,
       2,
       "lanternfly-sessions: "},
      {"terminal alerts in a watch beside a command",
       {"--watch", "--notify-terminal", "--notify-command", "true"},
       false,
       2,
       "lanternfly-sessions: "},
      {"an unknown alert state",
       {"--notify-command", "true", "--notify-on", "working"},
       false,
       2,
       "lanternfly-sessions: --notify-on"},
      {"a delay without alerts", {"--notify-after", "20s"}, false, 2, "lanternfly-sessions: "},
      {"a bad delay",
       {"--notify-command", "true", "--notify-after", "20"},
       false,
       2,
       "lanternfly-sessions: --notify-after"},
      {"empty store", {"--store", ""}, false, 2, "lanternfly-sessions: --store"},
      {"empty store, equals", {"--store=", "--json"}, false, 2, "lanternfly-sessions: --store"},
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
    const std::string kTry = "\nTry 'lanternfly-sessions --help' for more information.\n";
    if (c.status == 2) {
      EXPECT_TRUE(f.reader.error.size() > kTry.size() &&
                  f.reader.error.compare(f.reader.error.size() - kTry.size(), kTry.size(), kTry) ==
                      0)
          << f.reader.error;
    }
  }
}

// What the user typed is quoted back made safe, whichever check refuses it.
TEST(SessionsProgramTest, RefusalsQuoteTheArgumentSafely) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    int status;
    std::string errorStart;
  } kCases[] = {
      {"a host that looks like an option",
       {"--host", "-o\x1b[2J"},
       2,
       "lanternfly-sessions: --host: '-o\\x1B[2J' is no ssh destination"},
      {"a bad duration",
       {"--stale-after", "\x1b]0;x\x07"},
       2,
       "lanternfly-sessions: --stale-after"},
      {"a stray argument", {"\x1b[31mlist"}, 2, "lanternfly-sessions: "},
      {"a store that is not there",
       {"--store", "/mistyped\x1b[2J"},
       1,
       "lanternfly-sessions: --store: /mistyped\\x1B[2J does not exist\n"},
      {"a store that is not there, focus",
       {"--store", "/mistyped", "--focus", "a"},
       1,
       "lanternfly-sessions: --store: /mistyped does not exist\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    EXPECT_EQ(f.Run(c.arguments), c.status);
    EXPECT_EQ(f.reader.error.rfind(c.errorStart, 0), 0u) << f.reader.error;
    EXPECT_EQ(f.reader.error.find('\x1b'), std::string::npos) << f.reader.error;
    EXPECT_EQ(f.reader.output, "");
  }
  // The default store that the hook has not made yet is no error.
  Fixture fresh;
  EXPECT_EQ(fresh.Run({}), 0);
  EXPECT_NE(fresh.reader.output.find("~/.lanternfly/indicators does not exist yet."),
            std::string::npos)
      << fresh.reader.output;
  EXPECT_EQ(fresh.reader.error, "");
}

TEST(SessionsProgramTest, OutputThatCannotBeWrittenFailsWithAReason) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::string failure;
    std::string error;
  } kCases[] = {
      {"closed pipe", {}, "", ""},
      {"full disk",
       {},
       "No space left on device (errno 28)",
       "lanternfly-sessions: cannot write the output: No space left on device (errno 28)\n"},
      {"full disk, json", {"--json"}, "x", "lanternfly-sessions: cannot write the output: x\n"},
      {"full disk, prune",
       {"--prune", "--stale-after", "1m"},
       "x",
       "lanternfly-sessions: cannot write the output: x\n"},
      {"full disk, help", {"--help"}, "x", "lanternfly-sessions: cannot write the output: x\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.reader.AddFile(kSessions + "/a.json", SessionJson("a", "done", "2026-12-20T08:00:00Z"));
    f.reader.outputFailure = c.failure;
    EXPECT_EQ(f.Run(c.arguments), 1);
    EXPECT_EQ(f.reader.error, c.error);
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
    f.reader.AddFile(kStore + "/draft.tmp", "mine", twoHoursAgo);
    f.reader.AddFile(kSessions + "/notes.json.tmp", "mine", twoHoursAgo);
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
    EXPECT_TRUE(f.reader.Has(kStore + "/draft.tmp"));
    EXPECT_TRUE(f.reader.Has(kSessions + "/notes.json.tmp"));
  }
}

std::string ContextJson(const std::string& id, const std::string& updated) {
  return "{\"sessionId\": \"" + id + "\", \"machine\": null, \"platform\": \"linux\", " +
         "\"hostPid\": null, \"title\": null, \"updatedUtc\": \"" + updated + "\"}";
}

TEST(SessionsProgramTest, PruneRechecksEachFileRightBeforeRemovingIt) {
  const std::string stale = SessionJson("x", "done", "2026-12-01T00:00:00Z");
  const std::string fresh = SessionJson("x", "attention", "2026-12-20T08:59:59Z");
  const std::string a = kSessions + "/a.json";
  const std::string b = kSessions + "/b.json";
  const std::string context = kStore + "/context/b.json";
  const std::string itsContext = ContextJson("x", "2026-11-30T23:00:00Z");
  const std::string laterContext = ContextJson("x", "2026-12-20T08:59:59Z");
  const struct {
    const char* name;
    std::function<void(FakeReaderSystem&)> arrange;
    int status;
    bool printed;       // b.json is among the printed paths
    bool removed;       // b.json was removed by the prune
    const char* bytes;  // what b.json holds afterwards; nullptr: gone
    bool contextGoes;   // its context file is removed with it
    std::string error;
  } kCases[] = {
      {"still stale", [](FakeReaderSystem&) {}, 0, true, true, nullptr, true, ""},
      {"refreshed by a hook run before the second read",
       [&](FakeReaderSystem& r) { r.BeforeRead(b, 2, [&] { r.AddFile(b, fresh); }); }, 0, false,
       false, fresh.c_str(), false, ""},
      {"replaced after the second read",
       [&](FakeReaderSystem& r) { r.BeforeRemoval(b, [&] { r.AddFile(b, stale); }); }, 0, false,
       false, stale.c_str(), false, ""},
      // Whoever ended it takes care of its context file.
      {"ended before the second read",
       [&](FakeReaderSystem& r) { r.BeforeRead(b, 2, [&] { r.RemoveFile(b); }); }, 0, true, false,
       nullptr, false, ""},
      {"ended before the removal",
       [&](FakeReaderSystem& r) { r.BeforeRemoval(b, [&] { r.RemoveFile(b); }); }, 0, true, false,
       nullptr, true, ""},
      // A run that has written the context file and not yet the session file.
      {"its context file is of a later run",
       [&](FakeReaderSystem& r) {
         r.BeforeRead(context, 2, [&] { r.AddFile(context, laterContext); });
       },
       0, true, true, nullptr, false, ""},
      // The context file that was judged, not the one put there since.
      {"its context file is replaced before its removal",
       [&](FakeReaderSystem& r) {
         r.BeforeRemoval(context, [&] { r.AddFile(context, laterContext); });
       },
       0, true, true, nullptr, false, ""},
      {"cannot be removed", [&](FakeReaderSystem& r) { r.DenyRemoval(b); }, 1, false, false,
       stale.c_str(), false, "lanternfly-sessions: denied: " + b + "\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.reader.AddFile(a, stale);
    f.reader.AddFile(b, stale);
    f.reader.AddFile(kSessions + "/c.json", stale);
    f.reader.AddFile(context, itsContext);
    c.arrange(f.reader);
    // Each file is read again right before its own removal, not all first.
    f.reader.BeforeRead(kSessions + "/c.json", 2, [&] { EXPECT_FALSE(f.reader.Has(a)); });
    EXPECT_EQ(f.Run({"--prune", "--stale-after", "1d"}), c.status);
    EXPECT_EQ(f.reader.error, c.error);
    EXPECT_EQ(f.reader.output, a + "\n" + (c.printed ? b + "\n" : "") + kSessions + "/c.json\n" +
                                   (c.contextGoes ? context + "\n" : ""));
    EXPECT_EQ(f.reader.Has(context), !c.contextGoes);
    EXPECT_EQ(std::count(f.reader.removed.begin(), f.reader.removed.end(), context),
              c.contextGoes ? 1 : 0);
    EXPECT_FALSE(f.reader.Has(a));
    EXPECT_FALSE(f.reader.Has(kSessions + "/c.json"));
    EXPECT_EQ(std::count(f.reader.removed.begin(), f.reader.removed.end(), b), c.removed ? 1 : 0);
    if (c.bytes == nullptr) {
      EXPECT_FALSE(f.reader.Has(b));
    } else {
      EXPECT_EQ(f.reader.ReadShared(b), c.bytes);
    }
  }
}

TEST(SessionsProgramTest, PruneRefusesAFolderWithoutStoreFiles) {
  const platform::Ticks old = *store::ParseTimestamp("2026-12-19T00:00:00Z");
  Fixture f;
  f.reader.AddFile("/home/user/draft.tmp", "notes", old);
  f.reader.AddFile("/home/user/a.json.1.tmp", "{", old);
  EXPECT_EQ(f.Run({"--store", "/home/user", "--prune"}), 2);
  EXPECT_EQ(f.reader.error,
            "lanternfly-sessions: --prune: /home/user is no indicator store (it has no sessions "
            "folder, usage.json or statusline-run.json); nothing was removed\n");
  EXPECT_EQ(f.reader.output, "");
  EXPECT_TRUE(f.reader.removed.empty());

  // The default store, not made yet, has nothing to prune.
  Fixture missing;
  EXPECT_EQ(missing.Run({"--prune"}), 0);
  EXPECT_EQ(missing.reader.error, "");
}

}  // namespace
}  // namespace sessions
