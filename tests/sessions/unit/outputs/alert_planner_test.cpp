// The alert planner over scripted snapshots and times, the alert text,
// the retry schedule, and the alerter over a fake notifier and clock.
#include "sessions/outputs/alert_planner.h"

#include <gtest/gtest.h>

#include "sessions/outputs/alerter.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

// Drives alert planning, alert wording, retry timing and the whole alerter with scripted sessions
// and hand-set times, so no test here sleeps or needs a real desktop. Make turns short specs into
// sessions; the planner tests feed them to one AlertPlanner in time order and compare its actions
// as text. The alerter tests build an AlerterRig, whose fake notifier ends each call at once, and
// push snapshots through TakeAt. Results are then read from the fakes. Planner, retry schedule and
// alerter keep state between calls, so the order and times of the steps are part of each test.
const platform::Ticks kStart = *store::ParseTimestamp("2026-12-20T09:00:00Z");
constexpr platform::Ticks kSecond = store::kTicksPerSecond;

// A session as a hook run leaves it: "file=state:detail", updated at `at`
// seconds after kStart.
Session Make(const std::string& spec, std::int64_t at) {
  // The spec must hold an '=', and the first ':' must come after it. For "a=attention:Bash" the
  // '=' is at 1 and the ':' at 11, so the state is the 11 - 1 - 1 = 9 characters "attention" and
  // the detail is "Bash". Without a colon the state runs to the end of the spec and the detail is
  // set but empty.
  Session session;
  const auto equals = spec.find('=');
  const auto colon = spec.find(':');
  session.file = spec.substr(0, equals) + ".json";
  session.sessionId = spec.substr(0, equals);
  session.state = spec.substr(equals + 1, colon == std::string::npos ? colon : colon - equals - 1);
  session.detail = colon == std::string::npos ? "" : spec.substr(colon + 1);
  session.cwd = "/home/user/src/" + spec.substr(0, equals);
  session.updated = kStart + at * kSecond;
  session.updatedUtc = store::TimestampText(*session.updated);
  // "gone" is a session whose host process has ended.
  if (session.state == "gone") {
    // The state text stays "attention" as the last hook left it; the cleared alive flag is what
    // makes the session gone. A planner that read the text alone would take it for a waiting
    // session.
    session.state = "attention";
    session.alive = false;
  }
  return session;
}

// One Update of the planner. The sessions are the full snapshot at that time, so a name left out
// of a later step means that the session went away. An empty expected text means that the planner
// must return no action.
struct Step {
  std::int64_t at;  // seconds after kStart
  std::vector<std::string> sessions;
  std::string expected;  // "Show a, Update b, Close c"
  // Whether the user looks at every session; nullopt: the answer is not
  // there yet.
  std::optional<bool> lookedAt = false;
  // Set apart from `at` to script files that are older than the first look at them: {100, ..., 50}
  // is a file written at 50 s and read at 100 s. Zero is a real time here, which is why the
  // default is -1.
  std::int64_t updatedAt = -1;  // when the files say they were written; -1: at `at`
};

struct PlannerCase {
  const char* name;
  std::int64_t after;
  std::vector<std::string> states;
  std::vector<Step> steps;
};

// Turns actions into text in the order the planner gave them, so the comparison checks the order
// too. The last five characters of the key are cut as ".json"; a remote session's key keeps its
// host line, as in "box\na".
std::string Describe(const std::vector<AlertAction>& actions) {
  std::string out;
  for (const AlertAction& action : actions) {
    if (!out.empty()) out += ", ";
    out += action.step == AlertStep::Show     ? "Show "
           : action.step == AlertStep::Update ? "Update "
                                              : "Close ";
    out += action.key.substr(0, action.key.size() - 5);
  }
  return out;
}

// The delay runs from entry into the state: with 20 s and an attention first seen at 5 s, 24 s
// gives nothing and 25 s gives the alert. A changed detail does not restart it, so entry at 0 s
// with a 10 s delay still alerts at 10 s after a new detail at 6 s. For a session already waiting
// at the first step the file's time counts: written at 90 s with a 20 s delay, it is due at 110 s.
const PlannerCase kPlannerCases[] = {
    {"an attention answered within the delay gives nothing",
     20,
     {"attention"},
     {{0, {"a=working"}, ""},
      {5, {"a=attention:Bash"}, ""},
      {10, {"a=working"}, ""},
      {60, {"a=working"}, ""}}},
    {"one alert for an attention held past the delay, at its end",
     20,
     {"attention"},
     {{0, {"a=working"}, ""},
      {5, {"a=attention:Bash"}, ""},
      {24, {"a=attention:Bash"}, ""},
      {25, {"a=attention:Bash"}, "Show a"},
      {90, {"a=attention:Bash"}, ""}}},
    {"a new detail updates the alert; leaving closes it",
     0,
     {"attention"},
     {{0, {"a=working"}, ""},
      {1, {"a=attention:Bash"}, "Show a"},
      {2, {"a=attention:Bash"}, ""},
      {3, {"a=attention:Edit"}, "Update a"},
      {4, {"a=working"}, "Close a"},
      {5, {"a=attention:Read"}, "Show a"}}},
    {"a new detail within the delay neither restarts it nor alerts",
     10,
     {"attention"},
     {{0, {"a=attention:Bash"}, ""},
      {6, {"a=attention:Edit"}, ""},
      {10, {"a=attention:Edit"}, "Show a"}}},
    {"a session that goes away is closed; others are left alone",
     0,
     {"attention"},
     {{0, {"a=working", "b=working"}, ""},
      {1, {"a=attention", "b=attention"}, "Show a, Show b"},
      {2, {"b=attention"}, "Close a"}}},
    {"from one alert state to another: close, then a new alert",
     0,
     {"attention", "done"},
     {{0, {"a=working"}, ""}, {1, {"a=attention"}, "Show a"}, {2, {"a=done"}, "Close a, Show a"}}},
    {"states not asked for give nothing",
     0,
     {"attention"},
     {{0, {"a=working"}, ""}, {1, {"a=done"}, ""}, {2, {"a=gone"}, ""}}},
    {"the pane in front holds the alert back until the user looks away",
     0,
     {"attention"},
     {{0, {"a=working"}, ""},
      {1, {"a=attention"}, "", true},
      {5, {"a=attention"}, "", true},
      {6, {"a=attention"}, "Show a"},
      {7, {"a=attention"}, "", true}}},
    {"answered while looked at: nothing, also after looking away",
     0,
     {"attention"},
     {{1, {"a=attention"}, "", true}, {2, {"a=working"}, ""}, {3, {"a=working"}, ""}}},
    {"waiting at the start: counted from the file's time",
     20,
     {"attention"},
     {{100, {"a=attention"}, "Show a", false, 50}}},
    {"waiting at the start, but not long enough yet",
     20,
     {"attention"},
     {{100, {"a=attention"}, "", false, 90},
      {109, {"a=attention"}, "", false, 90},
      {110, {"a=attention"}, "Show a", false, 90}}},
    {"a question still out decides nothing until its answer",
     0,
     {"attention"},
     {{0, {"a=working"}, ""},
      {1, {"a=attention"}, "", std::nullopt},
      {2, {"a=attention"}, "", std::nullopt},
      {3, {"a=attention"}, "Show a"}}},
    {"gone before the start: no alert, but a later end is one",
     0,
     {"gone"},
     {{10, {"a=gone", "b=attention"}, "", false, 0},
      {20, {"a=gone", "b=gone"}, "Show b", false, 0},
      {30, {"a=attention", "b=gone"}, "", false, 0},
      {40, {"a=gone", "b=gone"}, "Show a", false, 0}}},
    {"a stale session gets no alert at the start",
     0,
     {"attention"},
     {{7 * 3600, {"a=attention"}, "", false, 0}}},
};

TEST(SessionsAlertPlannerTest, Episodes) {
  for (const PlannerCase& c : kPlannerCases) {
    SCOPED_TRACE(c.name);
    AlertRules rules;
    rules.afterSeconds = c.after;
    rules.states = c.states;
    // A fresh planner for each case, kept through all of its steps, because the first Update
    // treats sessions differently from later ones: a session that is already gone or long stale
    // then gives no alert.
    AlertPlanner planner(rules);
    for (const Step& step : c.steps) {
      SCOPED_TRACE("at " + std::to_string(step.at) + " s");
      std::vector<Session> sessions;
      for (const std::string& spec : step.sessions) {
        // A file keeps the time of its last writing: the state's entry,
        // or the step's own time when the scripted steps change it.
        sessions.push_back(Make(spec, step.updatedAt >= 0 ? step.updatedAt : step.at));
      }
      // Counts how often the planner asks whether the user looks at a session. It need not ask at
      // each step, for example when no alert is due, and the checks below hold for steps where it
      // did ask.
      int asked = 0;
      const auto actions =
          planner.Update(sessions, kStart + step.at * kSecond, [&](const Session&) {
            ++asked;
            return step.lookedAt;
          });
      EXPECT_EQ(Describe(actions), step.expected);
      // A hold-back is expected just when the question was asked and answered yes. In the pane
      // case the last step, at 7 s, also says yes, but the alert is already shown, so the
      // expectation follows the count and not the scripted answer alone. An empty answer compares
      // unequal to true.
      EXPECT_EQ(planner.WaitsForLookAway(), step.lookedAt == true && asked > 0);
      // An episode whose question is out waits for the answer, not a time.
      if (!step.lookedAt && asked > 0) {
        // The condition tests for an empty optional, not for the answer false, so steps answered
        // "not looking" do not come here. A due time in this state would wake the caller for
        // something that time cannot decide.
        EXPECT_EQ(planner.NextDue(), std::nullopt);
      }
    }
  }
}

// Two delays run at once: a enters at 5 s and is due at 25 s, b enters at 8 s and is due at 28 s.
// NextDue must give the smaller one, and move on to 28 s once a is shown. Before any session waits
// it is empty, so the caller has no timer to set.
TEST(SessionsAlertPlannerTest, NextDueIsTheEarliestEndOfADelay) {
  AlertRules rules;
  rules.afterSeconds = 20;
  AlertPlanner planner(rules);
  const auto none = [](const Session&) { return false; };
  EXPECT_EQ(planner.NextDue(), std::nullopt);
  planner.Update({Make("a=working", 0)}, kStart, none);
  EXPECT_EQ(planner.NextDue(), std::nullopt);
  planner.Update({Make("a=attention", 5), Make("b=working", 0)}, kStart + 5 * kSecond, none);
  planner.Update({Make("a=attention", 5), Make("b=attention", 8)}, kStart + 8 * kSecond, none);
  EXPECT_EQ(planner.NextDue(), kStart + 25 * kSecond);
  EXPECT_EQ(Describe(planner.Update({Make("a=attention", 5), Make("b=attention", 8)},
                                    kStart + 25 * kSecond, none)),
            "Show a");
  EXPECT_EQ(planner.NextDue(), kStart + 28 * kSecond);
}

// The rules are the defaults, under which an attention alerts in the very Update that first sees
// it. The action carries the new session and the one from the Update before, so the first call
// with "working" is needed to give `previous` a value.
TEST(SessionsAlertPlannerTest, ShowCarriesTheSessionAndItsStateBefore) {
  AlertPlanner planner(AlertRules{});
  const auto none = [](const Session&) { return false; };
  planner.Update({Make("a=working:Read", 0)}, kStart, none);
  const auto actions = planner.Update({Make("a=attention:Bash", 1)}, kStart + kSecond, none);
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].session.detail, "Bash");
  ASSERT_TRUE(actions[0].previous.has_value());
  EXPECT_EQ(actions[0].previous->state, "working");
}

TEST(SessionsAlertTextTest, NamesTheSessionAndEscapesMarkupAndControls) {
  struct Case {
    const char* name;
    // An unset cwd and an empty detail each drop their line from the body, with no stray line
    // break. Home is shortened to "~" in the body, while the summary takes just the last folder
    // name, also past a trailing slash ("/srv/x/" gives "x") and with backslashes as separators.
    std::optional<std::string> cwd, detail, state;
    // The two texts are escaped differently: control characters are spelled out in both, but
    // markup is replaced in the body alone, so "<b>a&b" stays as typed in the summary. Escaping
    // the summary as well would show entities to the user.
    std::string summary, body;
  };
  const Case cases[] = {
      {"folder's last part and the state", "/home/user/src/app", "Permission: Bash", "attention",
       "app needs your attention", "Permission: Bash\n~/src/app"},
      {"done, without a detail", "/srv/x/", "", "done", "x is done", "/srv/x/"},
      {"without a folder: the session id", std::nullopt, "Edit", "gone", "s1 is gone", "Edit"},
      {"markup is escaped in the body", "/w/<b>a&b", "<i>hi</i> & \"x\"", "attention",
       "<b>a&b needs your attention", "&lt;i&gt;hi&lt;/i&gt; &amp; \"x\"\n/w/&lt;b&gt;a&amp;b"},
      {"controls and escapes are neutralised", "/w/a\x1b]0;x\x07", "line\x1b[2Jend\r", "attention",
       "a\\x1B]0;x\\x07 needs your attention", "line\\x1B[2Jend\\r\n/w/a\\x1B]0;x\\x07"},
      {"a Windows folder", "C:\\Users\\me\\proj", "", "attention", "proj needs your attention",
       "C:\\Users\\me\\proj"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Session session;
    session.file = "s1.json";
    session.sessionId = "s1";
    session.cwd = c.cwd;
    session.detail = c.detail;
    session.state = c.state;
    const AlertText text = AlertTextOf(session, "/home/user");
    EXPECT_EQ(text.summary, c.summary);
    EXPECT_EQ(text.body, c.body);
  }
}

// A title wins over the folder name, and a cleared alive flag wins over the state text, which is
// still "attention" at the second check.
TEST(SessionsAlertTextTest, TitleFirstAndTheGoneState) {
  Session session = Make("a=attention:Bash", 0);
  session.title = "fix the <parser>";
  EXPECT_EQ(AlertTextOf(session, "/home/user").summary, "fix the <parser> needs your attention");
  session.alive = false;
  EXPECT_EQ(AlertTextOf(session, "/home/user").summary, "fix the <parser> is gone");
}

// Episodes are kept by key, and the key holds the host, so a.json here and a.json on "box" alert
// side by side. Were the host left out, the two sessions would share one episode and one of the
// alerts would be lost.
TEST(SessionsAlertPlannerTest, GoneSessionsAndOtherHostsHaveEpisodesOfTheirOwn) {
  AlertRules rules;
  rules.states = {"attention", "gone"};
  AlertPlanner planner(rules);
  const auto none = [](const Session&) { return false; };
  Session local = Make("a=attention", 0);
  Session remote = local;
  remote.remote = "box";
  EXPECT_EQ(Describe(planner.Update({local, remote}, kStart, none)), "Show a, Show box\na");
  // The host process ends: the attention episode closes, a gone one opens,
  // however old the file is.
  Session gone = local;
  gone.alive = false;
  const platform::Ticks later = kStart + 7 * 3600 * kSecond;
  // The remote file is given a fresh time so that its age plays no part at the later look. Its
  // open episode then goes on, and both actions belong to the local session.
  remote.updated = later;
  const auto actions = planner.Update({gone, remote}, later, none);
  // The close comes before the new alert. Both carry the key "a.json", so in the other order a
  // caller working through them would close the alert it had just shown.
  EXPECT_EQ(Describe(actions), "Close a, Show a");
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[1].key, "a.json");
  EXPECT_EQ(AlertKey(remote), "box\na.json");
}

TEST(SessionsAlertStatesTest, Parsing) {
  using States = std::vector<std::string>;
  EXPECT_EQ(ParseAlertStates("attention"), States{"attention"});
  // Spaces around a name are dropped and a repeated name counts once. The extra parentheses keep
  // the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(ParseAlertStates("done, gone,done"), (States{"done", "gone"}));
  EXPECT_EQ(ParseAlertStates("attention,done,gone"), (States{"attention", "done", "gone"}));
  // One bad item rejects the whole list. An empty item counts as bad, which covers the empty text
  // and a comma at either end; names are case-sensitive, and "done;gone" is read as one unknown
  // name since just the comma separates.
  for (const char* bad : {"", "working", "attention,", ",done", "Attention", "done;gone"}) {
    EXPECT_EQ(ParseAlertStates(bad), std::nullopt) << bad;
  }
}

// The limit counts bytes before escaping, over the detail, line break and folder together. With a
// limit of L, the first detail has L - 1 'x' and then a two-byte "é" that straddles the limit, so
// the whole letter goes and L - 1 bytes remain.
TEST(SessionsAlertTextTest, LongTextsAreCutAtACharacterBeforeEscaping) {
  Session session = Make("a=attention", 0);
  // Escaped after the cut, so no entity is ever cut in two: a cut
  // text ends in whole "&amp;"s.
  session.detail = std::string(kMostAlertTextBytes - 1, 'x') + "é" + std::string(100, '&');
  session.title = std::string(300000, 't');
  const AlertText text = AlertTextOf(session, "/home/user");
  // The title alone fills the limit, so the words about the state are cut off too.
  EXPECT_EQ(text.summary, std::string(kMostAlertTextBytes, 't'));
  EXPECT_EQ(text.body, std::string(kMostAlertTextBytes - 1, 'x'));
  // L - 3 'x', "&<" and the line break make exactly L bytes, so the folder is cut away and the
  // break stays. Escaping then lengthens the text to L + 7 bytes: the limit does not bound the
  // escaped body.
  session.detail = std::string(kMostAlertTextBytes - 3, 'x') + "&<";
  EXPECT_EQ(AlertTextOf(session, "/home/user").body,
            std::string(kMostAlertTextBytes - 3, 'x') + "&amp;&lt;\n");
}

// A new schedule is due at once and has no next time. Each failure at a due time doubles the wait
// from 1 s, and the step after 32 s is held at 60 s instead of 64 s. A success clears it, so the
// next failure waits 1 s again.
TEST(SessionsRetryScheduleTest, OneScheduleThatGrowsToAMinuteAndStartsOverAfterASuccess) {
  RetrySchedule retry;
  EXPECT_TRUE(retry.Due(kStart));
  EXPECT_EQ(retry.Next(), std::nullopt);
  platform::Ticks now = kStart;
  std::vector<std::int64_t> delays;
  for (int i = 0; i < 9; ++i) {
    retry.Failed(now);
    const platform::Ticks next = *retry.Next();
    delays.push_back((next - now) / kSecond);
    EXPECT_FALSE(retry.Due(next - 1));
    // Another request that fails before the retry changes nothing.
    retry.Failed(next - 1);
    EXPECT_EQ(retry.Next(), next);
    now = next;
    EXPECT_TRUE(retry.Due(now));
  }
  EXPECT_EQ(delays, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
  retry.Succeeded();
  EXPECT_TRUE(retry.Due(now));
  EXPECT_EQ(retry.Next(), std::nullopt);
  retry.Failed(now);
  EXPECT_EQ(retry.Next(), now + kSecond);
}

// A notification service that ends every call in the way given, counts
// them, and reports the events given once.
class FailingNotifier final : public platform::Notifier {
 public:
  // The outcome decides whether this notifier fails at all: tests also pass Answered with a note
  // id, and then each Show succeeds with that same id.
  explicit FailingNotifier(platform::CallOutcome outcome) : outcome_(std::move(outcome)) {}
  std::unique_ptr<platform::NoteCall> Probe(TimePoint now) noexcept override {
    ++probes;
    return std::make_unique<platform::FinishedCall>(outcome_, now);
  }
  std::unique_ptr<platform::NoteCall> Show(std::uint32_t, const platform::DesktopNote& note,
                                           TimePoint now) noexcept override {
    ++shows;
    notes.push_back(note);
    return std::make_unique<platform::FinishedCall>(outcome_, now);
  }
  void Close(std::uint32_t, TimePoint) noexcept override {}
  std::vector<platform::NoteEvent> TakeEvents(TimePoint) noexcept override {
    // Leaves the list empty, so an event set by a test reaches the alerter in one Take and is not
    // repeated by the next.
    return std::exchange(events, {});
  }
  // With no sign of a returning service here and no deadline below, a waiting note can be tried
  // again just through the alerter's own retry schedule.
  bool CameBack() noexcept override { return false; }
  std::vector<int> WakeDescriptors() const noexcept override { return {}; }
  std::optional<TimePoint> NextDeadline() const noexcept override { return std::nullopt; }

  int probes = 0;
  int shows = 0;
  std::vector<platform::DesktopNote> notes;  // as shown, in order
  std::vector<platform::NoteEvent> events;

 private:
  platform::CallOutcome outcome_;
};

// The commands the alerter asks the watch to run.
class RecordedCommands final : public CommandSink {
 public:
  void Run(WatchCommand command) noexcept override { commands.push_back(std::move(command)); }
  std::vector<WatchCommand> commands;
};

// An alerter over a notifier that ends every call as given, beside a store
// whose sessions have no context files (so no pane is ever in front).
struct AlerterRig {
  // The settings are filled after the alerter member is built, and some tests set settings.answer
  // later still and expect it to work. The alerter must therefore see changes to this object, not
  // a copy taken at construction.
  explicit AlerterRig(platform::CallOutcome outcome, std::optional<std::string> command = {})
      : desktop(std::move(outcome)) {
    settings.command = std::move(command);
    alerter.Start();
  }
  // The order matters twice. Members are built in this order, so what focus and alerter are given
  // must stand before them; and the tests unpack the rig by position, so a new or moved member
  // means changing those bindings too.
  testing_support::FakeSystem system;
  sessions_test::FakeReaderSystem reader;
  AlertSettings settings;
  FailingNotifier desktop;
  PaneFocus focus{system, reader};
  RecordedCommands commands;
  Alerter alerter{reader, settings, &desktop, focus, commands};
};

// Hands the alerter one wake of the watch.
void TakeAt(Alerter& alerter, const StoreSnapshot& snapshot, platform::Ticks now) {
  // No changes are reported, so whatever the alerter does in these tests comes from the snapshot,
  // the time and the notifier's events.
  const std::vector<Change> none;
  EXPECT_TRUE(alerter.Take({snapshot, nullptr, none, true, now}));
}

TEST(SessionsAlerterTest, AFailingServiceIsAskedOnOneGrowingScheduleForAllWaitingNotes) {
  AlerterRig rig({platform::CallEnd::NoService, std::nullopt, "on the session bus: refused"});
  auto& [system, reader, settings, desktop, focus, commands, alerter] = rig;
  StoreSnapshot snapshot;
  snapshot.sessions = {Make("a=attention", 0), Make("b=attention", 0), Make("c=attention", 0)};
  // The watch takes a snapshot whenever the alerter's wait ends, and
  // besides every half second for changes elsewhere.
  std::vector<std::int64_t> asked;
  for (std::int64_t half = 0; half <= 2 * 130; ++half) {
    // Counted before the Take, so a try is recorded at the wake that made it. The probe has
    // already been made by the rig's Start, which is why the list below begins at 1 s and not at
    // 0.
    const int before = desktop.probes + desktop.shows;
    // Multiplied before it is divided, so odd values land on the half second. The wakes between
    // retries show that a snapshot alone does not cause another try.
    TakeAt(alerter, snapshot, kStart + half * kSecond / 2);
    if (desktop.probes + desktop.shows > before) asked.push_back(half / 2);
    const auto wait = alerter.WaitAtMost(kStart + half * kSecond / 2);
    // While notes wait for the service the wait must be bounded, or nothing would wake the loop
    // for the next try.
    ASSERT_TRUE(wait.has_value());
  }
  // The probe at the start, then one note at each retry.
  EXPECT_EQ(desktop.probes, 1);
  // The gaps are the schedule's 2, 4, 8, 16, 32 and 60 s after the first retry at 1 s. Seven tries
  // for three waiting notes show that they share one schedule and that one note is sent per retry.
  EXPECT_EQ(asked, (std::vector<std::int64_t>{1, 3, 7, 15, 31, 63, 123}));
  // The exact text also proves that the failure is said once: the seven failed retries add nothing
  // to it.
  EXPECT_EQ(reader.error,
            "lanternfly-sessions: --notify: no desktop notification service answers (on the "
            "session bus: refused); alerts are shown once one does\n");
  // The wait ends at the next retry.
  EXPECT_EQ(alerter.WaitAtMost(kStart + 130 * kSecond), std::chrono::milliseconds(53000));
}

// The outcome's kind picks the wording: NotStarted speaks of a note that cannot be sent and passes
// on the program's own error, where NoService would send the user looking for a missing service.
TEST(SessionsAlerterTest, AProgramThatCannotStartIsSaidAsSuchNotAsAMissingService) {
  AlerterRig rig({platform::CallEnd::NotStarted, std::nullopt,
                  "cannot start 'gdbus': Argument list too long"});
  StoreSnapshot snapshot;
  snapshot.sessions = {Make("a=attention", 0)};
  TakeAt(rig.alerter, snapshot, kStart);
  EXPECT_EQ(rig.reader.error,
            "lanternfly-sessions: --notify: cannot send desktop notes: cannot start 'gdbus': "
            "Argument list too long; they are tried again\n");
}

TEST(SessionsAlerterTest, AnAlertRunsItsCommandThroughTheWatchAndAClickSaysWhyItCannotFocus) {
  // A session without a context file has no pane to go to.
  AlerterRig rig({platform::CallEnd::Answered, 7, ""}, "alert");
  auto& [system, reader, settings, desktop, focus, commands, alerter] = rig;
  StoreSnapshot snapshot;
  snapshot.sessions = {Make("a=attention:Permission", 0)};
  TakeAt(alerter, snapshot, kStart);
  ASSERT_EQ(commands.commands.size(), 1u);
  EXPECT_EQ(commands.commands[0].command, "alert");
  EXPECT_EQ(commands.commands[0].option, "--notify-command");
  EXPECT_EQ(desktop.shows, 1);
  // The id must be the 7 that the notifier answered for the shown note, since that is how the
  // click is matched to session a.
  desktop.events = {{platform::NoteEventKind::Clicked, 7}};
  TakeAt(alerter, snapshot, kStart + kSecond);
  EXPECT_EQ(
      reader.error,
      "lanternfly-sessions: cannot focus: session a has no terminal pane (no context file)\n");
  // Neither the click nor the second look at the same waiting session runs the command again; it
  // belongs to the start of the alert.
  EXPECT_EQ(commands.commands.size(), 1u);
}

// An answer whose result is known at once, as the answers asked for record.
class AnswerCalls {
 public:
  struct Given {
    std::string target;
    Answer answer;
    bool operator==(const Given&) const = default;
  };
  AnswerStarter Starter() {
    // The starter holds a pointer to this object, so the object must be alive whenever an answer
    // is started. The result is copied into each call, so changing `result` affects just the
    // answers started afterwards.
    return [this](const std::string& target, Answer answer) -> std::unique_ptr<AnswerCall> {
      given.push_back({target, answer});
      return std::make_unique<Known>(result);
    };
  }
  std::vector<Given> given;
  AnswerResult result{true, "sent"};

 private:
  class Known final : public AnswerCall {
   public:
    explicit Known(AnswerResult result) : result_(std::move(result)) {}
    // Gives the result at each call, from the first on, so an answer can be started and settled
    // within one Take.
    std::optional<AnswerResult> Poll() noexcept override { return result_; }
    TimePoint Deadline() const noexcept override { return {}; }

   private:
    AnswerResult result_;
  };
};

// A session of `spec` (see Make) waiting on request `id`, when given.
Session Asking(const std::string& spec, const std::optional<std::string>& id) {
  Session session = Make(spec, 0);
  // The request's time equals the session's own, kStart. Without an id the session still waits in
  // its state but has no request to answer.
  if (id) session.request = SessionRequest{*id, "Bash", "make clean", kStart};
  return session;
}

// The keys of a note's further actions, joined with "|".
std::string ActionKeys(const platform::DesktopNote& note) {
  std::string keys;
  for (const auto& action : note.actions) keys += (keys.empty() ? "" : "|") + action.key;
  return keys;
}

// All notes get id 7, so an event with 7 reaches the current note and one with 8 reaches none. The
// final true means that the service shows actions; with false the notes must offer no answers.
const platform::CallOutcome kShowsActions{platform::CallEnd::Answered, 7, "", true};
const std::string kRequestA(32, 'a');
const std::string kRequestB(32, 'b');

// The target is the session id and the request id joined by a colon, so pressing Deny on the
// second note gives "a:" and kRequestB. Since both notes carry id 7, the alerter must tie the id
// to the request shown last, or the press would answer the first one.
TEST(SessionsAlerterTest, EachNoteAnswersOnceTheRequestItShowsAndAClosedNoteAnswersNothing) {
  AlerterRig rig(kShowsActions);
  AnswerCalls answers;
  rig.settings.answer = answers.Starter();
  auto& [system, reader, settings, desktop, focus, commands, alerter] = rig;
  StoreSnapshot snapshot;
  snapshot.sessions = {Asking("a=attention:Permission", kRequestA)};
  TakeAt(alerter, snapshot, kStart);
  ASSERT_EQ(desktop.notes.size(), 1u);
  EXPECT_EQ(ActionKeys(desktop.notes[0]), "allow-once|deny");
  EXPECT_EQ(desktop.notes[0].actions[0].label, "Allow once");
  EXPECT_EQ(desktop.notes[0].actions[1].label, "Deny");
  // Another request in the same episode: the note is shown again for it,
  // and answers only that one.
  snapshot.sessions = {Asking("a=attention:Permission", kRequestB)};
  TakeAt(alerter, snapshot, kStart + kSecond);
  ASSERT_EQ(desktop.notes.size(), 2u);
  EXPECT_EQ(ActionKeys(desktop.notes[1]), "allow-once|deny");
  // An unknown key, then the answer, then the same answer pressed again.
  desktop.events = {{platform::NoteEventKind::Action, 7, "always-allow"},
                    {platform::NoteEventKind::Action, 8, "deny"},
                    {platform::NoteEventKind::Action, 7, "deny"},
                    {platform::NoteEventKind::Action, 7, "allow-once"}};
  TakeAt(alerter, snapshot, kStart + 2 * kSecond);
  // Of the four events just the third counts: the first has an unknown key, the second an unknown
  // note, and the fourth comes after the note has been answered. Without that last rule a second
  // press could send the opposite answer.
  EXPECT_EQ(answers.given, (std::vector<AnswerCalls::Given>{{"a:" + kRequestB, Answer::Deny}}));
  // The answer was taken: the note stays as it is.
  EXPECT_EQ(desktop.notes.size(), 2u);

  // A closed note answers nothing, even while its request is pending.
  answers.given.clear();
  snapshot.sessions = {Asking("a=attention:Permission", kRequestA)};
  TakeAt(alerter, snapshot, kStart + 3 * kSecond);
  ASSERT_EQ(desktop.notes.size(), 3u);
  // The order is the point: the close is handled first, so the press behind it finds no note to
  // answer for. The request is still pending, yet no new note is shown for it.
  desktop.events = {{platform::NoteEventKind::Closed, 7, ""},
                    {platform::NoteEventKind::Action, 7, "allow-once"}};
  TakeAt(alerter, snapshot, kStart + 4 * kSecond);
  EXPECT_TRUE(answers.given.empty());
  EXPECT_EQ(desktop.notes.size(), 3u);
  EXPECT_EQ(reader.error, "");
}

TEST(SessionsAlerterTest, ARefusedAnswerReplacesTheNotesBodyWithWhyAndOffersNoMoreAnswers) {
  AlerterRig rig(kShowsActions);
  AnswerCalls answers;
  // The starter reads `result` when an answer is started, so setting it before the press is enough
  // to have that answer refused.
  answers.result = {false, "request " + kRequestA + " is not pending for session a"};
  rig.settings.answer = answers.Starter();
  auto& [system, reader, settings, desktop, focus, commands, alerter] = rig;
  StoreSnapshot snapshot;
  snapshot.sessions = {Asking("a=attention:Permission", kRequestA)};
  TakeAt(alerter, snapshot, kStart);
  // The service closes a note whose action was invoked.
  desktop.events = {{platform::NoteEventKind::Action, 7, "allow-once"},
                    {platform::NoteEventKind::Closed, 7, ""}};
  // One Take handles the press, the refusal and the close. The close that follows the press must
  // not swallow the replacement note, or the user would believe that the request was answered.
  TakeAt(alerter, snapshot, kStart + kSecond);
  ASSERT_EQ(desktop.notes.size(), 2u);
  EXPECT_EQ(desktop.notes[1].summary, desktop.notes[0].summary);
  EXPECT_EQ(desktop.notes[1].body, "Not answered: " + answers.result.message);
  EXPECT_EQ(ActionKeys(desktop.notes[1]), "");
  // The request going away leaves the line; a new one brings the answers back.
  snapshot.sessions = {Asking("a=attention:Permission", std::nullopt)};
  TakeAt(alerter, snapshot, kStart + 2 * kSecond);
  // The note is not sent again when its request disappears, since that would wipe the reason
  // before the user has read it.
  EXPECT_EQ(desktop.notes.size(), 2u);
  snapshot.sessions = {Asking("a=attention:Permission", kRequestB)};
  TakeAt(alerter, snapshot, kStart + 3 * kSecond);
  ASSERT_EQ(desktop.notes.size(), 3u);
  EXPECT_EQ(desktop.notes[2].body, desktop.notes[0].body);
  EXPECT_EQ(ActionKeys(desktop.notes[2]), "allow-once|deny");
}

// The first case meets all the conditions and each other case takes away one of them, so a wrong
// result points at the condition that broke. The note itself is still shown in each case; just its
// actions differ.
TEST(SessionsAlerterTest, AnswersAreOfferedOnlyForALocalWaitingSessionWhereTheServiceShowsThem) {
  Session remote = Asking("r=attention:Permission", kRequestA);
  remote.remote = "build-box";
  struct Case {
    const char* name;
    bool serviceShows;
    bool answers;
    Session session;
    std::string keys;
  };
  const Case cases[] = {
      {"local with a request", true, true, Asking("a=attention:Permission", kRequestA),
       "allow-once|deny"},
      {"no request", true, true, Asking("a=attention:Permission", std::nullopt), ""},
      {"service without actions", false, true, Asking("a=attention:Permission", kRequestA), ""},
      {"no way to answer", true, false, Asking("a=attention:Permission", kRequestA), ""},
      {"another host's session", true, true, remote, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig per case keeps notes and episodes apart: an alert already open for "a" would keep
    // the next case from showing its own.
    AlerterRig rig({platform::CallEnd::Answered, 7, "", c.serviceShows});
    AnswerCalls answers;
    if (c.answers) rig.settings.answer = answers.Starter();
    StoreSnapshot snapshot;
    snapshot.sessions = {c.session};
    TakeAt(rig.alerter, snapshot, kStart);
    ASSERT_FALSE(rig.desktop.notes.empty());
    EXPECT_EQ(ActionKeys(rig.desktop.notes.back()), c.keys);
  }
}

}  // namespace
}  // namespace sessions
