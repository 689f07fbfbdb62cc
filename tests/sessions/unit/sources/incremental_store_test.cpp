// The local store followed by its changes: after every change it reads
// only what the notice names, and gives what a full read gives.
#include "sessions/sources/incremental_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sessions/model/json_out.h"
#include "sessions/sources/local_store.h"
#include "store/context_file.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

using platform::ChangedEntry;
using platform::Wake;
using platform::WatchWake;
using sessions_test::FakeReaderSystem;

// The same three strings build the fake's paths and the folders in the notices, so a named entry
// and the file it stands for agree letter by letter.
const std::string kStore = "/home/user/.lanternfly/indicators";
const std::string kSessions = kStore + "/sessions";
const std::string kContext = kStore + "/context";

// The text is joined without any escaping, so the arguments must hold no quotes, backslashes or
// control characters. Callers also use the id as the file's name, which is what ties a session
// file to its context file in these cases.
std::string SessionFile(const std::string& id, const std::string& state, const std::string& event,
                        const std::string& updated) {
  return "{\"sessionId\": \"" + id + "\", \"state\": \"" + state +
         "\", \"cwd\": \"/w\", \"event\": \"" + event + "\", \"updatedUtc\": \"" + updated +
         "\", \"extra\": [1]}";
}

// A context recorded on the fake's machine, its host the process `pid`
// started at "500".
std::string ContextFile(const std::string& id, std::uint32_t pid, const std::string& title,
                        const std::string& updated) {
  store::SessionContext context;
  context.sessionId = id;
  context.machine = "fakebox";
  context.platform = "linux";
  context.bootId = "boot-1";
  // Name and start must equal what Fixture registers for 40 and 41. With another start the
  // recorded host would count as a different process and the session as not alive.
  context.host = store::HostProcess{pid, "node", "500"};
  context.title = title;
  // The parsed time is dereferenced unchecked, so `updated` must be a valid timestamp such as kT1
  // or kT2.
  return store::ContextDocument(context, *store::ParseTimestamp(updated));
}

// Everything a snapshot holds, as text, so that a difference shows where.
std::string Describe(const StoreSnapshot& snapshot) {
  // Present values are put in quotes, so an empty string shows as "" and cannot be mistaken for an
  // absent one, which shows as a bare dash.
  const auto text = [](const std::optional<std::string>& value) {
    return value ? "\"" + *value + "\"" : std::string("-");
  };
  // Writes the document out again from its root, so that usage and the run record compare by
  // content; one that was not read becomes a dash.
  const auto document = [](const std::optional<input::Document>& value) {
    if (!value) return std::string("-");
    JsonOut json(false);
    json.Copy(*value, value->Root());
    return json.Result();
  };
  std::string out = "store " + snapshot.store + (snapshot.storeExists ? " exists" : " missing") +
                    (snapshot.hasStoreFiles ? " with files\n" : "\n");
  // Sessions and the lists below are printed in the order the snapshot holds them, so a difference
  // in order alone also fails the comparison.
  for (const Session& s : snapshot.sessions) {
    // A field takes part in the comparison only if it is printed here, so a new one must be added
    // to this line to be checked. `alive` keeps three outcomes apart: yes, no, and a dash for not
    // known. Of `extra` only the count is compared.
    out += "session " + s.file + " " + text(s.sessionId) + " " + text(s.state) + " " +
           text(s.event) + " " + text(s.updatedUtc) + " host " + text(s.host) + " title " +
           text(s.title) + " pane " + text(s.tmuxPane) + " context " +
           (s.contextUpdated ? std::to_string(*s.contextUpdated) : "-") + " alive " +
           (s.alive ? (*s.alive ? "yes" : "no") : "-") + " extra " +
           std::to_string(s.extra.size()) + "\n";
  }
  for (const std::string& name : snapshot.unreadable) out += "unreadable " + name + "\n";
  for (const std::string& name : snapshot.tooLarge) out += "too large " + name + "\n";
  out += "usage " + document(snapshot.usage) + "\nrun " + document(snapshot.statusLine) + "\n";
  for (const TemporaryFile& file : snapshot.temporary) {
    out += "temporary " + file.path + " " + std::to_string(file.modified) + "\n";
  }
  for (const auto& file : snapshot.contextFiles) out += "context " + file.path + "\n";
  return out;
}

// One fresh pair of fakes for each case. The incremental store and the full read both work on this
// pair, so a change made through the fixture is there for both.
struct Fixture {
  Fixture() {
    // Both hosts run before any context names them, with the start "500" that ContextFile records.
    system.processes[40] = {platform::ProcessPresence::Running, 1, "node", "500"};
    system.processes[41] = {platform::ProcessPresence::Running, 1, "node", "500"};
  }
  // Reads the whole store anew through the same fakes, which also moves their counters. A test
  // that counts calls must therefore compare before calling this, or take the count again
  // afterwards.
  std::string Full() { return Describe(LoadSnapshot(system, reader, kStore)); }

  testing_support::FakeSystem system;
  FakeReaderSystem reader;
};

// One step of a change sequence: what changes, and what the notice says
// (nullopt: it cannot tell).
struct Step {
  // Alters the fakes only. The incremental store learns of it through `named` alone, so the two
  // must be kept in step by whoever adds a case.
  std::function<void(Fixture&)> change;
  std::optional<std::vector<ChangedEntry>> named;
};

// An entry is a folder and a bare name within it, so a.json among the sessions and a.json among
// the contexts are different entries.
ChangedEntry InSessions(const std::string& name) { return {kSessions, name}; }
ChangedEntry InContext(const std::string& name) { return {kContext, name}; }
ChangedEntry AtTop(const std::string& name) { return {kStore, name}; }

// What matters is that kT2 is later than kT1: files rewritten in a step bear kT2 and so are newer
// than those of TwoSessions.
const std::string kT1 = "2026-12-20T09:00:00Z";
const std::string kT2 = "2026-12-20T09:01:00Z";

// A store of two sessions, each with its context, both hosts running.
void TwoSessions(Fixture& f) {
  f.reader.AddFile(kContext + "/a.json", ContextFile("a", 40, "First", kT1));
  f.reader.AddFile(kSessions + "/a.json", SessionFile("a", "working", "UserPromptSubmit", kT1));
  f.reader.AddFile(kContext + "/b.json", ContextFile("b", 41, "Second", kT1));
  f.reader.AddFile(kSessions + "/b.json", SessionFile("b", "done", "Stop", kT1));
  f.reader.AddFile(kStore + "/usage.json", "{\"tokens\": 1}");
}

// The steps of a case run in order on one fixture and one incremental store, so each starts from
// what the steps before it left behind.
struct SequenceCase {
  const char* name;
  std::function<void(Fixture&)> setUp;
  std::vector<Step> steps;
};

// No expected text is written out: a full read made right after each step is the expectation. That
// lets a case consist of changes and notices only.
TEST(SessionsIncrementalStoreTest, EachStepGivesWhatAFullReadGives) {
  const SequenceCase kCases[] = {
      {"a hook run writes its context, then its session file",
       TwoSessions,
       {{[](Fixture& f) {
           // Until the next step this context has no session file beside it.
           f.reader.AddFile(kContext + "/c.json", ContextFile("c", 40, "Third", kT2));
         },
         {{InContext("c.json")}}},
        {[](Fixture& f) {
           f.reader.AddFile(kSessions + "/c.json",
                            SessionFile("c", "working", "UserPromptSubmit", kT2));
         },
         {{InSessions("c.json")}}}}},
      {"a new prompt: a newer context holds before its file comes",
       TwoSessions,
       {{[](Fixture& f) {
           // For one step the context is a minute newer than the session file it belongs to, which
           // still bears kT1.
           f.reader.AddFile(kContext + "/b.json", ContextFile("b", 41, "New prompt", kT2));
         },
         {{InContext("b.json")}}},
        {[](Fixture& f) {
           f.reader.AddFile(kSessions + "/b.json",
                            SessionFile("b", "working", "UserPromptSubmit", kT2));
         },
         {{InSessions("b.json")}}}}},
      {"both files of a run in one notice, with their temporary files",
       TwoSessions,
       {{[](Fixture& f) {
           // The title goes from "First" to "Again", so a context kept from the earlier read would
           // show in the comparison. The .tmp names stand in the notice but never in the fake, as
           // when a temporary file has already been renamed.
           f.reader.AddFile(kContext + "/a.json", ContextFile("a", 41, "Again", kT2));
           f.reader.AddFile(kSessions + "/a.json",
                            SessionFile("a", "attention", "UserPromptSubmit", kT2));
         },
         {{InContext("a.json.7.tmp"), InContext("a.json"), InSessions("a.json.7.tmp"),
           InSessions("a.json")}}}}},
      {"a session ends: its file goes, then its context",
       TwoSessions,
       {{[](Fixture& f) { f.reader.RemoveFile(kSessions + "/a.json"); }, {{InSessions("a.json")}}},
        {[](Fixture& f) { f.reader.RemoveFile(kContext + "/a.json"); }, {{InContext("a.json")}}}}},
      {"a session file turns unreadable, too large, then good again",
       TwoSessions,
       {{[](Fixture& f) { f.reader.AddFile(kSessions + "/a.json", "{\"state\": "); },
         {{InSessions("a.json")}}},
        {[](Fixture& f) {
           // One byte over the limit. The step before left a.json broken, so the name must now
           // stand where a full read puts it and not linger under its former problem.
           f.reader.AddFile(kSessions + "/a.json", std::string(kMaxSessionBytes + 1, ' '));
         },
         {{InSessions("a.json")}}},
        {[](Fixture& f) {
           // A good file must clear what both earlier steps noted about this name.
           f.reader.AddFile(kSessions + "/a.json", SessionFile("a", "done", "Stop", kT2));
         },
         {{InSessions("a.json")}}}}},
      {"a session file that cannot be read",
       TwoSessions,
       {{[](Fixture& f) { f.reader.Deny(kSessions + "/b.json"); }, {{InSessions("b.json")}}},
        {[](Fixture& f) { f.reader.Allow(kSessions + "/b.json"); }, {{InSessions("b.json")}}}}},
      {"a folder named like a session file is none",
       TwoSessions,
       {{[](Fixture& f) { f.reader.AddFolder(kSessions + "/d.json"); }, {{InSessions("d.json")}}}}},
      {"usage and the run record come, break and go",
       TwoSessions,
       {{[](Fixture& f) { f.reader.AddFile(kStore + "/statusline-run.json", "{\"ok\": true}"); },
         {{AtTop("statusline-run.json")}}},
        {[](Fixture& f) { f.reader.AddFile(kStore + "/usage.json", "[1]"); },
         {{AtTop("usage.json")}}},
        {[](Fixture& f) {
           // Two top-level files change under a single notice, one of them by going away, so a
           // removal must not end the handling of the names after it.
           f.reader.RemoveFile(kStore + "/usage.json");
           f.reader.AddFile(kStore + "/statusline-run.json", "{\"ok\": false}");
         },
         {{AtTop("usage.json"), AtTop("statusline-run.json")}}}}},
      {"temporary files come and go",
       TwoSessions,
       {{[](Fixture& f) {
           // Three temporary names, two in the store's top folder and one among the sessions.
           // Which of them are listed is left to the full read to say.
           f.reader.AddFile(kSessions + "/a.json.12.tmp", "{", 1000);
           f.reader.AddFile(kStore + "/usage.json.12.tmp", "{", 2000);
           f.reader.AddFile(kStore + "/other.json.12.tmp", "{", 2000);
         },
         {{InSessions("a.json.12.tmp"), AtTop("usage.json.12.tmp"), AtTop("other.json.12.tmp")}}},
        {[](Fixture& f) { f.reader.RemoveFile(kSessions + "/a.json.12.tmp"); },
         {{InSessions("a.json.12.tmp")}}}}},
      {"other files of the store are not read",
       TwoSessions,
       {{[](Fixture& f) { f.reader.AddFile(kStore + "/lock", ""); }, {{AtTop("lock")}}},
        {[](Fixture& f) { f.reader.AddFile(kSessions + "/notes.txt", "x"); },
         {{InSessions("notes.txt")}}}}},
      {"the sessions folder comes: the store is read whole",
       [](Fixture& f) { f.reader.AddFile(kStore + "/usage.json", "{}"); },
       {{[](Fixture& f) {
           // The notice names only the two new folders, not the files in them, so reading just the
           // named entries would miss session a.
           f.reader.AddFile(kContext + "/a.json", ContextFile("a", 40, "First", kT1));
           f.reader.AddFile(kSessions + "/a.json",
                            SessionFile("a", "working", "UserPromptSubmit", kT1));
         },
         {{AtTop("context"), AtTop("sessions")}}}}},
      {"the store comes where there was none",
       [](Fixture&) {},
       {{[](Fixture& f) { TwoSessions(f); }, std::nullopt}}},
      {"what changed cannot be told, or is in another folder",
       TwoSessions,
       {{[](Fixture& f) {
           // One session goes and another comes, with no names to go by, so neither change can be
           // found without looking at the folder again.
           f.reader.RemoveFile(kSessions + "/a.json");
           f.reader.AddFile(kSessions + "/e.json", SessionFile("e", "done", "Stop", kT2));
         },
         std::nullopt},
        {[](Fixture& f) { f.reader.RemoveFile(kSessions + "/b.json"); },
         {{ChangedEntry{"/elsewhere", "b.json"}}}}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The store's files are in place before the first Take, which therefore has to find them
    // without any notice.
    c.setUp(f);
    IncrementalStore incremental(f.system, f.reader, kStore);
    EXPECT_EQ(Describe(incremental.Take()), f.Full());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i + 1));
      c.steps[i].change(f);
      // A step without names leaves `named` false and `changed` empty, which is different from a
      // notice that names nothing.
      WatchWake wake{Wake::Changed, 0};
      wake.named = c.steps[i].named.has_value();
      if (wake.named) wake.changed = *c.steps[i].named;
      // The change is made first, then noted, then taken. Taking before the note would give the
      // state from before the step.
      incremental.Note(wake);
      EXPECT_EQ(Describe(incremental.Take()), f.Full());
    }
  }
}

// A store of many sessions, of which the notice names one.
TEST(SessionsIncrementalStoreTest, ReadsOnlyWhatIsNamed) {
  Fixture f;
  // With fifty sessions, a store that read everything again would be far above the two calls
  // allowed below.
  for (int i = 0; i < 50; ++i) {
    const std::string id = "s" + std::to_string(i);
    f.reader.AddFile(kContext + "/" + id + ".json", ContextFile(id, 40, "T", kT1));
    f.reader.AddFile(kSessions + "/" + id + ".json", SessionFile(id, "done", "Stop", kT1));
  }
  IncrementalStore incremental(f.system, f.reader, kStore);
  incremental.Take();
  // Counted after the first Take, so that the initial full read is not part of the difference.
  const int before = f.reader.calls;
  f.reader.AddFile(kSessions + "/s7.json", SessionFile("s7", "working", "PreToolUse", kT2));
  WatchWake wake{Wake::Changed, 0};
  wake.named = true;
  wake.changed = {InSessions("s7.json")};
  incremental.Note(wake);
  // Kept in a variable because the reader's calls must be compared before Full() adds its own.
  const StoreSnapshot snapshot = incremental.Take();
  // Its context, then its file.
  EXPECT_EQ(f.reader.calls - before, 2);
  EXPECT_EQ(Describe(snapshot), f.Full());
  // A wake that is no change notes nothing.
  const int afterFull = f.reader.calls;
  incremental.Note(WatchWake{Wake::Timeout, 0});
  incremental.Take();
  EXPECT_EQ(f.reader.calls, afterFull);
}

// The liveness check asks about the recorded host processes, once each,
// and reads no file.
TEST(SessionsIncrementalStoreTest, CheckHostsAsksAboutProcessesAndReadsNoFile) {
  Fixture f;
  TwoSessions(f);
  // Session c shares host 40 with session a: three sessions, but only two processes to ask about.
  f.reader.AddFile(kContext + "/c.json", ContextFile("c", 40, "Third", kT1));
  f.reader.AddFile(kSessions + "/c.json", SessionFile("c", "done", "Stop", kT1));
  IncrementalStore incremental(f.system, f.reader, kStore);
  incremental.Take();
  const int calls = f.reader.calls;
  EXPECT_FALSE(incremental.CheckHosts());
  // Taken after a first check, so the two questions counted are those of a repeated one: a host
  // found running is asked about again each time.
  const int queries = f.system.processQueries;
  EXPECT_FALSE(incremental.CheckHosts());
  // Hosts 40 and 41, each asked once.
  EXPECT_EQ(f.system.processQueries - queries, 2);

  // Host 40 ends; another process takes the id of 41.
  f.system.processes.erase(40);
  // Process id and name stay as they were; only the start, "900" against the recorded "500", tells
  // that this is another process.
  f.system.processes[41].started = "900";
  // True says that some session's liveness changed. The new state then comes out of Take without
  // any notice.
  EXPECT_TRUE(incremental.CheckHosts());
  const StoreSnapshot snapshot = incremental.Take();
  EXPECT_EQ(f.reader.calls, calls);
  EXPECT_EQ(Describe(snapshot), f.Full());
  for (const Session& session : snapshot.sessions) EXPECT_EQ(session.alive, false);
  // Gone hosts are not asked about again.
  const int after = f.system.processQueries;
  EXPECT_FALSE(incremental.CheckHosts());
  EXPECT_EQ(f.system.processQueries, after);
}

}  // namespace
}  // namespace sessions
