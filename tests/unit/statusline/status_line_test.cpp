/*
 * Runs the whole status line command against an in-memory system and compares what ends up on the
 * disk and on standard error. One run reads JSON from standard input and writes two files: a run
 * record, written in place, and a usage snapshot, written to a temporary file and then moved over
 * the old one. The two succeed or fail separately, which is why the tables track them in separate
 * columns. The exit code stays 0 in the failure cases, so the tests must judge a run by its files
 * and its report.
 */
#include "statusline/status_line.h"

#include <gtest/gtest.h>

#include "store/timestamp.h"
#include "support/documents.h"
#include "support/fake_system.h"
#include "support/faulty_system.h"
#include "support/store_fixtures.h"

namespace statusline {
namespace {

using testing_support::Crlf;
using testing_support::FakeSystem;
using testing_support::Fault;
using testing_support::FaultySystem;
using testing_support::InFakeProfile;
using testing_support::IsReport;
using testing_support::Op;
using testing_support::Persistence;
using testing_support::WithInput;

const std::string kStore = InFakeProfile(testing_support::kStore);
const std::string kUsage = InFakeProfile(testing_support::kUsage);
const std::string kRunRecord = InFakeProfile(testing_support::kRunRecord);
// The number must equal the process id of the fake system, or the checks that no temporary file
// remains would look for a name that is not used. The row in FileFaults that expects a leftover
// file guards this.
const std::string kTemp = kUsage + ".4242.tmp";

// The 12.50 must come out with its trailing zero, which shows that numbers are copied as written
// and not converted. Both files carry the time passed to Run, so a reader can match a snapshot to
// its run record.
TEST(StatusLineTest, WritesRunRecordAndSnapshotWithOneTimestamp) {
  FakeSystem system = WithInput(
      R"({"model":{"id":"m"},"session_id":"s1","rate_limits":{"five_hour":{"used_percentage":12.50}}})");
  EXPECT_EQ(StatusLine::Run(system, system.now), 0);
  const std::string stamp = store::TimestampText(system.now);
  EXPECT_EQ(system.files[kRunRecord], Crlf(R"({
  "updatedUtc": ")" + stamp + R"(",
  "fields": [
    "model",
    "session_id",
    "rate_limits"
  ]
})"));
  EXPECT_EQ(system.files[kUsage], Crlf(R"({
  "updatedUtc": ")" + stamp + R"(",
  "sessionId": "s1",
  "rateLimits": {
    "five_hour": {
      "used_percentage": 12.50
    }
  }
})"));
  EXPECT_EQ(system.standardError, "");
  EXPECT_EQ(system.files.count(kTemp), 0u);
}

struct TableCase {
  const char* name;
  std::string input;
  bool runRecord = false;  // whether the run record is replaced
  bool snapshot = false;   // whether the snapshot is replaced
  bool reported = false;
};

// The outcomes of the status line command's failure table, against a store
// that already holds an old snapshot and an old run record.
TEST(StatusLineTest, FailureTable) {
  const TableCase kCases[] = {
      {.name = "empty input", .input = "", .reported = true},
      {.name = "not JSON", .input = "{", .reported = true},
      {.name = "array root",
       .input = R"([{"rate_limits":{}}])",
       .runRecord = true,
       .reported = true},
      {.name = "number root", .input = "5", .runRecord = true, .reported = true},
      {.name = "rate_limits absent", .input = R"({"session_id":"s"})", .runRecord = true},
      {.name = "rate_limits null", .input = R"({"rate_limits":null})", .runRecord = true},
      {.name = "rate_limits array", .input = R"({"rate_limits":[]})", .runRecord = true},
      {.name = "rate_limits string", .input = R"({"rate_limits":"x"})", .runRecord = true},
      {.name = "rate_limits number", .input = R"({"rate_limits":1})", .runRecord = true},
      {.name = "object then null",
       .input = R"({"rate_limits":{},"rate_limits":null})",
       .runRecord = true},
      {.name = "null then object",
       .input = R"({"rate_limits":null,"rate_limits":{}})",
       .runRecord = true,
       .snapshot = true},
      {.name = "session_id a number",
       .input = R"({"session_id":1,"rate_limits":{}})",
       .runRecord = true,
       .snapshot = true},
      {.name = "undecodable session_id",
       .input = "{\"session_id\":\"\xFF\",\"rate_limits\":{}}",
       .runRecord = true,
       .reported = true},
      {.name = "lone surrogate in rate_limits",
       .input = R"({"rate_limits":{"a":"\uD800"}})",
       .runRecord = true,
       .reported = true},
      {.name = "lone surrogate in a name",
       .input = R"({"rate_limits":{"\uDC00":1}})",
       .runRecord = true,
       .reported = true},
      {.name = "ill-formed UTF-8 in rate_limits",
       .input = "{\"rate_limits\":{\"a\":\"\xFF\"}}",
       .runRecord = true,
       .snapshot = true},
      {.name = "undecodable root name",
       .input = "{\"\xFF\":1,\"rate_limits\":{}}",
       .snapshot = true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem system = WithInput(c.input);
    // The folder is made first so that the old files lie in a store that exists, as they would
    // after an earlier run.
    system.MakeFolders(kStore);
    system.files[kUsage] = "old usage";
    system.files[kRunRecord] = "old record";
    EXPECT_EQ(StatusLine::Run(system, system.now), 0);
    // A file that had vanished would read as empty here and count as replaced, so the rows that
    // expect the old text also catch a deletion.
    EXPECT_EQ(system.files[kRunRecord] != "old record", c.runRecord);
    EXPECT_EQ(system.files[kUsage] != "old usage", c.snapshot);
    EXPECT_EQ(IsReport(system.standardError), c.reported) << system.standardError;
    EXPECT_EQ(system.files.count(kTemp), 0u);
  }
}

// A session_id of another type is dropped without losing the snapshot. An empty string is still a
// string and is written as such, so the test must tell an absent member from an empty one.
TEST(StatusLineTest, SessionIdIsLeftOutUnlessAString) {
  const struct {
    const char* input;
    const char* member;  // nullptr: no sessionId line
  } kCases[] = {
      {R"({"rate_limits":{}})", nullptr},
      {R"({"session_id":null,"rate_limits":{}})", nullptr},
      {R"({"session_id":{},"rate_limits":{}})", nullptr},
      {R"({"session_id":"","rate_limits":{}})", "\"sessionId\": \"\""},
      {R"({"session_id":"a\"b","rate_limits":{}})", "\"sessionId\": \"a\\u0022b\""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    FakeSystem system = WithInput(c.input);
    StatusLine::Run(system, system.now);
    const std::string& usage = system.files[kUsage];
    // The bare name is searched for, not the full member, so that a sessionId written as null or
    // as a number would also be noticed.
    EXPECT_EQ(usage.find("sessionId") != std::string::npos, c.member != nullptr);
    if (c.member != nullptr) {
      EXPECT_NE(usage.find(c.member), std::string::npos);
    }
    EXPECT_NE(usage.find("\"rateLimits\": {}"), std::string::npos);
  }
}

// A failed move is silent as long as the temporary file can be deleted afterwards; when the
// deletion fails as well, the file stays behind and the run reports it. A failed run record is
// silent too and does not hold up the snapshot. The folder fault persists from the first call on,
// so that a second attempt cannot succeed either.
TEST(StatusLineTest, FileFaults) {
  const std::string input = R"({"session_id":"s","rate_limits":{"a":1}})";
  const struct {
    const char* name;
    Fault fault;
    bool runRecord = false;
    bool snapshot = false;
    bool temporaryLeft = false;
    bool reported = false;
  } kCases[] = {
      {.name = "run record cannot be written",
       .fault = {.op = Op::WriteWhole, .nth = 1},
       .snapshot = true},
      {.name = "temporary file cannot be written",
       .fault = {.op = Op::CreateWhole, .nth = 1},
       .runRecord = true,
       .reported = true},
      {.name = "store folder cannot be created",
       .fault = {.op = Op::MakeFolders, .persistence = Persistence::FromThenOn},
       .reported = true},
      {.name = "move fails", .fault = {.op = Op::Move}, .runRecord = true},
      {.name = "move and delete fail",
       .fault = {.op = Op::Remove},
       .runRecord = true,
       .temporaryLeft = true,
       .reported = true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem disk = WithInput(input);
    disk.MakeFolders(kStore);
    disk.files[kUsage] = "old usage";
    disk.files[kRunRecord] = "old record";
    // Deleting the temporary file only happens after a failed move.
    FaultySystem moveFails(disk, Fault{.op = Op::Move});
    // For the Remove row two fault layers are stacked: the outer one fails the deletion and passes
    // the move on to moveFails, which fails it. With the plain disk below, the move would succeed
    // and the deletion would not be tried.
    platform::System& base = c.fault.op == Op::Remove ? static_cast<platform::System&>(moveFails)
                                                      : static_cast<platform::System&>(disk);
    FaultySystem faulty(base, c.fault);
    EXPECT_EQ(StatusLine::Run(faulty, disk.now), 0);
    EXPECT_EQ(disk.files[kRunRecord] != "old record", c.runRecord);
    EXPECT_EQ(disk.files[kUsage] != "old usage", c.snapshot);
    EXPECT_EQ(disk.files.count(kTemp) == 1, c.temporaryLeft);
    EXPECT_EQ(IsReport(disk.standardError), c.reported) << disk.standardError;
  }
}

// Whichever call fails, and however, the snapshot afterwards is the old
// document or the new one, never a third. The run record is written in
// place and may be cut short; readers know it.
TEST(StatusLineTest, EveryFaultLeavesTheOldOrTheNewSnapshot) {
  const std::string input = R"({"session_id":"s","rate_limits":{"a":1}})";
  // Each pass needs a fresh disk, since a snapshot written by one pass would hide what the next
  // one leaves.
  const auto storeWithOld = [&] {
    FakeSystem disk = WithInput(input);
    disk.MakeFolders(kStore);
    disk.files[kUsage] = "old usage";
    return disk;
  };
  // A run without faults supplies the new document to compare with. The later runs use the same
  // input and the same fake time, so their snapshot must match it byte for byte.
  FakeSystem clean = storeWithOld();
  StatusLine::Run(clean, clean.now);
  const std::string newSnapshot = clean.files[kUsage];

  for (Fault fault :
       {Fault{.op = Op::WriteWhole, .torn = true},
        Fault{.op = Op::WriteWhole, .persistence = Persistence::FromThenOn, .torn = true},
        Fault{.op = Op::CreateWhole, .torn = true},
        Fault{.op = Op::CreateWhole, .persistence = Persistence::FromThenOn, .torn = true},
        Fault{.op = Op::Move}, Fault{.op = Op::Remove}, Fault{.op = Op::MakeFolders}}) {
    // Moves the fault one call further on each pass until a run ends without meeting it. For
    // Remove that is already the first pass, because the move succeeds and nothing has to be
    // deleted.
    for (fault.nth = 1;; ++fault.nth) {
      SCOPED_TRACE(testing::Message() << "op " << static_cast<int>(fault.op) << " n=" << fault.nth);
      FakeSystem disk = storeWithOld();
      FaultySystem faulty(disk, fault);
      EXPECT_EQ(StatusLine::Run(faulty, disk.now), 0);
      const std::string& stored = disk.files[kUsage];
      EXPECT_TRUE(stored == "old usage" || stored == newSnapshot) << stored;
      // The check stands after the assertions so that the last run, which met no fault, is
      // verified as well. Without it the loop would not end.
      if (faulty.FaultsInjected() == 0) break;
    }
  }
}

// No store folder is made beforehand, so the run itself has to create it. The run record comes
// first and the snapshot must then rely on the folder that it made.
TEST(StatusLineTest, StoreFolderIsCreatedOnce) {
  FakeSystem disk = WithInput(R"({"session_id":"s","rate_limits":{"a":1}})");
  // A second creation would fail; none may come.
  FaultySystem faulty(disk, Fault{Op::MakeFolders, 2});
  EXPECT_EQ(StatusLine::Run(faulty, disk.now), 0);
  // Run returns 0 even when a step fails, so the exit code cannot show a second creation; the
  // counter can.
  EXPECT_EQ(faulty.FaultsInjected(), 0);
  EXPECT_EQ(disk.files.count(kUsage), 1u);
  EXPECT_EQ(disk.files.count(kRunRecord), 1u);
  EXPECT_TRUE(disk.standardError.empty()) << disk.standardError;
}

}  // namespace
}  // namespace statusline
