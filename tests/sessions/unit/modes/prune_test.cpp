// --prune over in-memory systems: only the store's own files, linked
// folders, and removals under failing calls.
#include "sessions/modes/prune.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "sessions/cli/program.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"
#include "support/sessions/faulty_reader_system.h"

namespace sessions {
namespace {

using sessions_test::FakeReaderSystem;
using sessions_test::FaultyReaderSystem;
using sessions_test::ReaderFault;
using sessions_test::ReaderOp;
using testing_support::Persistence;

// Runs the whole program with --prune against a fake system, which supplies the clock and the
// processes, and a fake reader, which holds the files and collects output, errors and removed
// paths. Each test fills the store first, then runs, then compares what was removed, what was said
// and the exit status. Age is judged from two sources that the tests set separately: the time
// written inside a file and the file's modification time. The last test puts a layer that injects
// faults between the program and the fake reader.
const std::string kStore = "/home/user/.lanternfly/indicators";
const std::string kSessions = kStore + "/sessions";
const std::string kContext = kStore + "/context";
const std::string kNow = "2026-12-20T09:00:00Z";
// More than 19 days before kNow, so well past the one day that the first test gives as
// --stale-after.
const std::string kOld = "2026-12-01T00:00:00Z";

std::string SessionJson(const std::string& id, const std::string& updated,
                        const std::string& event = "Stop") {
  // The id goes in as it is, without JSON escaping, so it must not contain quotes or backslashes.
  return R"({"sessionId": ")" + id + R"(", "state": "done", "event": ")" + event +
         R"(", "updatedUtc": ")" + updated + "\"}";
}

// A context file of this machine; pid 10 runs (started at 100), others not.
std::string ContextJson(const std::string& id, std::uint32_t pid, const std::string& updated) {
  return R"({"sessionId": ")" + id +
         R"(", "machine": "fakebox", "platform": "linux", "bootId": "boot-1", "hostPid": )" +
         std::to_string(pid) + R"(, "hostName": "node", "hostStarted": "100", "updatedUtc": ")" +
         updated + "\"}";
}

struct Fixture {
  testing_support::FakeSystem system;
  FakeReaderSystem reader;
  platform::Ticks now = *store::ParseTimestamp(kNow);
  // Two hours back, used as a modification time. It relies on now being declared first, since
  // members are initialised in the order of their declaration.
  platform::Ticks old = now - 2 * 3600 * store::kTicksPerSecond;
  Fixture() {
    system.now = now;
    // Pid, name and start time match what ContextJson writes for pid 10, so a context with that
    // pid has a living host. No process with pid 12 is added, which makes the sessions of that pid
    // gone.
    system.AddProcess(10, 1, "node", "100");
    reader.AddFolder(kSessions);
  }
  // Takes the reader to go through as a parameter so that a test can wrap the fixture's own
  // reader. Files and output still end up in the member, where the checks look.
  int Run(platform::ReaderSystem& through, std::vector<std::string> arguments) {
    return Main(system, through, arguments);
  }
  int Run(std::vector<std::string> arguments) { return Run(reader, std::move(arguments)); }
  // A set, because the tests care about which paths went and not in what order.
  std::set<std::string> Removed() const {
    return std::set<std::string>(reader.removed.begin(), reader.removed.end());
  }
};

TEST(SessionsPruneTest, RemovesOnlyTheStoresOwnFiles) {
  struct Case {
    const char* name;
    std::string path;
    std::string bytes;
    bool removed;
  };
  Fixture f;
  // All cases share one store and one run, so a wrong decision about one file cannot hide behind a
  // separate setup. The files that must stay each miss one sign of being the store's own: a usable
  // name, a JSON object, a string id or a real timestamp.
  const std::vector<Case> kCases = {
      {"a stale session file", kSessions + "/stale.json", SessionJson("stale", kOld), true},
      {"a session id that is no string", kSessions + "/seven.json",
       R"({"sessionId": 7, "updatedUtc": ")" + kOld + "\"}", false},
      {"a name the hook never gives", kSessions + "/a?b.json", SessionJson("a?b", kOld), false},
      {"an old context file of the store", kContext + "/orphan.json",
       ContextJson("orphan", 12, kOld), true},
      {"an empty object", kContext + "/empty.json", "{}", false},
      {"no JSON", kContext + "/notes.json", "my notes", false},
      {"an array", kContext + "/list.json", R"(["sessionId", "updatedUtc"])", false},
      {"no time", kContext + "/untimed.json", R"({"sessionId": "untimed"})", false},
      {"a time that is no timestamp", kContext + "/odd.json",
       R"({"sessionId": "odd", "updatedUtc": "yesterday"})", false},
      {"a context name the hook never gives", kContext + "/x:y.json", ContextJson("x:y", 12, kOld),
       false},
      {"an old context temporary file", kContext + "/orphan.json.77.tmp", "{", true},
      {"a temporary file of a foreign name", kContext + "/x:y.json.77.tmp", "{", false},
      {"another temporary file", kContext + "/draft.tmp", "{", false},
  };
  // The temporary files are just two hours old and still go with --stale-after 1d, so that option
  // does not set their age limit. The one added after the loop, modified right now, has to stay.
  for (const Case& c : kCases) f.reader.AddFile(c.path, c.bytes, f.old);
  f.reader.AddFile(kContext + "/new.json.78.tmp", "{", f.now);
  EXPECT_EQ(f.Run({"--prune", "--stale-after", "1d"}), 0) << f.reader.error;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Checks the removal record and the file itself, so neither a removal without effect nor an
    // unrecorded one passes.
    EXPECT_EQ(f.Removed().count(c.path), c.removed ? 1u : 0u);
    EXPECT_EQ(f.reader.Has(c.path), !c.removed);
  }
  EXPECT_TRUE(f.reader.Has(kContext + "/new.json.78.tmp"));
}

TEST(SessionsPruneTest, LeavesLinkedFoldersAloneAndGoesOn) {
  const struct {
    const char* name;
    bool sessionsLinked;
    bool contextLinked;
  } kCases[] = {{"sessions/ a link", true, false},
                {"context/ a link", false, true},
                {"both links", true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.reader.AddFile(kSessions + "/stale.json", SessionJson("stale", kOld));
    f.reader.AddFile(kContext + "/stale.json", ContextJson("stale", 12, kOld));
    f.reader.AddFile(kSessions + "/stale.json.5.tmp", "{", f.old);
    f.reader.AddFile(kContext + "/orphan.json", ContextJson("orphan", 12, kOld), f.old);
    f.reader.AddFile(kContext + "/orphan.json.6.tmp", "{", f.old);
    f.reader.AddFile(kStore + "/usage.json.7.tmp", "{", f.old);
    if (c.sessionsLinked) f.reader.MakeLink(kSessions);
    if (c.contextLinked) f.reader.MakeLink(kContext);
    // Status 1 tells that something was skipped, even though the rest of the store is pruned as
    // usual.
    EXPECT_EQ(f.Run({"--prune"}), 1);
    std::string said;
    // The temporary file directly in the store folder lies behind neither link, so it goes in all
    // three cases.
    std::set<std::string> removed = {kStore + "/usage.json.7.tmp"};
    if (c.sessionsLinked) {
      said +=
          "lanternfly-sessions: --prune: " + kSessions + " is a link; nothing in it was removed\n";
    } else {
      removed.insert({kSessions + "/stale.json", kSessions + "/stale.json.5.tmp"});
    }
    if (c.contextLinked) {
      said +=
          "lanternfly-sessions: --prune: " + kContext + " is a link; nothing in it was removed\n";
    } else {
      removed.insert({kContext + "/orphan.json", kContext + "/orphan.json.6.tmp"});
      // This context belongs to a session file. With sessions/ linked that file stays, so its
      // context must stay as well; orphan.json has no session file and goes regardless.
      if (!c.sessionsLinked) removed.insert(kContext + "/stale.json");
    }
    EXPECT_EQ(f.reader.error, said);
    EXPECT_EQ(f.Removed(), removed);
  }
  // What a link's name holds reaches the terminal neutralised.
  Fixture f;
  const std::string store = "/home/user/s\x1b]0;x\x07";
  f.reader.AddFolder(store + "/sessions");
  f.reader.MakeLink(store + "/context");
  // The store has nothing to remove, yet the link alone is enough for status 1.
  EXPECT_EQ(f.Run({"--prune", "--store", store}), 1);
  EXPECT_EQ(f.reader.error,
            "lanternfly-sessions: --prune: /home/user/s\\x1B]0;x\\x07/context is a "
            "link; nothing in it was removed\n");
}

// Raise N until no fault fires: whatever call fails, a session that a hook
// run brings back meanwhile keeps both its files, every printed path is
// gone, and a failed removal makes the exit status 1.
TEST(SessionsPruneTest, UnderFailingCallsKeepsRefreshedSessionsAndReportsFailures) {
  const std::string fresh = "2026-12-20T08:59:59Z";
  const ReaderOp kOps[] = {ReaderOp::ListFolder, ReaderOp::EntryType, ReaderOp::Read,
                           ReaderOp::ModifiedTime, ReaderOp::Remove};
  for (const ReaderOp op : kOps) {
    for (const Persistence persistence : {Persistence::Once, Persistence::FromThenOn}) {
      // No upper bound is needed: once n exceeds the number of calls the run makes to this
      // operation, no fault fires and the break at the bottom ends the loop.
      for (int n = 1;; ++n) {
        std::ostringstream trace;
        trace << "op " << static_cast<int>(op) << ", from then on "
              << (persistence == Persistence::FromThenOn) << ", n=" << n;
        SCOPED_TRACE(trace.str());
        // A new store for each n, since the previous run has already removed files from its own.
        Fixture f;
        for (const char* id : {"gone1", "gone2", "gone3", "gone4"}) {
          // These sessions were updated just now, so age cannot condemn them; they are judged gone
          // because pid 12 does not run.
          f.reader.AddFile(kSessions + "/" + id + ".json", SessionJson(id, kNow));
          f.reader.AddFile(kContext + "/" + id + ".json", ContextJson(id, 12, kNow));
        }
        f.reader.AddFile(kSessions + "/stale.json", SessionJson("stale", kOld));
        f.reader.AddFile(kContext + "/orphan.json", ContextJson("orphan", 12, kOld), f.old);
        f.reader.AddFile(kSessions + "/gone1.json.3.tmp", "{", f.old);
        f.reader.AddFile(kContext + "/gone1.json.4.tmp", "{", f.old);
        // Host processes take gone2 and gone3 up again: a hook run writes
        // the session file, then the context file, at one of the moments
        // the prune looks.
        const std::string resumed = SessionJson("x", fresh, "SessionStart");
        const std::string resumedContext = ContextJson("x", 10, fresh);
        // Filled by the callbacks themselves. A fault may keep the prune from reaching the moment
        // a callback waits for, and a session that was never brought back must not be checked as
        // if it had been.
        std::set<std::string> resumedIds;
        const auto resume = [&](const std::string& id) {
          f.reader.AddFile(kSessions + "/" + id + ".json", resumed);
          f.reader.AddFile(kContext + "/" + id + ".json", resumedContext);
          resumedIds.insert(id);
        };
        f.reader.BeforeRemoval(kSessions + "/gone2.json", [&] { resume("gone2"); });
        f.reader.BeforeRead(kSessions + "/gone3.json", 2, [&] { resume("gone3"); });
        // gone4's run is between its two writes while the prune looks.
        f.reader.BeforeRead(kSessions + "/gone4.json", 2, [&] {
          f.reader.AddFile(kSessions + "/gone4.json", resumed);
          resumedIds.insert("gone4");
        });
        FaultyReaderSystem faulty(f.reader, ReaderFault{op, n, persistence});
        const int status = f.Run(faulty, {"--prune"});
        for (const std::string& id : resumedIds) {
          // Read from the fake reader directly, past the faulty layer, so the check itself cannot
          // hit a fault. Comparing the full text shows that the file is the one the hook run
          // wrote.
          EXPECT_EQ(f.reader.ReadShared(kSessions + "/" + id + ".json"), resumed) << id;
          // gone4's run has written only its session file so far, so there is no new context to
          // compare.
          if (id != "gone4") {
            EXPECT_EQ(f.reader.ReadShared(kContext + "/" + id + ".json"), resumedContext) << id;
          }
        }
        std::istringstream printed(f.reader.output);
        for (std::string line; std::getline(printed, line);) {
          // Each line of output names one removed path. A path printed although its removal failed
          // would still exist here.
          EXPECT_FALSE(f.reader.Has(line)) << line;
        }
        // Only a failed removal has to give status 1. For the other operations either status is
        // accepted below, as long as it is 0 or 1.
        if (op == ReaderOp::Remove && faulty.FaultsInjected() > 0) {
          EXPECT_EQ(status, 1);
        }
        if (faulty.FaultsInjected() == 0) {
          // With nothing failing, everything judged goes.
          EXPECT_EQ(status, 0) << f.reader.error;
          EXPECT_EQ(resumedIds, (std::set<std::string>{"gone2", "gone3", "gone4"}));
          // An exact set: it also requires that gone4's old context stays, although its process is
          // dead, because its session file has been refreshed.
          EXPECT_EQ(f.Removed(),
                    (std::set<std::string>{kSessions + "/gone1.json", kContext + "/gone1.json",
                                           kSessions + "/stale.json", kContext + "/orphan.json",
                                           kSessions + "/gone1.json.3.tmp",
                                           kContext + "/gone1.json.4.tmp"}));
          break;
        }
        EXPECT_TRUE(status == 0 || status == 1) << status;
      }
    }
  }
}

}  // namespace
}  // namespace sessions
