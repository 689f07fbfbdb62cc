// The pure parts of asking other machines: splitting LANTERNFLY_SSH, the
// ssh command line, reading an answer as untrusted input, and the reason a
// host is reported as unreachable.
#include "sessions/sources/remote.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sessions/cli/options.h"
#include "sessions/sources/host_lines.h"
#include "sessions/sources/remote_answer.h"
#include "sessions/sources/remote_watch.h"
#include "sessions/sources/ssh_command.h"
#include "sessions/views/listing.h"
#include "sessions/views/summary.h"
#include "store/timestamp.h"
#include "support/sessions/view_samples.h"

namespace sessions {
namespace {

using Words = std::vector<std::string>;

// `expected` is nullopt where the text cannot be split at all, which differs from an empty list:
// empty text is valid and gives no words.
struct SplitCase {
  const char* name;
  const char* text;
  std::optional<Words> expected;
};

const SplitCase kSplitCases[] = {
    {"plain words", "ssh -F conf", Words{"ssh", "-F", "conf"}},
    {"runs of blanks, tabs and newlines", "  ssh \t -q\n", Words{"ssh", "-q"}},
    {"empty", "", Words{}},
    {"single quotes keep everything", "ssh -F '/a b/$HOME \\x'",
     Words{"ssh", "-F", "/a b/$HOME \\x"}},
    {"double quotes with their escapes", R"(a "b \"c\" \$d \\ \x `e`")",
     Words{"a", R"(b "c" $d \ \x `e`)"}},
    {"quotes join with their neighbours", "pre'mid'\"post\"", Words{"premidpost"}},
    {"an empty quoted word counts", "ssh '' \"\"", Words{"ssh", "", ""}},
    {"backslash outside quotes", R"(a\ b \'c)", Words{"a b", "'c"}},
    {"backslash newline joins lines", "ssh \\\n-q", Words{"ssh", "-q"}},
    {"no tilde, variable or glob expansion", "ssh -F ~/.ssh/agents.conf $X *",
     Words{"ssh", "-F", "~/.ssh/agents.conf", "$X", "*"}},
    {"no command substitution or operators", "ssh $(id) `id`;ls|x&&y",
     Words{"ssh", "$(id)", "`id`;ls|x&&y"}},
    {"unterminated single quote", "ssh 'x", std::nullopt},
    {"unterminated double quote", "ssh \"x", std::nullopt},
    {"backslash at the end", "ssh x\\", std::nullopt},
};

TEST(RemoteTest, SplitsCommandWordsAsAShellWould) {
  for (const auto& c : kSplitCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SplitCommandWords(c.text), c.expected);
  }
}

TEST(RemoteTest, WhereBackslashesSeparateFoldersTheyStayAsWritten) {
  EXPECT_EQ(SplitCommandWords(R"(C:\Windows\ssh.exe -F "C:\My Files\c" x\)", false),
            (Words{R"(C:\Windows\ssh.exe)", "-F", R"(C:\My Files\c)", R"(x\)"}));
  EXPECT_EQ(SplitCommandWords(R"("C:\dir\" x)", false), (Words{R"(C:\dir\)", "x"}));
  // Proves that the second quote closes: the third then opens a word that never ends. Were \" an
  // escape, the third would be the closing one and the text would be accepted as one word.
  EXPECT_EQ(SplitCommandWords(R"("C:\dir\" "x)", false), std::nullopt);
}

TEST(RemoteTest, HostOptions) {
  // Both spellings of --host are accepted, and a host given twice is kept once, at its first
  // place: a, u@b, a becomes a, u@b.
  const Parsed hosts = ParseOptions({"--host", "a", "--host=u@b", "--host", "a", "--host-timeout",
                                     "3s", "--remote-command", "~/bin/lanternfly-sessions"});
  ASSERT_TRUE(hosts.options) << hosts.error;
  EXPECT_EQ(hosts.options->hosts, (Words{"a", "u@b"}));
  EXPECT_EQ(hosts.options->hostTimeoutSeconds, 3);
  EXPECT_EQ(hosts.options->remoteCommand, "~/bin/lanternfly-sessions");
  // With no arguments the host list is empty, and the timeout and remote command hold their
  // defaults.
  const Parsed plain = ParseOptions({});
  ASSERT_TRUE(plain.options);
  EXPECT_TRUE(plain.options->hosts.empty());
  EXPECT_EQ(plain.options->hostTimeoutSeconds, 10);
  EXPECT_EQ(plain.options->remoteCommand, "lanternfly-sessions");
  // Asking hosts may be combined with --focus, unlike --prune, which is refused together with
  // --host below.
  EXPECT_TRUE(ParseOptions({"--focus", "attention", "--host", "a"}).options);
  // A host that begins with a dash is refused in both spellings, because ssh could take it for an
  // option, and -oProxyCommand runs a command on this machine. --remote-command and --host-timeout
  // are refused when no --host goes with them. The rest are an empty host, a stray word and a
  // timeout that is no number.
  const std::vector<std::string> kRefused[] = {
      {"--host=-oProxyCommand=sh -c id"},
      {"--host", "-oProxyCommand=id"},
      {"--host="},
      {"--host", "a", "b"},
      {"--remote-command", "x"},
      {"--host-timeout", "3s"},
      {"--host", "a", "--host-timeout", "soon"},
      {"--prune", "--host", "a"},
  };
  for (const auto& arguments : kRefused) {
    // front() needs a non-empty list, so every refused case must hold at least one argument.
    SCOPED_TRACE(arguments.front());
    const Parsed parsed = ParseOptions(arguments);
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.exitCode, 2);
  }
}

TEST(RemoteTest, ShellWordsReachTheRemoteShellAsOneWord) {
  // Words of harmless characters pass unchanged, anything else goes in single quotes. An empty
  // word becomes '' since it would otherwise vanish from the command line. A single quote cannot
  // stand inside single quotes, so it's is written as 'it', then \', then 's'.
  const std::pair<const char*, const char*> kCases[] = {
      {"lanternfly-sessions", "lanternfly-sessions"},
      {"/opt/x/bin/lanternfly-sessions", "/opt/x/bin/lanternfly-sessions"},
      {"", "''"},
      {"a b", "'a b'"},
      {"it's", "'it'\\''s'"},
      {"$(touch x);`id`", "'$(touch x);`id`'"},
      {"id\nrm", "'id\nrm'"},
  };
  for (const auto& [text, expected] : kCases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ShellWord(text), expected);
  }
}

TEST(RemoteTest, SshCommandNeverPromptsAndEndsItsOptions) {
  // The user's own ssh words come first, then the added options, then -- so that the host can no
  // longer be read as an option. BatchMode keeps ssh from asking for a password, which nobody
  // could answer here.
  EXPECT_EQ(SshCommand({"ssh", "-F", "c"}, "box", {"lanternfly-sessions", "--json"}),
            (Words{"ssh", "-F", "c", "-o", "BatchMode=yes", "-o", "ConnectTimeout=5", "--", "box",
                   "lanternfly-sessions", "--json"}));
  // The last argument adds -t, for a terminal on the other side, and a quieter log level. In
  // ~/bin/my reader the leading ~/ stays outside the quotes, because the remote shell does not
  // expand a quoted tilde; the remainder is quoted for its blank.
  EXPECT_EQ(SshCommand({"ssh"}, "u@b", {"~/bin/my reader", "--focus", "a;b"}, true),
            (Words{"ssh", "-o", "BatchMode=yes", "-o", "ConnectTimeout=5", "-o", "LogLevel=ERROR",
                   "-t", "--", "u@b", "~/'bin/my reader'", "--focus", "'a;b'"}));
}

// The local moment at which an answer is taken to have arrived. Being fixed, it makes each
// expected time exact: 70000000000 seconds before it is still within the clock, one second more is
// not.
constexpr platform::Ticks kAnswered = 700000000000000000;

TEST(RemoteTest, ReadsTheReadersAnswerOntoTheLocalClock) {
  // Several members are there to be overruled or dropped: an updatedUtc from 1999 beside an age of
  // 42 seconds, a "remote" that names another host, and an unknown "nested" whose string holds
  // closing brackets that must not end the object early.
  const RemoteAnswer answer = ReadRemoteAnswer(
      R"({"store":"/h/.lanternfly/indicators","sessions":[)"
      R"({"file":"a.json","sessionId":"a","state":"working","cwd":"/h/src","transcriptPath":null,)"
      R"("event":"PreToolUse","detail":"Running Bash","updatedUtc":"1999-01-01T00:00:00.0000000Z",)"
      R"("ageSeconds":42,"stale":false,"host":"h1","alive":false,"title":"Fix it",)"
      R"("tmuxPane":"%3","remote":"elsewhere","nested":{"x":[1,"]}"]},)"
      R"("extra":{"pid":7,"t":[true]}},)"
      R"({"file":"b.json","sessionId":"b","state":"done","updatedUtc":"x","ageSeconds":null})"
      R"(],"unreadable":[],"usage":null,"statusLine":null,"home":"/h"})",
      "box", kAnswered);
  // Stops the test here, since the lines below index into the sessions.
  ASSERT_FALSE(answer.error) << *answer.error;
  EXPECT_EQ(answer.home, "/h");
  ASSERT_EQ(answer.sessions.size(), 2U);
  const Session& a = answer.sessions[0];
  EXPECT_EQ(a.file, "a.json");
  EXPECT_EQ(a.sessionId, "a");
  EXPECT_EQ(a.cwd, "/h/src");
  EXPECT_EQ(a.transcriptPath, std::nullopt);
  EXPECT_EQ(a.detail, "Running Bash");
  // The time is the local arrival less the reported age, so a remote clock that is wrong does no
  // harm; the 1999 timestamp is not used for it.
  EXPECT_EQ(a.updated, kAnswered - 42 * store::kTicksPerSecond);
  // The host's name is the one that was asked, not the "elsewhere" in the answer.
  EXPECT_EQ(a.remote, "box");
  // The answer's top-level home is copied to its sessions, so that each can be shown relative to
  // its own machine's home.
  EXPECT_EQ(a.remoteHome, "/h");
  EXPECT_EQ(a.host, "h1");
  EXPECT_EQ(a.alive, false);
  EXPECT_EQ(a.title, "Fix it");
  EXPECT_EQ(a.tmuxPane, "%3");
  // A missing "alive" stays unknown and does not turn into false, which would report the host
  // process as gone.
  EXPECT_EQ(answer.sessions[1].alive, std::nullopt);
  // Only what the remote reader passed on as unknown is the session's own.
  EXPECT_EQ(a.extra,
            (std::vector<std::pair<std::string, std::string>>{{"pid", "7"}, {"t", "[true]"}}));
  // Neither the null age nor the unreadable timestamp gives a time, and the arrival is not put in
  // its place.
  EXPECT_EQ(answer.sessions[1].updated, std::nullopt);
  EXPECT_TRUE(answer.sessions[1].extra.empty());
}

TEST(RemoteTest, AgesOutOfRangeAreUnknown) {
  // A negative age is allowed and lies after the arrival: -5 gives five seconds later.
  // 18446744073709551616 is 2 to the 64th, which would wrap to 0 in 64 bits and pass for "just
  // now". The 1e400 pair is beyond a double's range, and the quoted "5" is a string, not a number.
  const std::pair<const char*, std::optional<platform::Ticks>> kCases[] = {
      {"0", kAnswered},
      {"-5", kAnswered + 5 * store::kTicksPerSecond},
      {"70000000000", kAnswered - 70000000000 * store::kTicksPerSecond},
      {"70000000001", std::nullopt},  // before the clock's year 1
      {"9223372036854775807", std::nullopt},
      {"-9223372036854775808", std::nullopt},
      {"-922337203685", std::nullopt},  // past the clock's end
      {"18446744073709551616", std::nullopt},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"1.5", std::nullopt},
      {"\"5\"", std::nullopt},
  };
  for (const auto& [age, expected] : kCases) {
    SCOPED_TRACE(age);
    // The age is pasted in unquoted, so each case decides for itself which kind of JSON value it
    // is.
    const RemoteAnswer answer = ReadRemoteAnswer(
        std::string(R"({"sessions":[{"file":"a.json","state":"done","ageSeconds":)") + age + "}]}",
        "box", kAnswered);
    ASSERT_FALSE(answer.error) << *answer.error;
    // An age that cannot be used costs the session its time, not its place in the list.
    ASSERT_EQ(answer.sessions.size(), 1U);
    EXPECT_EQ(answer.sessions[0].updated, expected);
  }
}

TEST(RemoteTest, AListedRequestIsBelievedOnlyInTheReadersOwnForm) {
  const std::string kId = "0123456789abcdef0123456789abcdef";
  const std::string kGood =
      R"({"id":")" + kId + R"(","tool":"Bash","summary":"make clean","ageSeconds":3})";
  // The one accepted form has exactly id, tool, summary and ageSeconds; the age of 3 becomes a
  // moment on the local clock, as for a session.
  const std::optional<SessionRequest> kShown =
      SessionRequest{kId, "Bash", "make clean", kAnswered - 3 * store::kTicksPerSecond};
  const std::pair<std::string, std::optional<SessionRequest>> kCases[] = {
      {kGood, kShown},
      {"null", std::nullopt},
      {R"("a request")", std::nullopt},
      {R"({"id":")" + kId + R"(","tool":"Bash","summary":"make clean"})", std::nullopt},
      {R"({"id":")" + kId + R"(","tool":"Bash","summary":"x","ageSeconds":3,"more":1})",
       std::nullopt},
      {R"({"id":")" + kId + R"(","id":")" + kId + R"(","tool":"Bash","summary":"x"})",
       std::nullopt},
      {R"({"id":"../../etc","tool":"Bash","summary":"x","ageSeconds":3})", std::nullopt},
      {R"({"id":")" + kId + R"(","tool":"Bash","summary":"a\u001b[2Jb","ageSeconds":3})",
       std::nullopt},
      {R"({"id":")" + kId + R"(","tool":"Bash","summary":"a\nb","ageSeconds":3})", std::nullopt},
      {R"({"id":")" + kId + R"(","tool":")" + std::string(65, 'T') +
           R"(","summary":"x","ageSeconds":3})",
       std::nullopt},
      {R"({"id":")" + kId + R"(","tool":"Bash","summary":")" + std::string(161, 's') +
           R"(","ageSeconds":3})",
       std::nullopt},
      {R"({"id":")" + kId + R"(","tool":7,"summary":"x","ageSeconds":3})", std::nullopt},
      {R"({"id":")" + kId + R"(","tool":"Bash","summary":"x","ageSeconds":1.5})", std::nullopt},
      {R"({"id":")" + kId + R"(","tool":"Bash","summary":"x","ageSeconds":9223372036854775807})",
       std::nullopt},
  };
  for (const auto& [request, expected] : kCases) {
    SCOPED_TRACE(request);
    const RemoteAnswer answer = ReadRemoteAnswer(
        R"({"sessions":[{"file":"a.json","state":"attention","request":)" + request + "}]}", "box",
        kAnswered);
    // A request that is not believed leaves the session itself listed.
    ASSERT_FALSE(answer.error) << *answer.error;
    ASSERT_EQ(answer.sessions.size(), 1U);
    EXPECT_EQ(answer.sessions[0].request, expected);
    // A refused request must not slip through as an unknown member either, where it would be
    // carried on unchecked.
    EXPECT_TRUE(answer.sessions[0].extra.empty());
  }
}

TEST(RemoteTest, AnswersWithCrLfLineEndsReadTheSame) {
  // The home passes two layers of escaping: four backslashes in this literal are two in the JSON
  // and one in the value read.
  const char* kAnswer =
      "{\r\n  \"sessions\": [\r\n    {\r\n      \"file\": \"a.json\",\r\n      \"state\": "
      "\"done\",\r\n      \"ageSeconds\": 5\r\n    },\r\n    {\r\n      \"file\": \"b.json\"\r\n"
      "    }\r\n  ],\r\n  \"home\": \"C:\\\\Users\\\\me\"\r\n}\r\n";
  const RemoteAnswer answer = ReadRemoteAnswer(kAnswer, "box", kAnswered);
  ASSERT_FALSE(answer.error) << *answer.error;
  ASSERT_EQ(answer.sessions.size(), 2U);
  EXPECT_EQ(answer.sessions[0].state, "done");
  EXPECT_EQ(answer.sessions[1].file, "b.json");
  EXPECT_EQ(answer.home, "C:\\Users\\me");
}

TEST(RemoteTest, AnythingButTheReadersJsonIsRefused) {
  // Valid JSON is not enough: the top must be an object, "sessions" must be there and be an array,
  // and its elements must be objects. The last case has a raw control byte inside a string, which
  // JSON forbids.
  const char* kCases[] = {
      "",
      "garbage\n",
      "[]",
      R"({"sessions":{}})",
      R"({"store":"x"})",
      R"({"sessions":[1]})",
      R"({"sessions":[{"file":"a.json"}] trailing)",
      "{\"sessions\":[{\"detail\":\"\x01\"}]}",
  };
  for (const char* text : kCases) {
    SCOPED_TRACE(text);
    const RemoteAnswer answer = ReadRemoteAnswer(text, "box", kAnswered);
    EXPECT_EQ(answer.error, "answered something that is not the reader's JSON");
    // Refusal is all or nothing. In the "trailing" case a complete session comes before the fault,
    // and it must not be handed on.
    EXPECT_TRUE(answer.sessions.empty());
  }
  // A run of blanks is not JSON either, so getting this message shows that the size is judged
  // before the content.
  EXPECT_EQ(ReadRemoteAnswer(std::string(kMaxRemoteBytes + 1, ' '), "box", kAnswered).error,
            "answered more than 16 MiB");
}

TEST(RemoteTest, ProblemsSayWhatWentWrongInOneLine) {
  // Without an error this stands for an answer that was read well; `bad` stands for output that
  // was not the reader's JSON.
  const RemoteAnswer good;
  RemoteAnswer bad;
  bad.error = "answered something that is not the reader's JSON";
  struct Case {
    const char* name;
    HostRun run;
    // Only a reference, so `good` and `bad` must be declared before the cases and outlive them.
    const RemoteAnswer& answer;
    std::optional<HostFailure> expected;
  };
  // The reason is the first line of error output that says something, without its line end, and
  // passing over ssh's note of a new host key. A second member of true means that the machine was
  // reached but the reader did not run. Status 255 is ssh's own, so "not found" there is still a
  // connection failure, while 126, 127, or 1 with a shell's "not found" wording, come from the
  // other side.
  const Case kCases[] = {
      {"answered", {}, good, std::nullopt},
      {"not started",
       {.started = false, .startFailure = "cannot start 'ssh'"},
       good,
       HostFailure{"cannot start 'ssh'"}},
      {"timed out", {.timedOut = true}, good, HostFailure{"no answer within 3s"}},
      {"too large", {.tooLarge = true}, good, HostFailure{"answered more than 16 MiB"}},
      {"ssh's first line",
       {.exitCode = 255, .errorOutput = "\nssh: connect to host x port 22: refused\r\nmore\n"},
       good,
       HostFailure{"ssh: connect to host x port 22: refused"}},
      {"after ssh's note of a new host key",
       {.exitCode = 255,
        .errorOutput = "Warning: Permanently added 'x' (ED25519) to the list of known hosts.\r\n"
                       "Permission denied (publickey).\r\n"},
       good,
       HostFailure{"Permission denied (publickey)."}},
      {"ssh's own ProxyCommand not found is ssh failing",
       {.exitCode = 255, .errorOutput = "/bin/sh: 1: nc: not found\n"},
       good,
       HostFailure{"/bin/sh: 1: nc: not found"}},
      {"sh: reached, no reader",
       {.exitCode = 127, .errorOutput = "sh: 1: lanternfly-sessions: not found\n"},
       bad,
       HostFailure{"sh: 1: lanternfly-sessions: not found", true}},
      {"bash: reached, no reader",
       {.exitCode = 127, .errorOutput = "bash: line 1: lanternfly-sessions: command not found\n"},
       bad,
       HostFailure{"bash: line 1: lanternfly-sessions: command not found", true}},
      {"csh says so with status 1",
       {.exitCode = 1, .errorOutput = "lanternfly-sessions: Command not found.\n"},
       bad,
       HostFailure{"lanternfly-sessions: Command not found.", true}},
      {"cmd.exe says so with status 1",
       {.exitCode = 1,
        .errorOutput = "'lanternfly-sessions' is not recognized as an internal or external "
                       "command,\r\noperable program or batch file.\r\n"},
       bad,
       HostFailure{"'lanternfly-sessions' is not recognized as an internal or external command,",
                   true}},
      {"found but cannot run",
       {.exitCode = 126, .errorOutput = "sh: 1: /opt/lanternfly-sessions: Permission denied\n"},
       bad,
       HostFailure{"sh: 1: /opt/lanternfly-sessions: Permission denied", true}},
      {"silent failure", {.exitCode = 3}, bad, HostFailure{"ssh ended with status 3"}},
      {"garbage", {}, bad, HostFailure{"answered something that is not the reader's JSON"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The 3 is the timeout in seconds that reappears in "no answer within 3s".
    EXPECT_EQ(HostProblem(c.run, c.answer, 3), c.expected);
  }
}

TEST(RemoteTest, ReconnectsBackOffUntilAStreamHasStayedUp) {
  using std::chrono::seconds;
  // Each stream's time up, and the wait after its end that follows.
  struct Case {
    const char* name;
    // The first number is in seconds, the second in milliseconds.
    std::vector<std::pair<seconds, long>> streams;
  };
  // The wait doubles from 1000 and stops at 10000, where doubling 8000 would give 16000. A stream
  // that was up for 29 seconds still counts as a failure in the row, while 30 seconds starts the
  // row again: the wait is 1000, and 2000 after the next short one.
  const Case kCases[] = {
      {"ends at once (whether its listing answered or not)",
       {{seconds{0}, 1000},
        {seconds{0}, 2000},
        {seconds{0}, 4000},
        {seconds{0}, 8000},
        {seconds{0}, 10000},
        {seconds{0}, 10000}}},
      {"up for less than the settling time",
       {{seconds{29}, 1000}, {seconds{5}, 2000}, {seconds{29}, 4000}}},
      {"up long enough starts again from 1 s",
       {{seconds{0}, 1000},
        {seconds{0}, 2000},
        {seconds{0}, 4000},
        {seconds{30}, 1000},
        {seconds{0}, 2000},
        {std::chrono::hours{5}, 1000}}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReconnectSchedule schedule;
    // The time is made up and moved by hand, so five hours of uptime cost the test nothing.
    std::chrono::steady_clock::time_point now{std::chrono::hours{1}};
    for (const auto& [up, expected] : c.streams) {
      const auto started = now;
      now += up;
      const auto wait = schedule.AfterEnd(started, now);
      EXPECT_EQ(wait.count(), expected) << "after " << up.count() << " s up";
      // The next stream starts only after the wait. Its uptime is counted from there, so time
      // spent waiting never helps a stream to count as settled.
      now += wait;
    }
  }
}

TEST(RemoteTest, WatchLinesAreTakenWholeAndCapped) {
  std::string buffer = "{\"a\":1}\n{\"b\":2}\n{\"c\"";
  std::vector<std::string> lines;
  // Two whole lines are moved out without their newlines; the unfinished third stays in the
  // buffer, where the next bytes to arrive can complete it.
  EXPECT_TRUE(TakeLines(buffer, lines));
  EXPECT_EQ(lines, (Words{"{\"a\":1}", "{\"b\":2}"}));
  EXPECT_EQ(buffer, "{\"c\"");
  // No newline ever comes, so without the cap a host could make the buffer grow without end. One
  // byte over is enough to get false.
  std::string endless(kMaxRemoteBytes + 1, 'x');
  EXPECT_FALSE(TakeLines(endless, lines));
}

// A merged snapshot: one local session, two of a host whose home is not
// the local one, a host that could not be asked and a watch's host that
// is reconnecting.
StoreSnapshot MergedSample() {
  StoreSnapshot snapshot;
  snapshot.store = "/home/dev/.lanternfly/indicators";
  snapshot.storeExists = true;
  snapshot.withHosts = true;
  snapshot.sessions = {
      samples::Make("l.json", "working", "2026-12-20T08:59:50Z", "/home/dev/web", "Read")};
  // l.json is also the name of the local session's file, so a file name identifies a session only
  // together with its host.
  for (const char* file : {"a.json", "l.json"}) {
    // The folder holds an escape character, written as a JSON escape, so that the views have
    // something they must not pass to the terminal raw.
    Session session = samples::Make(file, "attention", "2026-12-20T08:59:00Z",
                                    "/home/ci/api\\u001b[2J", "Permission: Bash");
    session.remote = "ci@gpu";
    session.remoteHome = "/home/ci";
    snapshot.sessions.push_back(session);
  }
  // One host for each state the views tell apart here: answered, unreachable and reconnecting.
  // Tests change these entries by index, so their order matters.
  snapshot.remotes = {{"ci@gpu", true, "", "/home/ci"},
                      {"box2", false, "ssh: connect to host box2 port 22: refused"},
                      {"box3", false, "its watch ended", "", true, true}};
  return snapshot;
}

TEST(RemoteTest, MergedListingHasAHostColumnAndSaysWhichHostsAreMissing) {
  StoreSnapshot snapshot = MergedSample();
  // A fourth state, added only here: the machine was reached but has no reader.
  snapshot.remotes.push_back(
      {"box4", false, "sh: 1: lanternfly-sessions: not found", "", false, false, true});
  // Each path is shortened by its own machine's home, so /home/ci/api and /home/dev/web both get a
  // tilde. The attention rows come before the working one, and a session without a remote is
  // called local. Below the blank line come only hosts that did not answer; ci@gpu gets no line
  // there.
  EXPECT_EQ(ListingView(snapshot, samples::Options()),
            "ci@gpu  attention   1m  ~/api\\x1B[2J  Permission: Bash\n"
            "ci@gpu  attention   1m  ~/api\\x1B[2J  Permission: Bash\n"
            "local   working    10s  ~/web         Read\n"
            "\n"
            "box2: unreachable (ssh: connect to host box2 port 22: refused)\n"
            "box3: reconnecting (its watch ended)\n"
            "box4: reached, but no reader there (sh: 1: lanternfly-sessions: not found)\n");
}

TEST(RemoteTest, WatchLinesSayWhenAHostIsLostAndBack) {
  const StoreSnapshot before = MergedSample();
  StoreSnapshot after = MergedSample();
  after.remotes[0] = {"ci@gpu", false, "its watch ended", "", true, true};
  // The old error text stays in the entry, and the "connected" line must not repeat it.
  after.remotes[1].ok = true;
  // This host is not in the earlier snapshot, so there is no change to tell: neither output below
  // has a line for it, although it is not ok.
  after.remotes.push_back({"new", false, "refused"});
  // Index 2 is still box3, since the new host was appended. It goes from reconnecting to having no
  // reader: a change of state without ever having been connected.
  after.remotes[2].noReader = true;
  after.remotes[2].reconnecting = false;
  after.remotes[2].error = "sh: 1: lanternfly-sessions: not found\x1b";
  EXPECT_EQ(HostChangeLines(before, after),
            "ci@gpu: reconnecting (its watch ended)\n"
            "box2: connected\n"
            "box3: reached, but no reader there (sh: 1: lanternfly-sessions: not found\\x1B)\n");
  EXPECT_EQ(HostChangeJson(before, after),
            R"({"remote":"ci@gpu","hostState":"reconnecting","error":"its watch ended"})"
            "\n"
            R"({"remote":"box2","hostState":"connected"})"
            "\n"
            R"({"remote":"box3","hostState":"noReader",)"
            R"("error":"sh: 1: lanternfly-sessions: not found\u001b"})"
            "\n");
  // With both flags off and the host still not ok, the state falls back to "unreachable".
  after.remotes[2].noReader = false;
  // Only the last line is compared, from its host name on, because the lines before it are as
  // above.
  EXPECT_EQ(
      HostChangeJson(before, after).substr(HostChangeJson(before, after).rfind("box3")),
      R"(box3","hostState":"unreachable","error":"sh: 1: lanternfly-sessions: not found\u001b"})"
      "\n");
  // A snapshot compared with itself gives nothing, even though two of its hosts are not ok: lines
  // report changes, not states.
  EXPECT_EQ(HostChangeLines(before, before), "");
  EXPECT_EQ(HostChangeJson(before, before), "");
}

TEST(RemoteTest, SummaryCountsEveryHostAndMarksTheMissingOnes) {
  StoreSnapshot snapshot = MergedSample();
  // The reconnecting box3 counts as unreachable too, which with box2 makes two. The counts add the
  // sessions of ci@gpu to the local one.
  EXPECT_EQ(SummaryView(snapshot, samples::Options(), std::nullopt),
            "2 attention, 1 working (2 hosts unreachable)\n");
  // The note on missing hosts follows a custom format as well, though the format has no place for
  // it.
  EXPECT_EQ(SummaryView(snapshot, samples::Options(), std::string("{attention}/{total}")),
            "2/3 (2 hosts unreachable)\n");
  // Removes box3, leaving box2 as the one missing host: the note turns singular, and with no
  // sessions left it stands alone without any counts.
  snapshot.remotes.pop_back();
  snapshot.sessions.clear();
  EXPECT_EQ(SummaryView(snapshot, samples::Options(), std::nullopt), "(1 host unreachable)\n");
}

}  // namespace
}  // namespace sessions
