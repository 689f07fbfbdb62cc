// End-to-end runs of lanternfly-sessions over stores written by the real
// hook executable, plus hand-made odd files: exact output of the listing,
// the summary and the JSON, pruning and exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "e2e/run_executable.h"
#include "sessions/model/durations.h"
#include "sessions/model/text.h"
#include "store/timestamp.h"
#include "support/sessions/reader_e2e.h"
#include "support/temporary_folder.h"

namespace sessions_e2e {
namespace {

namespace fs = std::filesystem;
using e2e::Outcome;

// Fills a throwaway home folder, runs the reader executable over it and compares exit status,
// output and error text, mostly as whole strings. Stores are filled through Hook, which sends real
// events through the hook executable, or through Write, which puts raw bytes where the hook would
// never put them. Text that depends on the clock would break exact comparison, so it is masked by
// MaskFreshAges, read back from the stored file by StoredTimestamp, or worked out again by OldAge
// from the time kept in the outcome. The tests share no store, and those that need a special
// output or a background reader build their own invocation instead of calling Read.
class Store {
 public:
  const std::string& Home() const { return home_.Path(); }
  std::string Path() const { return Home() + "/.lanternfly/indicators"; }
  std::string Sessions() const { return Path() + "/sessions"; }
  // The store's path as the reader under test names it.
  std::string Shown() const { return UnderWine() ? e2e::WindowsPath(Path()) : Path(); }

  void Hook(const std::string& event, const std::vector<std::string>& arguments = {}) const {
    RunHook(Home(), event, arguments);
  }
  // Creates missing parent folders, so a test can build a store that no hook run has made. Binary
  // mode keeps bytes such as the "\r\n" in truncated.json as given on every platform.
  void Write(const std::string& relative, const std::string& bytes) const {
    const fs::path path = fs::path(Path()) / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  // The caller's environment replaces the default instead of adding to it: a test that sets
  // COLUMNS and wants plain text must pass NO_COLOR=1 again.
  Outcome Read(std::vector<std::string> arguments,
               std::vector<std::string> environment = {"NO_COLOR=1"}) const {
    e2e::Invocation run;
    run.arguments = std::move(arguments);
    run.executable = ReaderExecutable();
    run.environment = std::move(environment);
    run.debug = std::nullopt;
    return e2e::RunExecutable(Home(), run);
  }

 private:
  testing_support::TemporaryFolder home_;
};

// Hook runs take well under a second, so their sessions are seconds old.
std::string MaskFreshAges(const std::string& text) {
  // Masks one-digit seconds only, and only between the delimiters the listing puts around an age,
  // so that an "s" inside a path or detail stays. The delimiters are captured and put back: "(3s
  // ago" becomes "(Ns ago", while "12s" is left alone and fails the comparison.
  static const std::regex kFresh(R"((^|  |\()[0-9]s(  |\n| ago))");
  // The JSON age has its own key to anchor on, so any number of digits is masked, and a minus sign
  // too, as for a timestamp ahead of the clock.
  static const std::regex kJsonAge(R"("ageSeconds": -?[0-9]+)");
  return std::regex_replace(std::regex_replace(text, kFresh, "$1Ns$2"), kJsonAge,
                            "\"ageSeconds\": N");
}

std::string StoredTimestamp(const Store& store, const std::string& file) {
  const std::string bytes = e2e::ReadAll(fs::path(store.Sessions()) / file);
  const auto at = bytes.find("\"updatedUtc\": \"");
  // The searched text `"updatedUtc": "` is 15 characters long, and a stamp such as
  // 2001-01-01T00:00:00.0000000Z has 28. A file without the member gives an empty string, which
  // then fails the caller's comparison.
  return at == std::string::npos ? "" : bytes.substr(at + 15, 28);
}

// Works from the time in the outcome, not from a clock read later, to stay close to the moment the
// reader computed its own age. For a `when` in the future the difference is negative.
std::string OldAge(const Outcome& outcome, platform::Ticks when) {
  return sessions::AgeText((outcome.after - when) / store::kTicksPerSecond);
}

// A store with sessions from the hook, hostile text among them, and odd
// files made by hand.
void BuildOddStore(const Store& store) {
  store.Hook(
      R"({"session_id":"s-work","hook_event_name":"PreToolUse","tool_name":"Bash","cwd":"/srv/app"})");
  // The folder name carries a clear-screen sequence, a window-title sequence ended by BEL, and
  // U+202E, which reverses the direction of text. The listing must show each as visible escapes.
  store.Hook(
      R"({"session_id":"s-ask","hook_event_name":"PermissionRequest","tool_name":"Edit","cwd":"/srv/\u001b[2J\u001b]0;pwn\u0007x\u202eevil"})");
  store.Hook(
      R"({"session_id":"s-done","hook_event_name":"Stop","cwd":"/home/\u65e5\u672c/\ud83d\ude00"})");
  // The message holds U+009B, the one-character form of ESC [, and two kinds of shell
  // substitution. The listing test expects them as plain text and counts the session as done.
  store.Hook(
      R"({"session_id":"s-esc","hook_event_name":"Notification","message":"waiting for your input \u009b31m\u001b[5m$(touch pwned)`id`","cwd":"/x"})");
  // Run with the statusline argument, this input ends up in the usage part of the listing and adds
  // no session row. The trailing zero of 37.50 must survive into the output.
  store.Hook(
      R"({"session_id":"b7e2","rate_limits":{"five_hour":{"used_percentage":37.50,"resets_at":1766214000}}})",
      {"statusline"});
  // Three ways to be unreadable: no bytes, JSON cut off in the middle, and valid JSON that is not
  // an object. The listing names all three at its end, in alphabetical order.
  store.Write("sessions/empty.json", "");
  store.Write("sessions/truncated.json", "{\r\n  \"sessionId\": \"tr");
  store.Write("sessions/array.json", "[\"not\", \"an object\"]");
  // A folder with a session file's name, a temporary file and a text file: none of them may show
  // up in the listing, not even as unreadable.
  fs::create_directories(fs::path(store.Sessions()) / "x.json");
  store.Write("sessions/s-work.json.123.tmp", "{");
  store.Write("sessions/readme.txt", "not a session");
  // An unknown state, a number where the folder should be text, and a time far in the past: the
  // row must still appear, with "paused (stale)" and 42.
  store.Write(
      "sessions/odd.json",
      R"({"sessionId":"odd","state":"paused","cwd":42,"event":"Custom","detail":"wide \u5bbd\u5b57 text","updatedUtc":"2001-01-01T00:00:00.0000000Z"})");
  store.Write(
      "sessions/future.json",
      R"({"sessionId":"future","state":"done","cwd":"/f","detail":"from the future","updatedUtc":"2999-01-01T00:00:00.0000000Z"})");
  // The time cannot be parsed, so the age is shown as "?", and the session still counts as
  // working, not as stale.
  store.Write("sessions/notime.json",
              R"({"sessionId":"notime","state":"working","updatedUtc":"soon"})");
}

TEST(SessionsEndToEnd, ListingOfARealStoreWithOddFiles) {
  Store store;
  BuildOddStore(store);
  const Outcome outcome = store.Read({"--store", store.Shown()});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
  EXPECT_EQ(outcome.standardError, "");
  const platform::Ticks old = *store::ParseTimestamp("2001-01-01T00:00:00Z");
  const platform::Ticks future = *store::ParseTimestamp("2999-01-01T00:00:00Z");
  const std::string oldAge = OldAge(outcome, old);
  const std::string futureAge = OldAge(outcome, future);
  // The age column is as wide as its widest text, and at least 2 for fresh ages. Masking runs
  // after the reader has padded, which is harmless because "3s" and "Ns" are equally wide.
  const std::size_t w = std::max({futureAge.size(), oldAge.size(), std::size_t{2}});
  const auto age = [&](const std::string& text) { return sessions::PadLeft(text, w); };
  // Attention comes first, then working, done and stale rows, newest first within a state, which
  // puts the future session at the head of the done rows. The folder column is 37 wide, set by the
  // escaped hostile path. Padding goes by display width: /home/, two double-width characters, a
  // slash and a double-width emoji take 6 + 4 + 1 + 2 = 13 columns.
  EXPECT_EQ(
      MaskFreshAges(outcome.standardOutput),
      "attention       " + age("Ns") +
          "  /srv/\\x1B[2J\\x1B]0;pwn\\x07x\\u202Eevil  Permission: Edit\n"
          "working         " +
          age("Ns") +
          "  /srv/app                               Bash\n"
          "working         " +
          age("?") +
          "  -\n"
          "done            " +
          age(futureAge) +
          "  /f                                     from the future\n"
          "done            " +
          age("Ns") +
          "  /x                                     waiting for your input "
          "\\u009B31m\\x1B[5m$(touch pwned)`id`\n"
          "done            " +
          age("Ns") +
          "  /home/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x98\x80                          Finished\n"
          "paused (stale)  " +
          age(oldAge) +
          "  42                                     wide \xE5\xAE\xBD\xE5\xAD\x97 text\n"
          "\n"
          "1 stale (no update for more than 6h); lanternfly-sessions --prune removes it.\n"
          "Usage (Ns ago, session b7e2):\n"
          "  five_hour: used_percentage 37.50, resets_at 2025-12-20 07:00 UTC\n"
          "Unreadable: array.json, empty.json, truncated.json\n");
  // A shell that ran the substitution from the message in the home folder would have left this
  // file behind.
  EXPECT_FALSE(fs::exists(fs::path(store.Home()) / "pwned"));
}

TEST(SessionsEndToEnd, SummaryAndTemplates) {
  Store store;
  BuildOddStore(store);
  // The seven sessions are s-ask; s-work and notime; s-done, s-esc and future; and odd as the
  // stale one. Unreadable files are not in the total. The plain summary leaves out counts of zero,
  // while a template prints them, hence "0O". With a limit of 10000 days, over 27 years, odd is no
  // longer stale and its unknown state is counted as other.
  const struct {
    std::vector<std::string> arguments;
    std::string line;
  } kCases[] = {
      {{"--summary"}, "1 attention, 2 working, 3 done, 1 stale\n"},
      {{"--summary", "--format", "{attention}A {working}W {done}D {other}O {stale}S {total}T"},
       "1A 2W 3D 0O 1S 7T\n"},
      {{"--summary", "--stale-after", "10000d"}, "1 attention, 2 working, 3 done, 1 other\n"},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> arguments = {"--store", store.Shown()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = store.Read(arguments);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardOutput, c.line);
  }
  Store empty;
  // The default store, which the hook has not made yet: nothing to say.
  const Outcome nothing = empty.Read({"--summary"});
  EXPECT_EQ(nothing.exitCode, 0);
  EXPECT_EQ(nothing.standardOutput, "");
}

// Escapes just the backslash and the quote, so C:\a becomes C:\\a. That is enough for the paths
// given to it here, which hold no control characters.
std::string JsonText(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out;
}

TEST(SessionsEndToEnd, JsonOfARealStore) {
  Store store;
  // The slash in the id cannot be part of a file name, so the file is a_b.json while the JSON
  // still shows "a/b". The quote and the escape character in the tool name must come out escaped
  // again in "detail".
  store.Hook(
      R"({"session_id":"a/b","hook_event_name":"PreToolUse","tool_name":"Re\"ad\u001b","cwd":"/w","transcript_path":"/t.jsonl"})");
  store.Hook(
      R"({"session_id":"b7e2","rate_limits":{"five_hour":{"used_percentage":1E1,"resets_at":null},"x":[1,"\u00e9"]}})",
      {"statusline"});
  store.Write("sessions/bad.json", "{");
  const Outcome outcome = store.Read({"--json", "--store", store.Shown()});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
  const std::string stamp = StoredTimestamp(store, "a_b.json");
  const std::string usage = e2e::ReadAll(fs::path(store.Path()) / "usage.json");
  const std::string usageStamp = usage.substr(usage.find("\"updatedUtc\": \"") + 15, 28);
  // Under wine the home folder is the profile folder of a user made up for
  // the run.
  std::string home = JsonText(store.Home());
  if (UnderWine()) {
    // "home" is the document's last member, so the search runs from the end. The opening text is 9
    // characters long, and the value is taken up to the next quote, still escaped as printed. This
    // checks under wine that the member is there, not what it holds; if it is missing, the empty
    // string makes the comparison fail.
    const auto at = outcome.standardOutput.rfind("\"home\": \"");
    home = at == std::string::npos ? ""
                                   : outcome.standardOutput.substr(
                                         at + 9, outcome.standardOutput.find('"', at + 9) - at - 9);
  }
  EXPECT_EQ(MaskFreshAges(outcome.standardOutput),
            "{\n"
            "  \"store\": \"" +
                JsonText(store.Shown()) +
                "\",\n"
                "  \"sessions\": [\n"
                "    {\n"
                "      \"file\": \"a_b.json\",\n"
                "      \"sessionId\": \"a/b\",\n"
                "      \"state\": \"working\",\n"
                "      \"cwd\": \"/w\",\n"
                "      \"transcriptPath\": \"/t.jsonl\",\n"
                "      \"event\": \"PreToolUse\",\n"
                "      \"detail\": \"Re\\\"ad\\u001b\",\n"
                "      \"updatedUtc\": \"" +
                stamp +
                "\",\n"
                "      \"ageSeconds\": N,\n"
                "      \"stale\": false,\n"
                "      \"host\": null,\n"
                "      \"alive\": null,\n"
                "      \"title\": null,\n"
                "      \"tmuxPane\": null,\n"
                "      \"remote\": null,\n"
                "      \"extra\": {}\n"
                "    }\n"
                "  ],\n"
                "  \"unreadable\": [\n"
                "    \"bad.json\"\n"
                "  ],\n"
                "  \"usage\": {\n"
                "    \"updatedUtc\": \"" +
                usageStamp +
                "\",\n"
                "    \"sessionId\": \"b7e2\",\n"
                "    \"rateLimits\": {\n"
                "      \"five_hour\": {\n"
                "        \"used_percentage\": 1E1,\n"
                "        \"resets_at\": null\n"
                "      },\n"
                "      \"x\": [\n"
                "        1,\n"
                "        \"\xC3\xA9\"\n"
                "      ]\n"
                "    }\n"
                "  },\n"
                "  \"statusLine\": {\n"
                "    \"updatedUtc\": \"" +
                usageStamp +
                "\",\n"
                "    \"fields\": [\n"
                "      \"session_id\",\n"
                "      \"rate_limits\"\n"
                "    ]\n"
                "  },\n"
                "  \"home\": \"" +
                home +
                "\"\n"
                "}\n");
}

TEST(SessionsEndToEnd, EmptyAndBrokenStores) {
  Store store;
  const Outcome missing = store.Read({});
  EXPECT_EQ(missing.exitCode, 0);
  EXPECT_NE(missing.standardOutput.find("does not exist yet. Register lanternfly-indicators"),
            std::string::npos)
      << missing.standardOutput;

  // Creates the sessions folder with no session file in it, so the store exists but is empty,
  // which must give another message than a missing store.
  store.Write("sessions/placeholder.txt", "");
  const Outcome empty = store.Read({});
  EXPECT_EQ(empty.exitCode, 0);
  // Searching backwards from position 0 can match only at the start, so a result of 0 means the
  // output begins with this text.
  EXPECT_EQ(empty.standardOutput.rfind("No sessions in ", 0), 0u) << empty.standardOutput;

  // A store path that names a file exists but cannot be read.
  store.Write("file", "x");
  const std::string file = store.Path() + "/file";
  const Outcome broken = store.Read({"--store", UnderWine() ? e2e::WindowsPath(file) : file});
  EXPECT_EQ(broken.exitCode, 1);
  EXPECT_EQ(broken.standardOutput, "");
  EXPECT_EQ(broken.standardError.rfind("lanternfly-sessions: cannot read the store", 0), 0u)
      << broken.standardError;

  const Outcome badOption = store.Read({"--stale-after", "soon"});
  // Status 2 marks a command line the reader refuses, as opposed to 1 above for a store it could
  // not read.
  EXPECT_EQ(badOption.exitCode, 2);
  EXPECT_EQ(badOption.standardOutput, "");
}

TEST(SessionsEndToEnd, PruneRemovesStaleSessionsAndOldTemporaryFiles) {
  Store store;
  store.Hook(R"({"session_id":"live","hook_event_name":"Stop"})");
  store.Write("sessions/dead.json",
              R"({"sessionId":"dead","state":"working","updatedUtc":"2020-01-01T00:00:00Z"})");
  store.Write("sessions/dead.json.9.tmp", "{");
  store.Write("sessions/fresh.json.9.tmp", "{");
  store.Write("sessions/draft.tmp", "mine");
  store.Write("draft.tmp", "mine");
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(3);
  // fresh.json.9.tmp keeps its new time and must stay, since a hook might still be writing it. The
  // two draft.tmp files are old but not named like the store's temporary files, so they must stay
  // as well.
  for (const char* file : {"sessions/dead.json.9.tmp", "sessions/draft.tmp", "draft.tmp"}) {
    fs::last_write_time(fs::path(store.Path()) / file, old);
  }
  const auto sep = UnderWine() ? std::string("\\") : std::string("/");
  const std::string shownSessions = store.Shown() + sep + "sessions" + sep;

  // The dry run must print the very list the real run prints, yet leave the files in place;
  // otherwise the second run would have nothing to remove.
  const Outcome dry = store.Read({"--prune", "--dry-run", "--store", store.Shown()});
  EXPECT_EQ(dry.exitCode, 0) << dry.standardError;
  const std::string listed = shownSessions + "dead.json\n" + shownSessions + "dead.json.9.tmp\n";
  EXPECT_EQ(dry.standardOutput, listed);
  EXPECT_TRUE(fs::exists(fs::path(store.Sessions()) / "dead.json"));

  const Outcome pruned = store.Read({"--prune", "--store", store.Shown()});
  EXPECT_EQ(pruned.exitCode, 0) << pruned.standardError;
  EXPECT_EQ(pruned.standardOutput, listed);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(store.Sessions())) {
    left.push_back(entry.path().filename().string());
  }
  // A directory iterator gives entries in no fixed order, so the names are sorted before they are
  // compared.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"draft.tmp", "fresh.json.9.tmp", "live.json"}));
  EXPECT_TRUE(fs::exists(fs::path(store.Path()) / "draft.tmp"));

  // A folder that holds none of the store's files is no store: nothing in it
  // is touched.
  const std::string plain = store.Home() + "/plain";
  fs::create_directories(plain);
  // Both the name and the age would qualify this file for pruning, so only the refusal of the
  // whole folder keeps it.
  std::ofstream(plain + "/notes.json.1.tmp") << "{";
  fs::last_write_time(plain + "/notes.json.1.tmp", old);
  const Outcome refused =
      store.Read({"--prune", "--store", UnderWine() ? e2e::WindowsPath(plain) : plain});
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_EQ(refused.standardOutput, "");
  EXPECT_NE(refused.standardError.find("is no indicator store"), std::string::npos)
      << refused.standardError;
  EXPECT_TRUE(fs::exists(plain + "/notes.json.1.tmp"));
}

TEST(SessionsEndToEnd, AFullOutputDeviceIsReportedAndAClosedPipeIsNot) {
  if (UnderWine() || !fs::exists("/dev/full")) {
    GTEST_SKIP() << "needs /dev/full and the Linux executable run directly";
  }
  Store store;
  store.Hook(R"({"session_id":"s","hook_event_name":"Stop"})");
  e2e::Invocation run;
  run.executable = ReaderExecutable();
  run.debug = std::nullopt;
  // Puts a device in place of standard output on which each write fails as if the disk were full.
  // This failure has to be explained on standard error.
  run.beforeStart = [] {
    const int full = ::open("/dev/full", O_WRONLY);
    if (full >= 0) ::dup2(full, STDOUT_FILENO);
  };
  const Outcome full = e2e::RunExecutable(store.Home(), run);
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_EQ(full.standardError.rfind("lanternfly-sessions: cannot write the output: ", 0), 0u)
      << full.standardError;

  // With the reading end closed, a write fails as a broken pipe, as when a pager has quit. The
  // reader must exit with 1 by itself and say nothing.
  run.beforeStart = [] {
    int ends[2];
    if (::pipe(ends) == 0) {
      ::close(ends[0]);  // nobody reads: a closed pipe
      ::dup2(ends[1], STDOUT_FILENO);
    }
  };
  const Outcome closed = e2e::RunExecutable(store.Home(), run);
  EXPECT_EQ(closed.exitCode, 1);
  EXPECT_EQ(closed.standardError, "");
}

TEST(SessionsEndToEnd, ASessionFileOverOneMebibyteIsTooLarge) {
  Store store;
  std::string big = R"({"sessionId":"big","state":"working","detail":")";
  // The filler alone is 1048576 bytes, so the text around it takes the file over the limit. The
  // JSON is complete and valid, which leaves the size as the only reason to reject it.
  big.append(std::size_t{1} << 20, 'x');
  store.Write("sessions/big.json", big + "\"}");
  const Outcome listed = store.Read({});
  EXPECT_EQ(listed.exitCode, 0) << listed.standardError;
  EXPECT_EQ(listed.standardOutput.rfind("No readable sessions in ", 0), 0u)
      << listed.standardOutput;
  EXPECT_NE(listed.standardOutput.find(".\nUnreadable: big.json (too large)\n"), std::string::npos)
      << listed.standardOutput;
}

TEST(SessionsEndToEnd, ColourOnlyWhenAskedOrOnATerminal) {
  Store store;
  store.Hook(R"({"session_id":"a","hook_event_name":"Stop"})");
  const struct {
    std::vector<std::string> arguments;
    std::vector<std::string> environment;
    bool colour;
  } kCases[] = {
      {{}, {}, false},
      {{"--color=always"}, {}, true},
      {{"--color=always"}, {"NO_COLOR=1"}, true},
      {{"--color", "never"}, {}, false},
      {{"--color=auto"}, {}, false},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> arguments = {"--store", store.Shown()};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    // The case's environment replaces NO_COLOR=1, so the cases with an empty list really run
    // without it. Output is captured and is no terminal, hence no colour by default or with auto,
    // while an explicit "always" wins even over NO_COLOR.
    const Outcome outcome = store.Read(arguments, c.environment);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardOutput.find('\x1b') != std::string::npos, c.colour)
        << outcome.standardOutput;
  }
}

TEST(SessionsEndToEnd, LinesFitColumns) {
  Store store;
  store.Hook(
      R"({"session_id":"a","hook_event_name":"PreToolUse","tool_name":"a very long tool name that goes on and on","cwd":"/a/very/long/folder/name/that/goes/on/and/on"})");
  const Outcome outcome = store.Read({"--store", store.Shown()}, {"NO_COLOR=1", "COLUMNS=40"});
  // The line fills the 40 columns exactly: 7 + 2 + 2 + 2 for state and age, 13 for the folder, 2
  // for the gap and 12 for the detail. The folder is shortened in the middle to keep both ends,
  // the detail at its end. The ellipsis is three bytes but one column.
  EXPECT_EQ(MaskFreshAges(outcome.standardOutput),
            "working  Ns  /a/ver\xE2\x80\xA6"
            "and/on  a very long\xE2\x80\xA6\n");
}

// A file that does not exist yet or holds no number gives 0, so this can be polled before the
// first read has finished.
int Count(const std::string& path) {
  int count = 0;
  std::ifstream(path) >> count;
  return count;
}

TEST(SessionsEndToEnd, ReadersNeverMakeAHookRunFail) {
  Store store;
  store.Hook(R"({"session_id":"s0","hook_event_name":"Stop"})");
  const std::string stop = store.Home() + "/stop";
  const std::string reads = store.Home() + "/reads";
  const std::string errors = store.Home() + "/errors";
  // Readers run one after the other in the background until told to stop.
  const e2e::Target& target = e2e::TargetUnderTest();
  const std::string reader = (target.UnderWine() ? "'" + target.runner + "' " : "") +
                             (target.Emulated() ? "'" + target.emulator + "' " : "") + "'" +
                             ReaderExecutable() + "'";
  // The count of finished reads is replaced whole, so it is never seen
  // half written.
  const std::string loop = "n=0; while [ ! -e '" + stop + "' ]; do " + reader +
                           " --json --store '" + store.Shown() + "' >/dev/null 2>>'" + errors +
                           "' || echo failed >>'" + errors + "'; n=$((n+1)); echo $n >'" + reads +
                           ".new'; mv '" + reads + ".new' '" + reads + "'; done";
  const pid_t child = ::fork();
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // A test that ends early ends the loop too, which would otherwise go on
  // without its store for ever.
  struct Loop {
    pid_t pid;
    ~Loop() {
      // Covers a failed fork, which returned -1, and a loop already waited for. Signalling -1
      // would reach every process this user may signal.
      if (pid <= 0) return;
      ::kill(pid, SIGTERM);
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  } running{child};
  // Hook runs start only after one read has finished, so the loop is known to work and its
  // start-up time does not eat into the overlap.
  ASSERT_TRUE(Eventually([&] { return Count(reads) >= 1; }));
  const int before = Count(reads);
  const char* kEvents[] = {"PreToolUse", "PostToolUse", "Stop", "UserPromptSubmit"};
  for (int run = 0; run < 40; ++run) {
    e2e::Invocation hook;
    // Three ids and four events have no common factor, so 12 runs go through every pairing and 40
    // runs repeat them. Run 5, for example, sends PostToolUse for s2. The few ids make the hook
    // replace the same files again and again while they are being read.
    hook.input = R"({"session_id":"s)" + std::to_string(run % 3) + R"(","hook_event_name":")" +
                 kEvents[run % 4] + R"(","tool_name":"T"})";
    const Outcome outcome = e2e::RunExecutable(store.Home(), hook);
    EXPECT_EQ(outcome.exitCode, 0);
    // With the debug report on, a failed replacement would show here.
    EXPECT_EQ(outcome.standardError, "") << "run " << run;
  }
  const int during = Count(reads) - before;
  std::ofstream(stop) << "";
  int status = 0;
  // The loop has to be over before the errors file is read, or a late failure could be missed. A
  // wait interrupted by a signal is simply repeated.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The process has been reaped and its id may be given to another one, so the destructor must not
  // signal it.
  running.pid = -1;
  // The first read counted may have begun before the hook runs, but a second one must have both
  // begun and ended after the count was taken.
  EXPECT_GE(during, 2) << "the readers did not overlap the hook runs";
  EXPECT_EQ(e2e::ReadAll(errors), "");
}

}  // namespace
}  // namespace sessions_e2e
