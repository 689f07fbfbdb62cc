// Alerts carried out beside a watch: desktop notes through the platform's
// notifier, notes on the terminal and the --notify-command, by the
// planner's steps.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/notifier.h"
#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/outputs/alert_planner.h"
#include "sessions/outputs/answer_call.h"
#include "sessions/outputs/background_task.h"
#include "sessions/outputs/output.h"
#include "sessions/outputs/terminal_alerts.h"
#include "sessions/terminals/focus.h"
#include "sessions/terminals/tmux_terminal.h"

namespace sessions {

// What alerts need of the terminal a session runs in: whether the user
// is looking at it now, and how to take them there.
class SessionFocus {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~SessionFocus() = default;
  // Whether the session's pane is in front of the user: true or false
  // once known, nullopt while the question is out (its answer wakes the
  // watch, and the caller asks again then). A question that gets no answer
  // by its deadline counts as not in front. Never throws or waits.
  virtual std::optional<bool> LookedAt(const Session& session) noexcept = 0;
  // Brings the session's pane to the front, where that can be done.
  // Never throws.
  virtual void Focus(const Session& session) noexcept = 0;
  // Takes the answers that have arrived and ends the questions whose
  // deadline has passed. Never throws or waits.
  virtual void Poll() noexcept {}
  // What wakes the watch for the questions out: their descriptors, and
  // the earliest of their deadlines.
  virtual std::vector<int> WakeDescriptors() noexcept { return {}; }
  virtual std::optional<TimePoint> NextDeadline() noexcept { return std::nullopt; }
};

// At most this many "is the pane in front?" questions are out at once;
// further sessions are asked as answers come.
inline constexpr std::size_t kMostPaneQuestions = 8;
// How long a terminal has to answer whether a pane is in front, and how
// long a terminal that did not answer in time is not asked again.
inline constexpr std::chrono::milliseconds kPaneQuestionWait{3000};
inline constexpr std::chrono::seconds kUnansweredTerminalRest{60};

// The pane of a session on this machine, through the context it was
// loaded with and the terminals that --focus knows.
class PaneFocus final : public SessionFocus {
 public:
  PaneFocus(platform::System& system, platform::ReaderSystem& reader)
      : system_(system), reader_(reader) {}
  std::optional<bool> LookedAt(const Session& session) noexcept override;
  // Brings the pane forward beside the watch (one focus at a time; a click
  // meanwhile is refused) and says on standard error why when it cannot
  // (FocusSession), once known.
  void Focus(const Session& session) noexcept override;
  void Poll() noexcept override;
  std::vector<int> WakeDescriptors() noexcept override;
  std::optional<TimePoint> NextDeadline() noexcept override;
  // Waits at most `most` for a focus that runs beside the watch to end;
  // true once none runs.
  bool AwaitFocus(std::chrono::milliseconds most) const noexcept { return focusing_.Await(most); }

 private:
  struct Question {
    std::unique_ptr<PendingPaneShown> pending;  // null once answered
    std::optional<bool> answer;
  };

  platform::System& system_;
  platform::ReaderSystem& reader_;
  std::map<std::string, Question> questions_;  // by session file
  // Terminals that gave no answer in time, and until when they rest.
  std::map<std::string, TimePoint> resting_;
  void Say(const std::string& line) noexcept;

  // Last, so that its end is waited for before the rest goes.
  BackgroundTask<FocusResult> focusing_;
};

// How long a focus from an alert's click may take; the watch's end waits
// for one still running until then at most.
inline constexpr std::chrono::milliseconds kClickFocusLimit{std::chrono::seconds(30)};

// The keys and labels of the actions that answer a note's request.
inline constexpr const char* kAllowOnceAction = "allow-once";
inline constexpr const char* kDenyAction = "deny";
inline constexpr const char* kAllowOnceLabel = "Allow once";
inline constexpr const char* kDenyLabel = "Deny";

struct AlertSettings {
  AlertRules rules;
  std::optional<std::string> command;  // run through the shell for each alert
  TerminalNotes* terminal = nullptr;   // writes each alert shown to the terminal
  // Answers a pending permission request from a desktop note's "Allow
  // once" and "Deny"; empty: notes offer no answers.
  AnswerStarter answer;
};

// Carries out the planner's steps, one output of the watch beside the
// others. Nothing it does waits: each request to the desktop's service is
// a call polled at the next Take and ended at its deadline, and a failing
// service is asked again by one RetrySchedule.
//
// Where the service shows actions and settings.answer is set, the desktop
// note of a local session in attention whose snapshot carries a pending
// request offers "Allow once" and "Deny" beside "Go to session"; the note
// is shown again whenever that request changes. Each note keeps the
// SESSION:REQUEST that the service shows its actions for, and an action
// answers exactly that one, once, through settings.answer, polled beside
// everything else. An answer that is refused (the request is no longer
// pending, or it ended before its waiter took the answer) replaces the
// note's body with one line saying why; a note dismissed, expired or
// closed answers nothing.
class Alerter final : public Output {
 public:
  // `desktop` may be null: then only the command runs, through `commands`.
  Alerter(platform::ReaderSystem& reader, const AlertSettings& settings,
          platform::Notifier* desktop, SessionFocus& focus, CommandSink& commands);
  Alerter(const Alerter&) = delete;
  Alerter& operator=(const Alerter&) = delete;
  // Closes the notes still shown: nobody would answer their clicks, and
  // alerts started again show them anew.
  ~Alerter() override;

  // Asks the desktop's service once; its answer is taken by a later Take,
  // which says on standard error when none answers. Never throws.
  void Start() noexcept;

  // Takes every wake's snapshot: the planner's steps for it, the clicks,
  // closes and answers that came. Always true: alerts write no output.
  bool Take(const WatchUpdate& update) noexcept override;
  std::optional<std::chrono::milliseconds> WaitAtMost(platform::Ticks now) noexcept override;
  std::vector<int> WakeDescriptors() noexcept override;

 private:
  // A desktop note of one alert.
  struct Note {
    std::uint32_t id = 0;    // 0 while the service has not taken it
    bool waiting = false;    // to be shown once the service answers
    bool dismissed = false;  // closed by the user or the service
    bool changed = false;    // its text changed while its call was out
    Session session;
    std::unique_ptr<platform::NoteCall> call;  // the Show on its way
    // The SESSION:REQUEST whose answers the note offers: as the call on
    // its way shows it, and as the service shows it now.
    std::optional<std::string> sending;
    std::optional<std::string> shown;
    std::optional<std::string> answered;  // the one its actions last answered
    std::optional<std::string> notice;    // one line shown in place of its body
  };

  // An answer given from a note, until its waiter took it or it failed.
  struct Answering {
    std::string key;  // the note's AlertKey
    std::unique_ptr<AnswerCall> call;
  };

  void Carry(const AlertAction& action);
  void Heard(const platform::NoteEvent& event, const std::string& key, Note& note);
  void FollowRequests(const StoreSnapshot& snapshot);
  void TakeAnswerResults();
  std::optional<std::string> AnswerTarget(const Session& session) const;
  void TakeAnswers(platform::Ticks now);
  void SendWaiting(platform::Ticks now);
  void Deliver(Note& note);
  void Answered();
  void Failed(const platform::CallOutcome& outcome, platform::Ticks now);

  platform::ReaderSystem& reader_;
  const AlertSettings& settings_;
  platform::Notifier* desktop_;
  SessionFocus& focus_;
  CommandSink& commands_;
  AlertPlanner planner_;
  std::map<std::string, Note> notes_;  // by AlertKey
  // Shows of notes taken back while their call was out: each note is
  // closed once its id comes.
  std::vector<std::unique_ptr<platform::NoteCall>> orphans_;
  std::unique_ptr<platform::NoteCall> probe_;
  bool offersActions_ = false;  // the service shows actions on notes
  std::vector<Answering> answering_;
  RetrySchedule retry_;
  bool said_ = false;  // the service's failure was reported
};

}  // namespace sessions
