/*
 * Checks how a session's state is turned into a JSON document and put in place of an older one.
 * The early tests take the steps singly: shortening the detail text, building the document, and
 * deciding whether a stored time is later than the current run's. The later ones run
 * WriteAtomically as a whole, which writes a temporary file, checks the stored time under a lock
 * and then moves the file over the target. They give it a FakeSystem, usually wrapped in a
 * FaultySystem that fails chosen operations, and then read the fake's files, move count, sleeps
 * and journal. An operation stopped by a fault never reaches the fake, so it leaves no trace in
 * those records.
 */
#include "store/session_file.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "store/timestamp.h"
#include "support/documents.h"
#include "support/fake_system.h"
#include "support/faulty_system.h"
#include "support/helpers.h"
#include "support/store_fixtures.h"

namespace store {
namespace {

using testing_support::Crlf;
using testing_support::FakeSystem;
using testing_support::Fault;
using testing_support::FaultySystem;
using testing_support::Op;
using testing_support::Parse;
using testing_support::Persistence;

// Follows the kept text whenever something was cut off. It comes on top of the 200 units, so a
// shortened detail can be 201 units long.
const std::string kEllipsis = "\xE2\x80\xA6";
// Stands in for a surrogate left without its partner when the cut falls inside a pair.
const std::string kFffd = "\xEF\xBF\xBD";
const std::string kEmoji = "\xF0\x9F\x98\x80";  // two UTF-16 code units

// Repeats whole byte sequences, which the std::string fill constructor can't do. Repeat(kEmoji,
// 100) is 400 bytes but exactly 200 UTF-16 code units.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// The limit counts UTF-16 code units, while the strings here are UTF-8, so byte length must not
// decide. With 199 letters before an emoji, unit 200 is the first half of the pair: that half
// becomes U+FFFD and the ellipsis follows. With 198 letters the pair fills units 199 and 200 and
// survives whole.
TEST(ShortenDetailTest, CutsAt200CodeUnits) {
  const std::string a200(200, 'a');
  const struct {
    const char* name;
    std::string detail;
    std::string stored;
  } kCases[] = {
      {"empty", "", ""},
      {"exactly 200", a200, a200},
      {"201", a200 + "b", a200 + kEllipsis},
      {"long", std::string(5000, 'x'), std::string(200, 'x') + kEllipsis},
      {"pair straddles the cut", std::string(199, 'a') + kEmoji + "z",
       std::string(199, 'a') + kFffd + kEllipsis},
      {"pair ends at the cut", std::string(198, 'a') + kEmoji + "z",
       std::string(198, 'a') + kEmoji + kEllipsis},
      {"200 units of pairs", Repeat(kEmoji, 100), Repeat(kEmoji, 100)},
      {"two-byte characters count once", Repeat("\xC3\xA9", 201),
       Repeat("\xC3\xA9", 200) + kEllipsis},
      {"three-byte characters count once", Repeat("\xE6\x97\xA5", 201),
       Repeat("\xE6\x97\xA5", 200) + kEllipsis},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShortenDetail(c.detail), c.stored);
  }
}

TEST(SessionDocumentTest, SevenMembersInOrder) {
  // The members come in a different order than in the document, and transcript_path is an object.
  // A value that is not a string is stored as null, and the session id comes from the update
  // ("id:1"), not from the event ("s").
  const input::Document event =
      Parse(R"({"cwd":"C:\\work\\repo","transcript_path":{"x":1},"session_id":"s"})");
  const std::string doc =
      SessionDocument(SessionUpdate{"id:1", "working", "PreToolUse", std::nullopt}, event,
                      ParseTimestamp("2026-01-02T03:04:05.0000000Z").value());
  EXPECT_EQ(doc, Crlf(R"({
  "sessionId": "id:1",
  "state": "working",
  "cwd": "C:\\work\\repo",
  "transcriptPath": null,
  "event": "PreToolUse",
  "detail": null,
  "updatedUtc": "2026-01-02T03:04:05.0000000Z"
})"));
}

TEST(SessionDocumentTest, DetailShortenedAndEscaped) {
  const std::string doc = SessionDocument(
      SessionUpdate{"s", "done", "Stop", std::string(199, 'a') + kEmoji}, Parse("[]"), 0);
  EXPECT_NE(doc.find("\"detail\": \"" + std::string(199, 'a') + "\\uFFFD\\u2026\""),
            std::string::npos);
  // The event's root is an array, so there is no cwd to look up; that gives null, not a failure.
  EXPECT_NE(doc.find("\"cwd\": null"), std::string::npos);
}

// Text that cannot be decoded is an error here, unlike a missing or non-string member, which
// becomes null. The two inputs are a raw byte that is not valid UTF-8 and an escaped high
// surrogate with no partner.
TEST(SessionDocumentTest, UndecodableCwdFails) {
  EXPECT_THROW(
      SessionDocument(SessionUpdate{"s", "done", "Stop", ""}, Parse("{\"cwd\":\"\xFF\"}"), 0),
      platform::Failure);
  EXPECT_THROW(SessionDocument(SessionUpdate{"s", "done", "Stop", ""},
                               Parse(R"({"transcript_path":"\uDBFF"})"), 0),
               platform::Failure);
}

const char kPath[] = "/home/user/s.json";

// Only a stored time strictly later than now answers yes, and anything that can't be read as a
// time answers no, so a damaged file never blocks a write. Offsets are applied before comparing:
// 11:00:00.0000001+01:00 is 10:00:00.0000001Z, one tick after now. Of duplicate members the last
// alone counts, even when it is not a string and an earlier one would have been later.
TEST(ExistingIsNewerTest, Cases) {
  const platform::Ticks now = ParseTimestamp("2026-05-01T10:00:00.0000000Z").value();
  const struct {
    const char* name;
    std::optional<std::string> stored;  // nullopt: no file
    bool newer;
  } kCases[] = {
      {"no file", std::nullopt, false},
      {"one tick later", R"({"updatedUtc":"2026-05-01T10:00:00.0000001Z"})", true},
      {"equal", R"({"updatedUtc":"2026-05-01T10:00:00.0000000Z"})", false},
      {"earlier", R"({"updatedUtc":"2026-05-01T09:59:59.9999999Z"})", false},
      {"last duplicate counts",
       R"({"updatedUtc":"2027-01-01T00:00:00Z","updatedUtc":"2020-01-01T00:00:00Z"})", false},
      {"last duplicate not a string", R"({"updatedUtc":"2027-01-01T00:00:00Z","updatedUtc":1})",
       false},
      {"offset names its instant", R"({"updatedUtc":"2026-05-01T11:00:00.0000001+01:00"})", true},
      {"offset, same instant", R"({"updatedUtc":"2026-05-01T11:00:00+01:00"})", false},
      {"no zone taken as it stands", R"({"updatedUtc":"2026-05-01T10:00:01"})", true},
      {"date only", R"({"updatedUtc":"2026-05-02"})", true},
      {"empty file", "", false},
      {"not JSON", "updatedUtc: tomorrow", false},
      {"byte order mark", "\xEF\xBB\xBF{\"updatedUtc\":\"2099-01-01T00:00:00Z\"}", false},
      {"array root", R"([{"updatedUtc":"2099-01-01T00:00:00Z"}])", false},
      {"missing member", R"({"other":"2099-01-01T00:00:00Z"})", false},
      {"number", R"({"updatedUtc":20990101})", false},
      {"unparsable text", R"({"updatedUtc":"soon"})", false},
      {"undecodable text", "{\"updatedUtc\":\"\xFF\"}", false},
      {"trailing comma", R"({"updatedUtc":"2099-01-01T00:00:00Z",})", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    // An empty string still creates a file, which keeps "empty file" distinct from "no file".
    if (c.stored) system.files[kPath] = *c.stored;
    EXPECT_EQ(ExistingIsNewer(system, kPath, now), c.newer);
  }
}

TEST(ExistingIsNewerTest, UnreadableFileAnswersNo) {
  FakeSystem disk;
  disk.files[kPath] = R"({"updatedUtc":"2099-01-01T00:00:00Z"})";
  FaultySystem faulty(disk,
                      Fault{.op = Op::ReadWhole, .kind = platform::FailureKind::AccessDenied});
  EXPECT_FALSE(ExistingIsNewer(faulty, kPath, 0));
  // The fault fires once, so this read gets through. It proves that the first answer came from the
  // failed read and not from the content.
  EXPECT_TRUE(ExistingIsNewer(faulty, kPath, 0));
}

// Not JSON, so it never counts as newer and the move goes ahead even for a run at time 0.
const std::string kOld = "old document";
// Must match the name WriteAtomically derives from the target path, since the tests look the file
// up by it.
const std::string kTemp = std::string(kPath) + ".4242.tmp";
const std::string kLock = "/home/user/.lock";

// Writes the session document of run `now` with the newer-run rule.
bool Write(platform::System& system, platform::Ticks now) {
  return WriteAtomically(system, kPath, SessionUpdate{"s", "done", "Stop", "Finished"}, Parse("{}"),
                         NewerRule{kLock, now});
}

struct RetryCase {
  const char* name;
  Fault fault;
  bool succeeds;
  // Tries of the move, including those stopped by a fault.
  int moves;
  std::size_t sleeps;
};

// The move is tried at most six times, with a wait between tries but none after the last, hence
// six moves and five sleeps when all fail. Io, sharing and access failures are retried; Other ends
// the run at once.
TEST(WriteAtomicallyTest, RetryLoop) {
  using platform::FailureKind;
  // The first case sets nth to 99, a move that is never reached, so its fault stays idle.
  const RetryCase kCases[] = {
      {.name = "no fault",
       .fault = {.op = Op::Move, .nth = 99},
       .succeeds = true,
       .moves = 1,
       .sleeps = 0},
      {.name = "one Io failure",
       .fault = {.op = Op::Move, .kind = FailureKind::Io},
       .succeeds = true,
       .moves = 2,
       .sleeps = 1},
      {.name = "five sharing violations then success",
       .fault = {.op = Op::Move, .persistence = Persistence::FromThenOn, .count = 5},
       .succeeds = true,
       .moves = 6,
       .sleeps = 5},
      {.name = "five denials then success",
       .fault = {.op = Op::Move,
                 .persistence = Persistence::FromThenOn,
                 .kind = FailureKind::AccessDenied,
                 .count = 5},
       .succeeds = true,
       .moves = 6,
       .sleeps = 5},
      {.name = "six failures",
       .fault = {.op = Op::Move, .persistence = Persistence::FromThenOn},
       .succeeds = false,
       .moves = 6,
       .sleeps = 5},
      {.name = "cancelled is not retried",
       .fault = {.op = Op::Move, .kind = FailureKind::Other},
       .succeeds = false,
       .moves = 1,
       .sleeps = 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem disk;
    disk.files[kPath] = kOld;
    FaultySystem faulty(disk, c.fault);
    bool succeeded = true;
    try {
      EXPECT_TRUE(Write(faulty, 0));
    } catch (const platform::Failure& failure) {
      succeeded = false;
      // The failure that ends the run reaches the caller with its kind unchanged.
      EXPECT_EQ(failure.Kind(), c.fault.kind);
    }
    // The fake counts moves that reach it; add those the fault stopped.
    const int attempted = disk.moves + faulty.FaultsInjected();
    EXPECT_EQ(succeeded, c.succeeds);
    EXPECT_EQ(attempted, c.moves);
    EXPECT_EQ(disk.sleeps.size(), c.sleeps);
    for (const auto delay : disk.sleeps) EXPECT_EQ(delay, kRetryDelay);
    // Holds on both outcomes: a successful move takes the temporary file away, and giving up
    // removes it.
    EXPECT_EQ(disk.files.count(kTemp), 0u);
    if (c.succeeds) {
      EXPECT_NE(disk.files[kPath], kOld);
    } else {
      EXPECT_EQ(disk.files[kPath], kOld);
    }
  }
}

TEST(WriteAtomicallyTest, FailedTemporaryWriteIsNotRetriedNorRemoved) {
  FakeSystem disk;
  disk.files[kPath] = kOld;
  disk.files[kTemp] = "left by an earlier run";
  FaultySystem faulty(disk, Fault{.op = Op::CreateWhole, .torn = true});
  EXPECT_THROW((void)WriteAtomically(faulty, kPath, SessionUpdate{"s", "done", "Stop", ""},
                                     Parse("{}"), NewerRule{kLock, 0}),
               platform::Failure);
  EXPECT_EQ(disk.moves, 0);
  EXPECT_EQ(disk.files[kPath], kOld);
  EXPECT_EQ(disk.files.count(kTemp), 1u);
  // The torn write leaves half of the new document, so the length also shows that the earlier
  // leftover was overwritten.
  EXPECT_EQ(disk.files[kTemp].size(),
            SessionDocument(SessionUpdate{"s", "done", "Stop", ""}, Parse("{}"), 0).size() / 2);
}

// Another run with the same process id takes the temporary path over
// between this run's write and its move.
class TakenOver : public FakeSystem {
 public:
  std::unique_ptr<platform::NewFile> CreateWhole(const std::string& path,
                                                 std::string_view bytes) override {
    // The real creation runs first so that the caller gets a genuine handle; only then do the
    // content and the record of creation change beneath it.
    auto file = FakeSystem::CreateWhole(path, bytes);
    files[path] = "another run's document";
    created.erase(path);
    return file;
  }
};

TEST(WriteAtomicallyTest, AnotherRunsTemporaryFileIsNeitherMovedNorRemoved) {
  TakenOver disk;
  disk.files[kPath] = kOld;
  EXPECT_EQ(testing_support::KindOf([&] { (void)Write(disk, 0); }), platform::FailureKind::Other);
  EXPECT_EQ(disk.files[kPath], kOld);
  EXPECT_EQ(disk.files[kTemp], "another run's document");
  // The failure is of kind Other, so there is no wait and no second try.
  EXPECT_TRUE(disk.sleeps.empty());
}

TEST(WriteAtomicallyTest, EveryFaultLeavesOldOrNewDocument) {
  for (Fault fault : {Fault{.op = Op::CreateWhole, .torn = true},
                      Fault{.op = Op::Move, .persistence = Persistence::FromThenOn},
                      Fault{.op = Op::Remove, .persistence = Persistence::FromThenOn}}) {
    // Moves the fault one call further on each pass and stops at the first pass in which it did
    // not fire, when every such call has had its turn.
    for (fault.nth = 1;; ++fault.nth) {
      SCOPED_TRACE(fault.nth);
      FakeSystem disk;
      disk.files[kPath] = kOld;
      FaultySystem faulty(disk, fault);
      try {
        (void)WriteAtomically(faulty, kPath, SessionUpdate{"s", "done", "Stop", ""}, Parse("{}"),
                              NewerRule{kLock, 7});
      } catch (const platform::Failure&) {
      }
      const std::string expected =
          SessionDocument(SessionUpdate{"s", "done", "Stop", ""}, Parse("{}"), 7);
      EXPECT_TRUE(disk.files[kPath] == kOld || disk.files[kPath] == expected);
      if (faulty.FaultsInjected() == 0) break;
    }
  }
}

// The stored time is checked and the file moved while the store's lock is
// held, checked again under the lock before every try of the move, and the
// lock is never held while the run waits. A lock that cannot be had still
// leaves the run's document, as before there was one.
TEST(WriteAtomicallyTest, ChecksAndMovesUnderTheStoresLock) {
  const std::string newer = testing_support::kNewerDocument;
  const std::string read = std::string("read ") + kPath;
  const std::string move = std::string("move ") + kPath;
  const std::string lock = "lock " + kLock;
  const std::string unlock = "unlock " + kLock;
  const struct {
    const char* name;
    std::string stored;
    std::optional<Fault> fault;
    bool written;
    // Operations in the order the fake saw them. A move or lock stopped by a fault is absent,
    // which is why the retried case shows only one move.
    std::vector<std::string> journal;
  } kCases[] = {
      {"older file replaced",
       kOld,
       std::nullopt,
       true,
       {"create " + kTemp, lock, read, move, unlock}},
      {"newer file kept",
       newer,
       std::nullopt,
       false,
       {"create " + kTemp, lock, read, unlock, "remove " + kTemp}},
      {"a failed move is checked again, the lock released while it waits",
       kOld,
       Fault{.op = Op::Move},
       true,
       {"create " + kTemp, lock, read, unlock, "sleep", lock, read, move, unlock}},
      {"a refused lock still writes",
       kOld,
       Fault{.op = Op::Lock},
       true,
       {"create " + kTemp, read, move}},
      {"a refused lock still keeps a newer file",
       newer,
       Fault{.op = Op::Lock},
       false,
       {"create " + kTemp, read, "remove " + kTemp}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem disk;
    disk.files[kPath] = c.stored;
    // Cases without a fault get one on the 99th lock, which is never reached.
    FaultySystem faulty(disk, c.fault.value_or(Fault{.op = Op::Lock, .nth = 99}));
    EXPECT_EQ(Write(faulty, 5), c.written);
    EXPECT_EQ(disk.journal, c.journal);
    EXPECT_TRUE(disk.locks.empty());
    EXPECT_EQ(disk.files.count(kTemp), 0u);
    // The target changes exactly when the call reports a write.
    EXPECT_EQ(disk.files[kPath] == c.stored, !c.written);
  }
}

}  // namespace
}  // namespace store
