// Notes on the reader's own terminal: the exact bytes of each form, the
// form a terminal's environment asks for, and the alerter and the command
// writing them.
#include "sessions/outputs/terminal_alerts.h"

#include <gtest/gtest.h>

#include <map>

#include "sessions/cli/program.h"
#include "sessions/outputs/alerter.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

using sessions_test::FakeReaderSystem;

const std::string kAcute = "\xC3\xA9";  // é, two bytes

std::string Repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(SessionsTerminalNotesTest, ExactBytesOfEachForm) {
  // The second field says whether the note is wrapped for tmux; these three forms go out bare.
  const TerminalNoteForm kPlain{TerminalNoteKind::Osc9, false};
  const TerminalNoteForm kKitty{TerminalNoteKind::Osc99, false};
  const TerminalNoteForm k777{TerminalNoteKind::Osc777, false};
  // The body has two lines. A note is a single line, so the line break is expected as " - " in
  // each form.
  const AlertText kEdit{"api needs your attention", "Permission: Edit\n~/src/api"};
  // A hex escape in C++ takes every hex digit that follows it, so the letters right after \x9C and
  // \x7F are v, u and t. A letter from a to f there would become part of the escape and change the
  // bytes under test.
  const AlertText kHostile{"x\x1b]0;pwn\ay", "z\x1b\\w\xC2\x9Cv\x9Cu\x7Ft"};
  const struct {
    const char* name;
    TerminalNoteForm form;
    AlertText text;
    std::string expected;
  } kCases[] = {
      {"plain", kPlain, kEdit, "\x1b]9;api needs your attention: Permission: Edit - ~/src/api\a"},
      {"no body", kPlain, {"api is done", ""}, "\x1b]9;api is done\a"},
      {"kitty", kKitty, kEdit,
       "\x1b]99;;api needs your attention: Permission: Edit - ~/src/api\x1b\\"},
      {"777", k777, kEdit,
       "\x1b]777;notify;api needs your attention;Permission: Edit - ~/src/api\x1b\\"},
      {"inside tmux",
       {TerminalNoteKind::Osc9, true},
       kEdit,
       "\x1bPtmux;\x1b\x1b]9;api needs your attention: Permission: Edit - ~/src/api\a\x1b\\"},
      {"777 inside tmux: both of its ESCs doubled",
       {TerminalNoteKind::Osc777, true},
       {"t", "b"},
       "\x1bPtmux;\x1b\x1b]777;notify;t;b\x1b\x1b\\\x1b\\"},
      // ESC, BEL, ST (ESC \ and the C1 one, well-formed and as a bare
      // byte) and DEL become visible text; ';' can end no field.
      {"hostile text", kPlain, kHostile,
       "\x1b]9;x\\x1B]0,pwn\\x07y: z\\x1B\\w\\u009Cv\xEF\xBF\xBDu\\x7Ft\a"},
      {"hostile text in 777's fields",
       k777,
       {"a;b", "c;d\ne"},
       "\x1b]777;notify;a,b;c,d - e\x1b\\"},
      {"long text cut at a character",
       kPlain,
       {"a" + Repeated(kAcute, 400), ""},
       "\x1b]9;a" + Repeated(kAcute, 149) + "\a"},
      {"each of 777's fields cut",
       k777,
       {Repeated("s", 500), Repeated(kAcute, 400)},
       "\x1b]777;notify;" + Repeated("s", kMostTerminalNoteBytes) + ";" +
           Repeated(kAcute, kMostTerminalNoteBytes / 2) + "\x1b\\"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TerminalNoteBytes(c.form, c.text), c.expected);
  }
}

TEST(SessionsTerminalNotesTest, TheEnvironmentChoosesTheForm) {
  using Environment = std::map<std::string, std::string>;
  // Each row lists the variables that are set; any other name looked up counts as missing. Rows
  // that set signs of two terminals fix which one wins.
  const struct {
    const char* name;
    Environment environment;
    TerminalNoteKind kind;
    bool throughTmux;
  } kCases[] = {
      {"nothing known", {{"TERM", "xterm-256color"}}, TerminalNoteKind::Osc9, false},
      {"kitty by TERM", {{"TERM", "xterm-kitty"}}, TerminalNoteKind::Osc99, false},
      {"kitty by window, inside tmux",
       {{"TERM", "tmux-256color"}, {"KITTY_WINDOW_ID", "3"}, {"TMUX", "/tmp/t,1,0"}},
       TerminalNoteKind::Osc99,
       true},
      {"VTE",
       {{"TERM", "xterm-256color"}, {"VTE_VERSION", "7200"}},
       TerminalNoteKind::Osc777,
       false},
      {"foot", {{"TERM", "foot"}}, TerminalNoteKind::Osc777, false},
      {"urxvt", {{"TERM", "rxvt-unicode-256color"}}, TerminalNoteKind::Osc777, false},
      {"kitty before VTE",
       {{"KITTY_WINDOW_ID", "1"}, {"VTE_VERSION", "7200"}},
       TerminalNoteKind::Osc99,
       false},
      {"empty values count as unset",
       {{"KITTY_WINDOW_ID", ""}, {"VTE_VERSION", ""}, {"TMUX", ""}},
       TerminalNoteKind::Osc9,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const TerminalNoteForm form =
        TerminalNoteFormOf([&](const std::string& name) -> std::optional<std::string> {
          // A missing variable has to come back as nullopt, apart from one that is set but empty,
          // because the last row tests the empty ones. Looking it up with find also leaves the
          // const map unchanged.
          const auto found = c.environment.find(name);
          if (found == c.environment.end()) return std::nullopt;
          return found->second;
        });
    EXPECT_EQ(form.kind, c.kind);
    EXPECT_EQ(form.throughTmux, c.throughTmux);
  }
}

// The one clock of the alert tests: sessions are updated at this time, and wakes are given as
// whole seconds after it.
const platform::Ticks kStart = *store::ParseTimestamp("2026-12-20T09:00:00Z");

// The folder lies under /home/user, so a rule with that home shows it as ~/src/ and the id. The
// state starts as "attention"; tests change it on the snapshot.
Session Waiting(const std::string& id, const std::string& detail) {
  Session session;
  session.file = id + ".json";
  session.sessionId = id;
  session.state = "attention";
  session.detail = detail;
  session.cwd = "/home/user/src/" + id;
  session.updated = kStart;
  session.updatedUtc = store::TimestampText(kStart);
  return session;
}

// The answer is a known "no" rather than nullopt, which would mean that the answer is still open.
// No alert is therefore held back because someone has the pane in front.
class NobodyLooks final : public SessionFocus {
 public:
  std::optional<bool> LookedAt(const Session&) noexcept override { return false; }
  void Focus(const Session&) noexcept override {}
};

// Commands that alerts hand to the watch: none are asked for here.
class NoCommands final : public CommandSink {
 public:
  void Run(WatchCommand) noexcept override {}
};

// Hands the alerter one wake of the watch.
void TakeAt(Alerter& alerter, const StoreSnapshot& snapshot, platform::Ticks now) {
  // There is no earlier snapshot and no change in any wake, so the alerter has to find what is new
  // by comparing the snapshot with what it remembers from the wakes before. The same Alerter must
  // therefore be used throughout a test.
  const std::vector<Change> none;
  EXPECT_TRUE(alerter.Take({snapshot, nullptr, none, true, now}));
}

// A terminal note can be neither replaced nor taken back: only the alerts
// shown write one, gone ones included.
TEST(SessionsTerminalNotesTest, TheAlerterWritesANoteForEachAlertShown) {
  FakeReaderSystem reader;
  TerminalNotes terminal(reader, {});
  AlertSettings settings;
  // "gone" is no state found in a session's file here: it comes from alive being false, whatever
  // the state says.
  settings.rules.states = {"attention", "gone"};
  settings.rules.home = "/home/user";
  settings.terminal = &terminal;
  NobodyLooks focus;
  NoCommands commands;
  Alerter alerter(reader, settings, nullptr, focus, commands);
  alerter.Start();
  StoreSnapshot snapshot;
  snapshot.sessions = {Waiting("a", "Permission: Bash")};
  TakeAt(alerter, snapshot, kStart);
  // The empty TerminalNotes form gives a plain Osc9 note. Detail and shortened folder are the two
  // lines of the body, joined by " - ".
  EXPECT_EQ(reader.output, "\x1b]9;a needs your attention: Permission: Bash - ~/src/a\a");
  // Cleared so that the next check sees only what the two later wakes write.
  reader.output.clear();
  // An update of the text, then the session leaves the state.
  snapshot.sessions = {Waiting("a", "Permission: Edit")};
  // The session is still in "attention" and only its detail differs, so this updates an alert
  // already shown and must not write a second note.
  TakeAt(alerter, snapshot, kStart + store::kTicksPerSecond);
  snapshot.sessions.front().state = "working";
  TakeAt(alerter, snapshot, kStart + 2 * store::kTicksPerSecond);
  EXPECT_EQ(reader.output, "");
  // The state is still "working", which no rule names; the ended host alone brings this alert. The
  // text keeps the latest detail, "Permission: Edit".
  snapshot.sessions.front().alive = false;
  TakeAt(alerter, snapshot, kStart + 3 * store::kTicksPerSecond);
  EXPECT_EQ(reader.output, "\x1b]9;a is gone: Permission: Edit - ~/src/a\a");
  EXPECT_EQ(reader.error, "");
}

TEST(SessionsTerminalNotesTest, AFailedWriteIsSaidOnce) {
  FakeReaderSystem reader;
  reader.outputFailure = "Input/output error (errno 5)";
  TerminalNotes terminal(reader, {});
  // Both notes fail, the second for another session, yet the whole error text below holds one
  // message: the failure is remembered per TerminalNotes, not per session.
  terminal.Show(Waiting("a", "x"), "");
  terminal.Show(Waiting("b", "y"), "");
  EXPECT_EQ(reader.error,
            "lanternfly-sessions: --notify-terminal: cannot write to the terminal: Input/output "
            "error (errno 5)\n");
}

// Runs the whole program over the fakes, with one session in "attention" on file. The clock stands
// five seconds after that session's update. Each run takes a fresh Command, so output and errors
// do not add up between cases.
struct Command {
  testing_support::FakeSystem system;
  FakeReaderSystem reader;
  Command() {
    system.now = kStart + 5 * store::kTicksPerSecond;
    reader.outputIsTerminal = true;
    reader.terminalSize = platform::TerminalSize{80, 10};
    reader.AddFile("/store/sessions/a.json",
                   R"({"sessionId":"a","state":"attention","detail":"Permission: Bash",)"
                   R"("cwd":"/w/a","updatedUtc":"2026-12-20T09:00:00Z"})");
  }
  // Returns the exit code of the program. The store is put before the case's own arguments, so
  // that every run reads the file added above.
  int Run(const std::vector<std::string>& arguments) {
    std::vector<std::string> words = {"--store", "/store"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return Main(system, reader, words);
  }
};

TEST(SessionsTerminalNotesTest, TheCommandWritesNotesAloneOrBetweenTheWatchsFrames) {
  const std::string kNote = "\x1b]9;a needs your attention: Permission: Bash - /w/a\a";
  {
    SCOPED_TRACE("alone");
    Command c;
    EXPECT_EQ(c.Run({"--notify-terminal"}), 0);
    EXPECT_EQ(c.reader.output, kNote);
    EXPECT_EQ(c.reader.error, "");
  }
  {
    SCOPED_TRACE("inside tmux, with a rule of --notify-on");
    Command c;
    c.system.environment["TMUX"] = "/tmp/tmux-1000/default,1,0";
    // The rule replaces the default states instead of adding to them: the only session is in
    // "attention", so "done" alone writes nothing, and that is still a success.
    EXPECT_EQ(c.Run({"--notify-terminal", "--notify-on", "done"}), 0);
    EXPECT_EQ(c.reader.output, "");
    Command attention;
    attention.system.environment["TMUX"] = "/tmp/tmux-1000/default,1,0";
    EXPECT_EQ(attention.Run({"--notify-terminal", "--notify-on", "attention,done"}), 0);
    // The same note as in the case before, now inside the tmux wrapper, because TMUX is set in the
    // environment.
    EXPECT_EQ(attention.reader.output,
              "\x1bPtmux;\x1b\x1b]9;a needs your attention: Permission: Bash - /w/a\a\x1b\\");
  }
  {
    SCOPED_TRACE("the watch: the note goes before the first frame, as a write of its own");
    Command c;
    EXPECT_EQ(c.Run({"--watch", "--notify-terminal"}), 0);
    // Searching backwards from position 0 can only match at the very start, so this checks that
    // the output begins with the note, directly followed by the frame's first bytes.
    ASSERT_EQ(c.reader.output.rfind(kNote + "\x1b[H", 0), 0u) << c.reader.output;
    EXPECT_NE(c.reader.output.find("Permission: Bash"), std::string::npos);
    // The search starts behind the first note, so any hit would be a second copy written during
    // the watch.
    EXPECT_EQ(c.reader.output.find(kNote, kNote.size()), std::string::npos);
    EXPECT_TRUE(c.reader.watchedFullScreen);
  }
}

TEST(SessionsTerminalNotesTest, TheCommandRefusesOutputThatIsNoTerminal) {
  // In each row the session on file would call for a note, so the empty output checked at the end
  // shows that the refusal comes before anything is written.
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    bool terminal;
    std::string term;
    std::string error;
  } kCases[] = {
      {"alone, into a pipe",
       {"--notify-terminal"},
       false,
       "xterm",
       "lanternfly-sessions: --notify-terminal: standard output is no terminal\n"},
      {"the watch's lines, into a pipe",
       {"--watch", "--notify-terminal"},
       false,
       "xterm",
       "lanternfly-sessions: --notify-terminal: standard output is no terminal\n"},
      {"a dumb terminal",
       {"--watch", "--notify-terminal"},
       true,
       "dumb",
       "lanternfly-sessions: --notify-terminal: the terminal (TERM=dumb) shows no notes\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    Command command;
    // Replaces the terminal that Command sets up by default. The dumb terminal keeps it and is
    // refused for its TERM alone.
    command.reader.outputIsTerminal = c.terminal;
    command.system.environment["TERM"] = c.term;
    // A refusal exits with 2, unlike a run that merely has nothing to show, which exits with 0.
    EXPECT_EQ(command.Run(c.arguments), 2);
    EXPECT_EQ(command.reader.error, c.error);
    EXPECT_EQ(command.reader.output, "");
  }
}

}  // namespace
}  // namespace sessions
