// End-to-end runs of the real executable with a temporary HOME: exit code,
// standard output, standard error and the exact bytes left in the store.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "e2e/run_executable.h"
#include "store/timestamp.h"
#include "support/documents.h"
#include "support/store_fixtures.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

using testing_support::Crlf;
using testing_support::IsReport;
using testing_support::kRunRecord;
using testing_support::kSessions;
using testing_support::kStopEvent;
using testing_support::kStore;
using testing_support::kUsage;

// Used in place of file contents for a folder: SetUpStore creates an empty folder for it, and the
// expected stores use it for a folder with nothing inside. A folder that holds something has no
// entry of its own, only the files below it.
const std::string kFolder = "<folder>";

// Whether a run writes a failure report to standard error.
enum class Report { None, Shown };

// Documents are written here with LF and turned into the store's CR LF.
// "@TS@" stands for the run's timestamp text.
std::string SessionDoc(const std::string& id, const std::string& state, const std::string& cwd,
                       const std::string& transcript, const std::string& event,
                       const std::string& detail) {
  // The arguments go in as they are, so the caller passes finished JSON text: Q("abc") for a
  // string, "null" for a missing one. Member order and spacing count, because Check compares
  // bytes.
  return Crlf("{\n  \"sessionId\": " + id + ",\n  \"state\": " + state + ",\n  \"cwd\": " + cwd +
              ",\n  \"transcriptPath\": " + transcript + ",\n  \"event\": " + event +
              ",\n  \"detail\": " + detail + ",\n  \"updatedUtc\": \"@TS@\"\n}");
}

// Adds quotes but no escapes. Callers spell escapes as the store writes them, so the C++ literal
// "C:\\\\work" gives the JSON text "C:\\work" for the path C:\work.
std::string Q(const std::string& text) { return "\"" + text + "\""; }

using Files = std::map<std::string, std::string>;

// One row of a table that Check runs. Paths in both maps are relative to HOME, and a file missing
// from `after` must be gone after the run.
struct Case {
  // Not owned: it points at a string literal or other text that has to outlive the call of Check.
  const char* name;
  // Filled by position in most rows, arguments first and then the input. An empty argument list,
  // or a first argument other than the exact word "statusline", gives hook mode.
  Invocation run;
  Files before;  // store contents set up before the run
  Files after;   // the whole store afterwards
  // Shown asks for text that IsReport accepts, None for an empty standard error. The exit code is
  // 0 in both cases.
  Report report;
};

// kOld loses to an event of the run and kNewer wins over it. Where either stays in the store,
// RunStamp passes over a timestamp in it that lies outside the run's clock readings.
const std::string& kOld = testing_support::kOldDocument;
const std::string& kNewer = testing_support::kNewerDocument;

std::string Event(const std::string& members) { return "{" + members + "}"; }

// With ".json" added this makes a file name of 305 bytes, more than the 255 that common file
// systems take for one name. The sessions folder is still created and stays empty.
const std::string kLongName(300, 'n');

std::vector<Case> HookCases() {
  const std::string& abc = testing_support::kAbcFile;
  // A failing run is reported with the default `debug` value, while nullopt and "01" keep it
  // silent. Session end ignores the age of the stored file, unlike the other events, and needs the
  // exact event name: with a trailing space the file stays.
  return {
      {"prompt submitted",
       {{},
        R"({"session_id":"abc","transcript_path":"C:\\Users\\me\\t.jsonl","cwd":"C:\\work","hook_event_name":"UserPromptSubmit","prompt":"hi"})"},
       {},
       {{abc, SessionDoc(Q("abc"), Q("working"), Q("C:\\\\work"), Q("C:\\\\Users\\\\me\\\\t.jsonl"),
                         Q("UserPromptSubmit"), Q("Prompt submitted"))}},
       Report::None},
      {"tool use with odd members",
       {{},
        R"({"session_id":"abc","hook_event_name":"PreToolUse","tool_name":"Bash","cwd":7,"tool_input":{"command":"ls"}})"},
       {},
       {{abc, SessionDoc(Q("abc"), Q("working"), "null", "null", Q("PreToolUse"), Q("Bash"))}},
       Report::None},
      {"permission request without tool",
       {{}, R"({"session_id":"abc","hook_event_name":"PermissionRequest","tool_name":null})"},
       {},
       {{abc, SessionDoc(Q("abc"), Q("attention"), "null", "null", Q("PermissionRequest"),
                         Q("Permission: "))}},
       Report::None},
      {"idle notification without message",
       {{},
        R"({"session_id":"abc","hook_event_name":"Notification","notification_type":"idle_prompt"})"},
       {},
       {{abc, SessionDoc(Q("abc"), Q("done"), "null", "null", Q("Notification"), "null")}},
       Report::None},
      {"escaping and file name",
       {{},
        "{\"session_id\":\"a:b/"
        "c<d>\",\"hook_event_name\":\"PostToolUse\",\"tool_name\":\"x&'+<>`"
        "\\\"\\u00e9\xF0\x9F\x98\x80\",\"cwd\":\"\\u001b\\u007f\\t\"}"},
       {},
       {{kSessions + "/a_b_c_d_.json",
         SessionDoc(Q("a:b/c\\u003Cd\\u003E"), Q("working"), Q("\\u001B\\u007F\\t"), "null",
                    Q("PostToolUse"),
                    Q("x\\u0026\\u0027\\u002B\\u003C\\u003E\\u0060\\u0022\\u00E9\\uD83D\\uDE00"))}},
       Report::None},
      {"long detail is cut",
       {{},
        R"({"session_id":"abc","hook_event_name":"PreToolUse","tool_name":")" +
            std::string(199, 't') + "\xF0\x9F\x98\x80" + R"(tail"})"},
       {},
       {{abc, SessionDoc(Q("abc"), Q("working"), "null", "null", Q("PreToolUse"),
                         Q(std::string(199, 't') + "\\uFFFD\\u2026"))}},
       Report::None},
      {"byte order mark and dots",
       {{}, "\xEF\xBB\xBF{\"session_id\":\"...\",\"hook_event_name\":\"Stop\"}"},
       {},
       {{kSessions + "/....json",
         SessionDoc(Q("..."), Q("done"), "null", "null", Q("Stop"), Q("Finished"))}},
       Report::None},
      {"older stored file is replaced",
       {{}, kStopEvent},
       {{abc, kOld}},
       {{abc, SessionDoc(Q("abc"), Q("done"), "null", "null", Q("Stop"), Q("Finished"))}},
       Report::None},
      {"newer stored file is kept",
       {{}, kStopEvent},
       {{abc, kNewer}},
       {{abc, kNewer}},
       Report::None},
      {"session end deletes a newer file",
       {{}, Event(R"("session_id":"abc","hook_event_name":"SessionEnd")")},
       {{abc, kNewer}, {kSessions + "/other.json", kOld}},
       {{kSessions + "/other.json", kOld}},
       Report::None},
      {"session end without a file",
       {{}, Event(R"("session_id":"abc","hook_event_name":"SessionEnd")")},
       {},
       {},
       Report::None},
      {"session end with an empty id",
       {{}, Event(R"("session_id":"","hook_event_name":"SessionEnd")")},
       {{kSessions + "/.json", kOld}},
       {{kSessions + "/.json", kOld}},
       Report::None},
      {"session end in another case is mapped, to nothing",
       {{}, Event(R"("session_id":"abc","hook_event_name":"SessionEnd ")")},
       {{abc, kOld}},
       {{abc, kOld}},
       Report::None},
      {"unknown event touches nothing",
       {{}, Event(R"("session_id":"abc","hook_event_name":"Elsewhere")")},
       {},
       {},
       Report::None},
      {"array root is no failure",
       {{}, R"([{"session_id":"abc","hook_event_name":"Stop"}])"},
       {},
       {},
       Report::None},
      {"empty input is reported", {{}, ""}, {}, {}, Report::Shown},
      {"empty input without debug", {.input = "", .debug = std::nullopt}, {}, {}, Report::None},
      {"debug variable 01 is off", {.input = "{", .debug = "01"}, {}, {}, Report::None},
      {"closed standard input",
       {.input = "", .stdinFrom = StdinFrom::Closed},
       {},
       {},
       Report::Shown},
      {"two values",
       {{}, R"({"session_id":"abc","hook_event_name":"Stop"} {})"},
       {},
       {},
       Report::Shown},
      {"session id not UTF-8",
       {{}, "{\"session_id\":\"ab\xFF\",\"hook_event_name\":\"Stop\"}"},
       {{abc, kOld}},
       {{abc, kOld}},
       Report::Shown},
      {"mode differs in case: hook mode",
       {{"Statusline"}, Event(R"("session_id":"abc","hook_event_name":"Stop","rate_limits":{})")},
       {},
       {{abc, SessionDoc(Q("abc"), Q("done"), "null", "null", Q("Stop"), Q("Finished"))}},
       Report::None},
      {"session file path is a non-empty folder",
       {{}, kStopEvent},
       {{abc + "/keep", "kept"}},
       {{abc + "/keep", "kept"}},
       Report::Shown},
      {"sessions path is a file",
       {{}, kStopEvent},
       {{kSessions, "not a folder"}},
       {{kSessions, "not a folder"}},
       Report::Shown},
      {"session file name over 255 bytes",
       {{}, Event(R"("session_id":")" + kLongName + R"(","hook_event_name":"Stop")")},
       {},
       {{kSessions, kFolder}},
       Report::Shown},
  };
}

// `sessionLine` is a whole line with its indent, comma and line feed, or empty when the input had
// no session id string. `rateLimits` must already be indented for its place one level down.
std::string UsageDoc(const std::string& sessionLine, const std::string& rateLimits) {
  return Crlf("{\n  \"updatedUtc\": \"@TS@\",\n" + sessionLine + "  \"rateLimits\": " + rateLimits +
              "\n}");
}

std::string RunRecordDoc(const std::vector<std::string>& fields) {
  // An empty list is written as [] on one line, which the loop below could not produce.
  if (fields.empty()) return Crlf("{\n  \"updatedUtc\": \"@TS@\",\n  \"fields\": []\n}");
  std::string list;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    list += "    " + Q(fields[i]) + (i + 1 < fields.size() ? ",\n" : "\n");
  }
  return Crlf("{\n  \"updatedUtc\": \"@TS@\",\n  \"fields\": [\n" + list + "  ]\n}");
}

std::vector<Case> StatusLineCases() {
  const std::vector<std::string> statusline = {"statusline"};
  std::vector<Case> cases = {
      {"snapshot and run record",
       {statusline,
        R"({"session_id":"s-1","model":{"id":"m"},"rate_limits":{"five_hour":{"used_percentage":1.50,"resets_at":1700000000},"seven_day":{"used_percentage":-0,"big":123456789012345678901234567890,"e":1E3}}})"},
       {},
       {{kRunRecord, RunRecordDoc({"session_id", "model", "rate_limits"})},
        {kUsage,
         UsageDoc("  \"sessionId\": \"s-1\",\n",
                  "{\n    \"five_hour\": {\n      \"used_percentage\": 1.50,\n"
                  "      \"resets_at\": 1700000000\n    },\n    \"seven_day\": {\n"
                  "      \"used_percentage\": -0,\n"
                  "      \"big\": 123456789012345678901234567890,\n      \"e\": 1E3\n    }\n  }")}},
       Report::None},
      {"further arguments are ignored",
       {{"statusline", "--x", "y"}, R"({"rate_limits":{}})"},
       {},
       {{kRunRecord, RunRecordDoc({"rate_limits"})}, {kUsage, UsageDoc("", "{}")}},
       Report::None},
      {"empty object",
       {statusline, "{}"},
       {{kUsage, kOld}},
       {{kRunRecord, RunRecordDoc({})}, {kUsage, kOld}},
       Report::None},
      {"rate_limits object then null",
       {statusline, R"({"rate_limits":{"a":1},"rate_limits":null})"},
       {},
       {{kRunRecord, RunRecordDoc({"rate_limits", "rate_limits"})}},
       Report::None},
      {"rate_limits null then object",
       {statusline,
        R"({"rate_limits":null,"session_id":"x","rate_limits":{"a":[true,false,null,{}]}})"},
       {},
       {{kRunRecord, RunRecordDoc({"rate_limits", "session_id", "rate_limits"})},
        {kUsage,
         UsageDoc(
             "  \"sessionId\": \"x\",\n",
             "{\n    \"a\": [\n      true,\n      false,\n      null,\n      {}\n    ]\n  }")}},
       Report::None},
      {"empty session id is kept",
       {statusline, R"({"session_id":"","rate_limits":{}})"},
       {},
       {{kRunRecord, RunRecordDoc({"session_id", "rate_limits"})},
        {kUsage, UsageDoc("  \"sessionId\": \"\",\n", "{}")}},
       Report::None},
      {"escaped names and strings",
       {statusline,
        "{\"a\\u0062\":1,\"\\u00e9\":2,\"\":3,\"rate_limits\":{\"k\\/"
        "\\\"\":\"\\u00e9\xC3\xA9\xFF\xE2\x82<\"}}"},
       {},
       {{kRunRecord, RunRecordDoc({"ab", "\\u00E9", "", "rate_limits"})},
        {kUsage,
         UsageDoc("", "{\n    \"k/\\u0022\": \"\\u00E9\\u00E9\\uFFFD\\uFFFD\\u003C\"\n  }")}},
       Report::None},
      {"lone surrogate in rate_limits",
       {statusline, R"({"rate_limits":{"a":"\udc00"}})"},
       {{kUsage, kOld}},
       {{kRunRecord, RunRecordDoc({"rate_limits"})}, {kUsage, kOld}},
       Report::Shown},
      {"session id not UTF-8",
       {statusline, "{\"session_id\":\"\xC0\",\"rate_limits\":{}}"},
       {{kUsage, kOld}},
       {{kRunRecord, RunRecordDoc({"session_id", "rate_limits"})}, {kUsage, kOld}},
       Report::Shown},
      {"empty input",
       {statusline, ""},
       {{kUsage, kOld}, {kRunRecord, kOld}},
       {{kUsage, kOld}, {kRunRecord, kOld}},
       Report::Shown},
      {"usage path is a non-empty folder",
       {statusline, R"({"rate_limits":{}})"},
       {{kUsage + "/keep", "kept"}},
       {{kUsage + "/keep", "kept"}, {kRunRecord, RunRecordDoc({"rate_limits"})}},
       Report::None},
      {"run record path is a folder",
       {statusline, R"({"rate_limits":{}})"},
       {{kRunRecord, kFolder}},
       {{kRunRecord, kFolder}, {kUsage, UsageDoc("", "{}")}},
       Report::None},
      {"store folder cannot be created",
       {statusline, R"({"rate_limits":{}})"},
       {{kStore, "a file"}},
       {{kStore, "a file"}},
       Report::Shown},
  };
  // A value of another kind is no failure: the run record still lists the member, the old usage
  // file stays and nothing is reported.
  for (const char* kind : {"null", "[]", "\"x\"", "1", "true"}) {
    cases.push_back({"rate_limits not an object",
                     {statusline, std::string(R"({"rate_limits":)") + kind + "}"},
                     {{kUsage, kOld}},
                     {{kRunRecord, RunRecordDoc({"rate_limits"})}, {kUsage, kOld}},
                     Report::None});
  }
  // A session id of another kind is dropped from the snapshot without a report, so the document
  // has no sessionId line at all. An empty string, by contrast, is kept.
  for (const char* kind : {"null", "1", "{}", "false"}) {
    cases.push_back(
        {"session_id not a string",
         {statusline, std::string(R"({"session_id":)") + kind + R"(,"rate_limits":{}})"},
         {},
         {{kRunRecord, RunRecordDoc({"session_id", "rate_limits"})}, {kUsage, UsageDoc("", "{}")}},
         Report::None});
  }
  // Valid JSON whose root is no object still leaves a run record, with an empty field list, but is
  // reported. Hook mode differs: there an array root writes nothing and is not reported.
  for (const char* root :
       {"[]", "[{\"rate_limits\":{}}]", "\"s\"", "-1.5", "true", "false", "null"}) {
    cases.push_back({"root not an object",
                     {statusline, root},
                     {},
                     {{kRunRecord, RunRecordDoc({})}},
                     Report::Shown});
  }
  return cases;
}

void SetUpStore(const std::string& home, const Files& files) {
  for (const auto& [path, bytes] : files) {
    // The table's paths are relative, so nothing is set up outside the temporary HOME.
    const fs::path full = fs::path(home) / path;
    if (bytes == kFolder) {
      fs::create_directories(full);
      continue;
    }
    // Parent folders come into being with their files, which is how a path such as abc.json/keep
    // turns the session file's own path into a folder.
    fs::create_directories(full.parent_path());
    // Binary mode keeps CR LF as given. The unnamed stream closes at the end of the statement, so
    // the bytes are in the file before the run starts.
    std::ofstream(full, std::ios::binary) << bytes;
  }
}

// The timestamp text that the run wrote: the one within the run's clock
// readings, which must be the same in every file of the run.
std::optional<std::string> RunStamp(const Files& files, const Outcome& outcome) {
  std::optional<std::string> stamp;
  const std::string key = "\"updatedUtc\": \"";
  for (const auto& [path, bytes] : files) {
    // Looks at every timestamp in every file, since a store may hold documents from before the run
    // next to new ones.
    for (auto at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
      // 28 is the length of a stored timestamp such as 2001-01-01T00:00:00.0000000Z. Near the end
      // of a file the text may be shorter.
      const std::string text = bytes.substr(at + key.size(), 28);
      const auto ticks = store::ParseTimestamp(text);
      // Both bounds count as inside. Text that does not parse, or a time outside the run, belongs
      // to a document that was there before and is skipped.
      if (!ticks || *ticks < outcome.before || *ticks > outcome.after) continue;
      EXPECT_TRUE(!stamp || *stamp == text) << "two timestamps in one run";
      stamp = text;
    }
  }
  return stamp;
}

// Runs one case in a fresh HOME. With `holdOpen`, a store file of that
// relative path is held open by another process for the whole run.
void Check(const Case& c, const std::string& holdOpen = "") {
  SCOPED_TRACE(c.name);
  const TemporaryFolder home;
  SetUpStore(home.Path(), c.before);
  // Declared after `home`, so on an early return the holder ends before the temporary folder goes
  // away.
  std::optional<HeldOpen> holder;
  if (!holdOpen.empty()) {
    const char* helper = std::getenv("LANTERNFLY_E2E_HOLD_OPEN");
    // A failed ASSERT leaves just this function; a loop in the calling test goes on with its next
    // case.
    ASSERT_NE(helper, nullptr) << "LANTERNFLY_E2E_HOLD_OPEN must name hold_open.exe";
    holder.emplace(helper, home.Path() + "/" + holdOpen);
    // The file must be open before the run starts, or the run could move its new file into place
    // and the case would test nothing.
    ASSERT_TRUE(holder->Holding());
  }
  const Outcome outcome = RunExecutable(home.Path(), c.run);
  // Ends the holder before the store is read and before the folder is removed.
  holder.reset();
  // The lock file and the context files are taken out here, so the tables need not list them.
  const Files after = WithoutLockFile(WithoutContextFiles(Snapshot(home.Path())));

  // Holds for failing runs too: a failure shows in the report and in the store, not in the exit
  // code.
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardOutput, "");
  if (c.report == Report::Shown) {
    EXPECT_TRUE(IsReport(outcome.standardError)) << outcome.standardError;
  } else {
    EXPECT_EQ(outcome.standardError, "");
  }
  // Empty when the run wrote no document, which is fine as long as the expected files have no
  // "@TS@" in them.
  const auto stamp = RunStamp(after, outcome);
  Files expected;
  // Takes a copy of each entry, because the case is const and its text keeps the marker.
  for (auto [path, bytes] : c.after) {
    if (const auto at = bytes.find("@TS@"); at != std::string::npos) {
      EXPECT_TRUE(stamp.has_value()) << "no timestamp of this run in " << path;
      // Replaces the four characters of the marker, which each document builder writes once.
      // Without a stamp the marker stays, so the comparison below fails visibly instead of the
      // test throwing.
      bytes.replace(at, 4, stamp.value_or("@TS@"));
    }
    expected[path] = bytes;
  }
  // Compares whole maps, so a leftover temporary file or an unexpected folder fails the case just
  // like wrong bytes.
  EXPECT_EQ(after, expected);
}

TEST(HookEndToEnd, Cases) {
  for (const Case& c : HookCases()) Check(c);
}

TEST(StatusLineEndToEnd, Cases) {
  for (const Case& c : StatusLineCases()) Check(c);
}

TEST(HookEndToEnd, LargeEventThroughPipeAndFile) {
  // A tool response of several MiB with escapes and non-ASCII text, read
  // whole from a pipe (which grows the input buffer) and from a file.
  std::string text;
  while (text.size() < (5u << 20)) text += "line \\\"quoted\\\" caf\xC3\xA9 \\u00e9\\n";
  // `text` is spliced in as finished JSON. The loop adds whole pieces, so it cannot end in the
  // middle of an escape or of the two-byte é.
  const std::string input =
      R"({"session_id":"big","hook_event_name":"PostToolUse","tool_name":"Read","tool_response":{"content":")" +
      text + R"(","n":[1,2.5]}})";
  // Both sources must give the same small document: the tool's name becomes the detail, and the
  // large response is not stored.
  for (const StdinFrom from : {StdinFrom::Pipe, StdinFrom::File}) {
    Check({"large event",
           {.input = input, .stdinFrom = from},
           {},
           {{kSessions + "/big.json",
             SessionDoc(Q("big"), Q("working"), "null", "null", Q("PostToolUse"), Q("Read"))}},
           Report::None});
  }
}

// Waits, for at most ten seconds, until the process is asleep in poll or has
// ended: what it does once it has found its standard input empty.
void AwaitPollOrEnd(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  // 10000 rounds with a sleep of one millisecond make about ten seconds. When they run out the
  // function just returns, and the input is written anyway.
  for (int i = 0; i < 10000; ++i) {
    std::string where;
    std::string stat;
    std::getline(std::ifstream(proc + "/wchan"), where);
    std::getline(std::ifstream(proc + "/stat"), stat);
    // The process name stands in parentheses and may itself hold spaces or parentheses, so the
    // last ") " is the one that ends it. In "12 (a) b) S 1" the state letter S follows the second
    // one.
    const auto state = stat.rfind(") ");
    // No match means that the process is gone and its stat file could not be read; Z means that it
    // has ended but has not been waited for.
    if (state == std::string::npos || stat.compare(state + 2, 1, "Z") == 0 ||
        where.find("poll") != std::string::npos) {
      return;
    }
    usleep(1000);
  }
}

TEST(HookEndToEnd, NonBlockingInputIsWaitedFor) {
  if (TargetUnderTest().UnderWine()) GTEST_SKIP() << "a non-blocking pipe is a POSIX matter";
  // The host hands over a non-blocking pipe and writes the event only once
  // the run has found it empty; the run waits for the event instead of
  // failing on its first read.
  Invocation run{{}, Event(R"("session_id":"late","hook_event_name":"Stop")")};
  run.stdinFrom = StdinFrom::Pipe;
  run.nonBlockingPipe = true;
  // Called with the run's process id before the event is written. Without this wait the event
  // might already be in the pipe at the first read, and the case would not show the waiting.
  run.beforeInput = AwaitPollOrEnd;
  Check({"late event",
         run,
         {},
         {{kSessions + "/late.json",
           SessionDoc(Q("late"), Q("done"), "null", "null", Q("Stop"), Q("Finished"))}},
         Report::None});
}

// Behaviour that only the Windows build can show, run under wine.
class WindowsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test body from running, so the tests of this class need no check
    // of their own.
    if (!TargetUnderTest().UnderWine()) GTEST_SKIP() << "runs against the Windows build";
  }
};

TEST_F(WindowsEndToEnd, ReservedDeviceNamesAreOrdinaryFiles) {
  // Windows has traditionally matched device names without regard to case and even with an
  // extension, so con.json could open the console instead of a file.
  for (const char* id : {"CON", "con", "NUL", "AUX", "COM1", "PRN", "LPT1", "CONOUT$"}) {
    const std::string file = kSessions + "/" + id + ".json";
    Check({id,
           {{}, Event(R"("session_id":")" + std::string(id) + R"(","hook_event_name":"Stop")")},
           {},
           {{file, SessionDoc(Q(id), Q("done"), "null", "null", Q("Stop"), Q("Finished"))}},
           Report::None});
    // Runs in a new HOME with the file set up beforehand. Deleting it leaves the sessions folder
    // empty, hence the folder marker in the expected store.
    Check(
        {id,
         {{}, Event(R"("session_id":")" + std::string(id) + R"(","hook_event_name":"SessionEnd")")},
         {{file, kOld}},
         {{kSessions, kFolder}},
         Report::None});
  }
}

TEST_F(WindowsEndToEnd, PathLongerThan260Characters) {
  // The name alone is 245 characters with ".json", which still fits the limit of 255 for one name.
  // The store's folders add 32 more, so the path passes 260 even before HOME is counted.
  const std::string id(240, 'L');
  Check(
      {"long path",
       {{}, Event(R"("session_id":")" + id + R"(","hook_event_name":"UserPromptSubmit")")},
       {},
       {{kSessions + "/" + id + ".json", SessionDoc(Q(id), Q("working"), "null", "null",
                                                    Q("UserPromptSubmit"), Q("Prompt submitted"))}},
       Report::None});
}

TEST_F(WindowsEndToEnd, NonAsciiSessionIdNamesItsFile) {
  Check({"non-ASCII id",
         {{},
          "{\"session_id\":\"s\\u00e9ssion-\xE6\x97\xA5-\xF0\x9F\x98\x80\",\"hook_event_name\":"
          "\"Stop\"}"},
         {},
         {{kSessions + "/s\xC3\xA9ssion-\xE6\x97\xA5-\xF0\x9F\x98\x80.json",
           SessionDoc(Q("s\\u00E9ssion-\\u65E5-\\uD83D\\uDE00"), Q("done"), "null", "null",
                      Q("Stop"), Q("Finished"))}},
         Report::None});
}

TEST_F(WindowsEndToEnd, FileHeldOpenMakesEveryMoveFail) {
  // Six moves fail, the temporary file is removed, the old file stays and
  // the failure is reported.
  const std::string& abc = testing_support::kAbcFile;
  Check({"held open", {{}, kStopEvent}, {{abc, kOld}}, {{abc, kOld}}, Report::Shown}, abc);
}

TEST_F(WindowsEndToEnd, UnavailableProfilePutsTheStoreInTheCurrentFolder) {
  const TemporaryFolder cwd;
  const TemporaryFolder home;
  Invocation run{{}, Event(R"("session_id":"p","hook_event_name":"Stop")")};
  // The run is not told about `home`, so that folder must stay empty and the store must appear
  // below `cwd`.
  run.setHome = false;
  run.workingDirectory = cwd.Path();
  const Outcome outcome = RunExecutable(home.Path(), run);
  const Files inCwd = Snapshot(cwd.Path());
  const Files inHome = Snapshot(home.Path());
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.standardError, "");
  EXPECT_TRUE(inHome.empty());
  EXPECT_EQ(inCwd.count(kSessions + "/p.json"), 1u);
}

// The profile folder is HOME when it names a folder, else the password
// database's home folder when that exists, else unavailable, which puts the
// store below the current folder. Shown with the user nobody, whose home
// folder does not exist.
TEST(HookEndToEnd, ProfileFolderFallbacks) {
  if (TargetUnderTest().UnderWine()) GTEST_SKIP() << "the POSIX profile rule";
  const auto user = UnprivilegedUser();
  if (!user) GTEST_SKIP() << "needs root, and a build that nobody can run";
  // The entry belongs to the C library, which may overwrite it on a later password lookup, so it
  // is not freed here.
  const passwd* nobody = getpwuid(*user);
  // If that home folder existed, the second step of the rule would apply and the store would not
  // land in the current folder.
  if (nobody == nullptr || fs::exists(nobody->pw_dir)) {
    GTEST_SKIP() << "needs a user nobody without a home folder";
  }
  const std::string input = Event(R"("session_id":"p","hook_event_name":"Stop")");
  const std::string file = kSessions + "/p.json";
  const std::string expected =
      SessionDoc(Q("p"), Q("done"), "null", "null", Q("Stop"), Q("Finished"));
  const struct {
    const char* name;
    bool setHome;
    bool homeExists;
    bool storeInHome;
  } kCases[] = {
      {.name = "HOME names a folder", .setHome = true, .homeExists = true, .storeInHome = true},
      {.name = "HOME names no folder", .setHome = true, .homeExists = false, .storeInHome = false},
      {.name = "HOME unset", .setHome = false, .homeExists = true, .storeInHome = false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TemporaryFolder home;
    const TemporaryFolder cwd;
    // The temporary folders belong to root at first; the run, as nobody, could write in neither of
    // them without the change of owner.
    for (const std::string& folder : {home.Path(), cwd.Path()}) {
      ASSERT_EQ(chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    }
    // The missing folder would lie inside `home`, so a run that created it would show up in the
    // snapshot of `home`.
    const std::string given = c.homeExists ? home.Path() : home.Path() + "/missing";
    Invocation run{{}, input};
    run.setHome = c.setHome;
    run.workingDirectory = cwd.Path();
    run.userId = nobody->pw_uid;
    const Outcome outcome = RunExecutable(given, run);
    const Files inHome = Snapshot(home.Path());
    const Files inCwd = Snapshot(cwd.Path());
    // By shell convention 126 and 127 mean that a program could not be run or found; 125 is
    // treated alike. The skip ends the whole test, with the remaining rows.
    if (outcome.exitCode == 125 || outcome.exitCode == 126 || outcome.exitCode == 127) {
      GTEST_SKIP() << "the executable cannot be run as nobody from here";
    }
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardError, "");
    const Files& store = c.storeInHome ? inHome : inCwd;
    // The store must be in one place and leave no trace in the other.
    EXPECT_TRUE((c.storeInHome ? inCwd : inHome).empty());
    // Has to stop the test on failure, because at() below throws for a missing file.
    ASSERT_EQ(store.count(file), 1u);
    const auto stamp = RunStamp(store, outcome);
    ASSERT_TRUE(stamp.has_value());
    // A fresh copy for each row, since every run has its own timestamp and `expected` must keep
    // its marker.
    std::string want = expected;
    want.replace(want.find("@TS@"), 4, *stamp);
    EXPECT_EQ(store.at(file), want);
  }
}

}  // namespace
}  // namespace e2e
