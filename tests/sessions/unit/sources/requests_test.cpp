// The permission requests: their files' checks, the summary of a tool's
// input, the moved-on rule and the decision documents.
#include "sessions/sources/requests.h"

#include <gtest/gtest.h>

#include "sessions/modes/answer.h"
#include "sessions/modes/answer_hook.h"
#include "sessions/views/json_view.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"
#include "support/sessions/view_samples.h"

namespace sessions {
namespace {

// The functions under test get this store path and find the requests folder below it, so kFolder
// has to remain this path with "/requests" added.
constexpr const char* kStore = "/home/dev/.lanternfly/indicators";
constexpr const char* kFolder = "/home/dev/.lanternfly/indicators/requests";
// Thirty-two lower-case hexadecimal digits, the form ParseRequest accepts. The refusal cases
// shorten it or put it in upper case.
constexpr const char* kId = "0123456789abcdef0123456789abcdef";

// A valid request that the tests write, read back and compare. Its waiter is process 77 with start
// "5000"; a test that wants the request pending must add a process with both values to the fake
// system.
PendingRequest Sample() {
  PendingRequest request;
  request.requestId = kId;
  request.sessionId = "s-1";
  request.tool = "Bash";
  // A backslash and the letter n, two visible characters and no line end. JSON therefore has to
  // double the backslash, which the JSON view test relies on.
  request.summary = "rm -rf build\\n";
  request.created = *store::ParseTimestamp("2026-12-20T09:00:00Z");
  request.pid = 77;
  request.processStart = "5000";
  return request;
}

// A request and its answer lie side by side under the same id and differ in the ending alone.
std::string RequestFile() { return std::string(kFolder) + "/" + kId + ".json"; }
std::string AnswerFile() { return std::string(kFolder) + "/" + kId + ".answer"; }

// Compared byte by byte, since another program reads these documents: a changed member, order or
// space counts as a failure here even where the JSON would mean the same.
TEST(SessionsRequestsTest, DecisionDocumentsAreExactlyTheFixedOnes) {
  EXPECT_EQ(DecisionDocument(Answer::Allow),
            R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest",)"
            R"("decision":{"behavior":"allow"}}})");
  EXPECT_EQ(DecisionDocument(Answer::Deny),
            R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":)"
            R"({"behavior":"deny","message":"Denied from the session reader )"
            R"((lanternfly-sessions --answer)."}}})");
}

TEST(SessionsRequestsTest, ARequestReadsBackAndEveryOtherFormIsRefused) {
  // The cases below are edits of this one good document, so each is refused for its single change.
  // The equality that follows proves that the unedited text is accepted.
  const std::string good = RequestDocument(Sample());
  EXPECT_EQ(ParseRequest(good), Sample());
  // Replaces the first occurrence. The text sought must be in the document: if it is not, find
  // gives npos and replace throws, so a case cannot pass by leaving the document as it was.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = good;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const struct {
    const char* name;
    std::string bytes;
  } kRefused[] = {
      {"not json", "{"},
      {"an array", "[1]"},
      {"a member missing", replaced("\"pid\": 77,", "")},
      {"a member twice", replaced("\"tool\"", "\"tool\": \"x\",\r\n  \"tool\"")},
      {"a member more", replaced("\"tool\"", "\"more\": 1,\r\n  \"tool\"")},
      {"a short id", replaced(kId, "0123")},
      {"an upper-case id", replaced(kId, "0123456789ABCDEF0123456789ABCDEF")},
      {"an empty session", replaced("\"s-1\"", "\"\"")},
      {"a control in the summary", replaced("rm -rf build", "rm \\u001b[2J")},
      {"a line end in the tool", replaced("\"Bash\"", "\"Ba\\nsh\"")},
      {"a huge summary", replaced("rm -rf build", std::string(3000, 'x'))},
      {"a summary of too many columns", replaced("rm -rf build", std::string(200, 'x'))},
      {"ill-formed text", replaced("Bash", "B\xFF")},
      {"a pid as text", replaced("77", "\"77\"")},
      {"a pid of zero", replaced("77", "0")},
      {"a negative pid", replaced("77", "-77")},
      {"a fractional pid", replaced("77", "7.5")},
      {"a pid too large", replaced("77", "4294967296")},
      {"no time", replaced("2026-12-20T09:00:00.0000000Z", "soon")},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseRequest(c.bytes), std::nullopt);
  }
}

// The stored bytes are a good request in each case, and what differs is the facts the system
// reports about the file. The refusal must thus come from the kind, owner or size, whatever the
// contents say.
TEST(SessionsRequestsTest, HostileRequestFilesAreRefusedWithAReason) {
  const struct {
    const char* name;
    platform::EntryKind kind;
    bool owned;
    std::uint64_t size;
    std::string problem;
  } kCases[] = {
      {"another user's file", platform::EntryKind::File, false, 100, "another user owns it"},
      {"a link", platform::EntryKind::Link, true, 20, "it is a link"},
      {"a folder", platform::EntryKind::Folder, true, 0, "it is no regular file"},
      {"a huge file", platform::EntryKind::File, true, kMaxRequestBytes + 1, "it is too large"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing_support::FakeSystem system;
    // The waiter runs with the recorded start, so a dead waiter cannot be the reason that the
    // request is missing from the pending list.
    system.AddProcess(77, 1, "lanternfly-sessions", "5000");
    sessions_test::FakeReaderSystem reader;
    reader.AddFile(RequestFile(), RequestDocument(Sample()));
    platform::EntryFacts facts;
    facts.kind = c.kind;
    facts.ownedByUser = c.owned;
    // Held true throughout, which leaves the three values of the case as the reason for the
    // refusal.
    facts.privateToUser = true;
    // One byte over kMaxRequestBytes in the last case. The size is taken from the reported facts,
    // as the file's real contents are short.
    facts.size = c.size;
    // Set after AddFile so that these facts stand for the file in place of those it was added
    // with.
    reader.SetFacts(RequestFile(), facts);
    const RequestRead read = ReadRequest(reader, RequestFile(), kId);
    EXPECT_FALSE(read.request);
    EXPECT_EQ(read.problem, c.problem);
    // The same refusal seen through the listing: the file is left out of the requests but is
    // reported with its id, so that a user can learn why it is not offered.
    const PendingList pending = PendingRequests(system, reader, kStore);
    EXPECT_TRUE(pending.requests.empty());
    ASSERT_EQ(pending.refused.size(), 1u);
    EXPECT_EQ(pending.refused[0], std::string(kId) + ": " + c.problem);
    // And --answer says so, writing no answer.
    EXPECT_EQ(RunAnswer(system, reader, kStore, std::string("s-1:") + kId, Answer::Allow), 1);
    EXPECT_EQ(reader.error, "lanternfly-sessions: --answer: request " + std::string(kId) +
                                " is refused: " + c.problem + "\n");
    // The exit code and message alone would not rule out an answer written before the check, so
    // the files created are looked at as well.
    EXPECT_TRUE(reader.created.empty());
  }
}

// The request and its waiter are both in order here; the folder alone is at fault. Whoever can
// write in that folder could place an answer, so its owner and mode have to hold before any file
// in it counts.
TEST(SessionsRequestsTest, AFolderThatIsNotPrivateOrNotTheUsersIsRefused) {
  const struct {
    const char* name;
    platform::EntryKind kind;
    bool owned;
    bool isPrivate;
    const char* problem;
  } kCases[] = {
      {"open to others", platform::EntryKind::Folder, true, false,
       "others may use it (it must be 0700)"},
      {"another user's", platform::EntryKind::Folder, false, true, "another user owns it"},
      {"a link", platform::EntryKind::Link, true, true, "it is a link"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing_support::FakeSystem system;
    system.AddProcess(77, 1, "lanternfly-sessions", "5000");
    sessions_test::FakeReaderSystem reader;
    reader.AddFile(RequestFile(), RequestDocument(Sample()));
    platform::EntryFacts facts;
    facts.kind = c.kind;
    facts.ownedByUser = c.owned;
    facts.privateToUser = c.isPrivate;
    // The facts are set on the folder and not on the request file. The link case is owned and
    // private, so its kind alone must be enough to refuse it.
    reader.SetFacts(kFolder, facts);
    EXPECT_TRUE(PendingRequests(system, reader, kStore).requests.empty());
    // Just the session is named here, with no request id, so the refusal has to come from the
    // folder before a pending request is chosen.
    EXPECT_EQ(RunAnswer(system, reader, kStore, "s-1", Answer::Deny), 1);
    EXPECT_EQ(reader.error, "lanternfly-sessions: --answer: " + std::string(kFolder) +
                                " is refused: " + c.problem + "\n");
    EXPECT_TRUE(reader.created.empty());
  }
}

// A process id alone does not identify a waiter, because ids are used again. The start time
// recorded in the request has to match too: with 77 recorded at "5000", a process 77 started at
// "9999" is a different one.
TEST(SessionsRequestsTest, OnlyARequestWhoseWaiterRunsIsPendingAndAnsweredByName) {
  const struct {
    const char* name;
    std::optional<std::string> waiterStart;  // nullopt: no process 77
    // Either a session, or a session and a request id joined by a colon. The longer form pins the
    // answer to one request, so that an answer meant for an old prompt does not reach the one that
    // replaced it.
    std::string target;
    int exitCode;
    // The ids pending now are listed just when the named session has some: s-1 gets the list, s-2
    // does not. The escape byte in the last target must come out as the visible text \x1B, as it
    // would otherwise reach the terminal.
    std::string error;
  } kCases[] = {
      {"the waiter is gone", std::nullopt, "s-1", 1, "nothing is pending for session s-1"},
      {"another process took its id", "9999", "s-1", 1, "nothing is pending for session s-1"},
      {"an old request id", "5000", "s-1:ffffffffffffffffffffffffffffffff", 1,
       "request ffffffffffffffffffffffffffffffff is not pending for session s-1 (pending now: " +
           std::string(kId) + ")"},
      {"another session's request", "5000", "s-2:" + std::string(kId), 1,
       "request " + std::string(kId) + " is not pending for session s-2"},
      {"no such session", "5000", "s-2\x1b", 1, "nothing is pending for session s-2\\x1B"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    testing_support::FakeSystem system;
    // Without a start no process 77 is added, which is how a waiter that has ended looks.
    if (c.waiterStart) system.AddProcess(77, 1, "lanternfly-sessions", *c.waiterStart);
    sessions_test::FakeReaderSystem reader;
    reader.AddFile(RequestFile(), RequestDocument(Sample()));
    EXPECT_EQ(RunAnswer(system, reader, kStore, c.target, Answer::Allow), c.exitCode);
    EXPECT_EQ(reader.error, "lanternfly-sessions: --answer: " + c.error + "\n");
    // An answer to a request that nobody waits for must not be left behind, so no file may have
    // been created in these cases.
    EXPECT_TRUE(reader.created.empty());
  }
}

TEST(SessionsRequestsTest, AnAnswerIsWrittenAndTakenBackWhenTheWaiterNeverTakesIt) {
  testing_support::FakeSystem system;
  system.AddProcess(77, 1, "lanternfly-sessions", "5000");
  sessions_test::FakeReaderSystem reader;
  reader.AddFile(RequestFile(), RequestDocument(Sample()));
  // The waiter takes the answer on the first wait: the answer goes.
  reader.watch.steps.push_back([&] {
    EXPECT_EQ(reader.Bytes(AnswerFile()), "deny");
    reader.RemoveFile(AnswerFile());
    return platform::WatchWake{platform::Wake::Changed, 0, {}};
  });
  // The session id is "s-1", so this also shows that the session's file name is accepted as a
  // target. The message repeats the target in the form given.
  EXPECT_EQ(RunAnswer(system, reader, kStore, "s-1.json", Answer::Deny), 0);
  EXPECT_EQ(reader.output, "deny sent to request " + std::string(kId) +
                               " of session s-1.json (Bash: " + "rm -rf build\\n)\n");
  // A waiter that never takes it: the answer is taken back after the wait.
  reader.output.clear();
  // Forgets the file created by the first run, so that the list checked below belongs to the
  // second run alone.
  reader.created.clear();
  // Scripted waits that end with nothing changed: the answer file is still there after each, as
  // with a waiter that hangs.
  for (int i = 0; i < 10; ++i) {
    reader.watch.steps.push_back([] {
      return platform::WatchWake{platform::Wake::Timeout, 0, {}};
    });
  }
  // The request file is still in place, since the step above removed just the answer, so the same
  // request can be answered again. The wait is bounded at two seconds.
  EXPECT_EQ(RunAnswer(system, reader, kStore, "s-1", Answer::Allow, std::chrono::seconds(2)), 1);
  // The two checks belong together: the answer was written once, and it is gone at the end. Left
  // in place, it could still be taken after the user was told that it failed.
  EXPECT_EQ(reader.created, std::vector<std::string>{AnswerFile()});
  EXPECT_FALSE(reader.Has(AnswerFile()));
  EXPECT_EQ(reader.error, "lanternfly-sessions: --answer: request " + std::string(kId) +
                              " did not take the answer in time\n");
}

// The comparison is exact, with no trimming and no folding of case. An empty file gives the same
// nullopt as a wrong one, so a reader that meets an answer half written sees no decision in it.
TEST(SessionsRequestsTest, AnAnswerFileCountsOnlyInItsExactForm) {
  const struct {
    const char* name;
    std::string bytes;
    // Without a value the file keeps the facts that AddFile gave it. With one, the bytes are a
    // valid "allow" and the owner or the kind alone must refuse it.
    std::optional<platform::EntryFacts> facts;
    std::optional<Answer> expected;
  } kCases[] = {
      {"allow", "allow", std::nullopt, Answer::Allow},
      {"deny", "deny", std::nullopt, Answer::Deny},
      {"with a line end", "allow\n", std::nullopt, std::nullopt},
      {"upper case", "ALLOW", std::nullopt, std::nullopt},
      {"empty, still being written", "", std::nullopt, std::nullopt},
      {"always", "always", std::nullopt, std::nullopt},
      {"another user's", "allow",
       platform::EntryFacts{platform::EntryKind::File, false, true, 5, {1, 1}}, std::nullopt},
      {"a link", "allow", platform::EntryFacts{platform::EntryKind::Link, true, true, 5, {1, 1}},
       std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sessions_test::FakeReaderSystem reader;
    reader.AddFile(AnswerFile(), c.bytes);
    if (c.facts) reader.SetFacts(AnswerFile(), *c.facts);
    // ReadAnswer needs somewhere to put the file's identity; this test looks at the returned
    // answer alone.
    platform::FileIdentity identity;
    EXPECT_EQ(ReadAnswer(reader, AnswerFile(), identity), c.expected);
  }
}

TEST(SessionsRequestsTest, TheSessionMovesOnOnlyWhenItsPromptWasAnswered) {
  const platform::Ticks requested = *store::ParseTimestamp("2026-12-20T09:00:00Z");
  // Gives an optional, since a session without a file is one of the situations compared.
  const auto at = [](const char* state, const char* updated) {
    return std::optional<Session>(samples::Make("s.json", state, updated));
  };
  // An absent session counts as moved on just when there was one before: a file that went away
  // says true, one that never existed says false. A time that cannot be read proves nothing and
  // gives false, which keeps the request waiting.
  const struct {
    const char* name;
    std::optional<Session> before;
    std::optional<Session> now;
    bool movedOn;
  } kCases[] = {
      {"unchanged since before", at("working", "2026-12-20T08:59:59Z"),
       at("working", "2026-12-20T08:59:59Z"), false},
      {"the indicator hook's attention for the same request", at("working", "2026-12-20T08:59:59Z"),
       at("attention", "2026-12-20T09:00:00.1Z"), false},
      {"attention stored a moment before the request", std::nullopt,
       at("attention", "2026-12-20T08:59:59.9Z"), false},
      {"working after the request: answered in the host", at("attention", "2026-12-20T08:59:00Z"),
       at("working", "2026-12-20T09:00:03Z"), true},
      {"done after the request", std::nullopt, at("done", "2026-12-20T09:00:03Z"), true},
      {"the session file went away", at("attention", "2026-12-20T08:59:00Z"), std::nullopt, true},
      {"never any session file", std::nullopt, std::nullopt, false},
      {"an unreadable time", std::nullopt, at("working", "later"), false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MovedOn(c.before, c.now, requested), c.movedOn);
  }
}

// Members are chosen by name and not by position: "command" wins although "description" stands
// first in the text. Only strings directly inside tool_input count, so a nested command or a
// number is passed over for the next usable member, and with none the summary is empty.
TEST(SessionsRequestsTest, TheSummaryIsOneBoundedLineOfTheMostTellingMember) {
  const struct {
    const char* name;
    const char* event;
    std::string summary;
  } kCases[] = {
      {"a command", R"({"tool_input":{"description":"d","command":"ls -l"}})", "ls -l"},
      {"the last of a name", R"({"tool_input":{"command":"a","command":"b"}})", "b"},
      {"a file path", R"({"tool_input":{"file_path":"/x","content":"long"}})", "/x"},
      {"nested members do not count", R"({"tool_input":{"x":{"command":"no"},"url":"u"}})", "u"},
      {"a number does not count", R"({"tool_input":{"command":5,"pattern":"p"}})", "p"},
      {"controls become visible", R"({"tool_input":{"command":"a\nb\u001b[2J\u202e"}})",
       "a\\nb\\x1B[2J\\u202E"},
      {"no tool_input", R"({"tool_name":"Bash"})", ""},
      {"tool_input no object", R"({"tool_input":"rm"})", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto event = input::Document::Parse(platform::ByteBuffer(std::string(c.event)));
    EXPECT_EQ(SummaryOfEvent(event), c.summary);
  }
  // A command far beyond the limit, to show that the result is cut to a fixed width whatever the
  // input's length.
  const std::string huge = "{\"tool_input\":{\"command\":\"" + std::string(100000, 'y') + "\"}}";
  const std::string summary =
      SummaryOfEvent(input::Document::Parse(platform::ByteBuffer(std::string(huge))));
  // The cut keeps kSummaryColumns - 1 letters and ends in an ellipsis. That is three bytes in
  // UTF-8 but one column, so the whole is exactly kSummaryColumns wide.
  EXPECT_EQ(summary, std::string(kSummaryColumns - 1, 'y') + "\xE2\x80\xA6");
}

TEST(SessionsRequestsTest, JsonListsThePendingRequestAfterTheOtherMembers) {
  StoreSnapshot snapshot;
  snapshot.store = kStore;
  Session session = samples::Make("s-1.json", "attention", "2026-12-20T09:00:00Z");
  // The same id as in Sample, which ties the request to this session; the other session has "s-2"
  // and must stay as it is.
  session.sessionId = "s-1";
  Session other = samples::Make("s-2.json", "working", "2026-12-20T09:00:00Z");
  other.sessionId = "s-2";
  snapshot.sessions = {session, other};
  ViewOptions view;
  // Forty-two seconds after the request was created, which becomes the ageSeconds expected below.
  view.now = Sample().created + 42 * store::kTicksPerSecond;
  // The same snapshot is written without and with the request, so the test can state the
  // difference and need not spell out the whole document.
  const std::string without = JsonView(snapshot, view);
  const std::string with = JsonView(snapshot, view, {Sample()});
  const std::string member =
      ",\n      \"request\": {\n        \"id\": \"" + std::string(kId) +
      "\",\n        \"tool\": \"Bash\",\n        \"summary\": \"rm -rf build\\\\n\",\n"
      "        \"ageSeconds\": 42\n      }";
  // Only the session with the request changes, by the member at its end.
  const std::string anchor = "\"extra\": {}";
  // The first match is the end of s-1, which comes first in the snapshot. The position just behind
  // it is where the new member must stand.
  const auto first = without.find(anchor) + anchor.size();
  // Rebuilds the expected text by inserting the member into the plain view. Any other difference,
  // such as a change in s-2, makes the two unequal.
  EXPECT_EQ(with, without.substr(0, first) + member + without.substr(first));
}

}  // namespace
}  // namespace sessions
