#include "sessions/outputs/alerter.h"

#include <algorithm>

#include "platform/failure.h"
#include "sessions/model/changes.h"
#include "sessions/model/text.h"
#include "sessions/terminals/focus.h"
#include "sessions/terminals/tmux_terminal.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

constexpr const char* kProgram = "lanternfly-sessions: ";
// While an alert is held back because its pane is in front, the pane is
// looked at again this often.
constexpr std::chrono::milliseconds kLookAgain{1000};
// While an answer given from a note is out, whether its waiter took it is
// looked at again this often.
constexpr std::chrono::milliseconds kAnswerLookRound{100};

// The wait from `now` until `until`, rounded up so that the wake comes
// when the time has passed.
std::chrono::milliseconds WaitUntil(std::chrono::steady_clock::time_point until,
                                    std::chrono::steady_clock::time_point now) {
  if (until <= now) return std::chrono::milliseconds{0};
  return std::chrono::ceil<std::chrono::milliseconds>(until - now);
}

}  // namespace

std::optional<bool> PaneFocus::LookedAt(const Session& session) noexcept {
  try {
    // A session of another machine is in a pane there.
    if (session.remote) return false;
    if (const auto asked = questions_.find(session.file); asked != questions_.end()) {
      if (asked->second.pending) return std::nullopt;
      const bool shown = asked->second.answer == true;
      questions_.erase(asked);
      return shown;
    }
    if (questions_.size() >= kMostPaneQuestions) return std::nullopt;
    // The context the session was loaded with: nothing is read again.
    const auto& context = session.context;
    if (!context) return false;
    // A terminal that did not answer lately is taken not to show the pane.
    if (context->tmux) {
      if (const auto socket = TmuxSocket(*context->tmux); socket && resting_.count(*socket) != 0) {
        return false;
      }
    }
    auto pending =
        PendingPaneShown::Ask(system_, reader_, *context, reader_.SteadyNow() + kPaneQuestionWait);
    if (!pending) return false;
    questions_[session.file].pending = std::move(pending);
    return std::nullopt;
  } catch (...) {
    return false;
  }
}

void PaneFocus::Poll() noexcept {
  const TimePoint now = reader_.SteadyNow();
  if (const auto focused =
          focusing_.Take(now, FocusResult{false, "no answer within 30 s"},
                         FocusResult{false, "cannot focus the session: unexpected failure"});
      focused && !focused->focused) {
    Say("cannot focus: " + focused->reason);
  }
  // An answer that nobody asked for since it came is of a moment past.
  std::erase_if(questions_, [](const auto& entry) { return !entry.second.pending; });
  std::erase_if(resting_, [&](const auto& entry) { return entry.second <= now; });
  for (auto& [file, question] : questions_) {
    if (!question.pending->Poll(now)) continue;
    question.answer = question.pending->Answer();
    if (question.pending->TimedOut()) {
      try {
        resting_[question.pending->Terminal()] = now + kUnansweredTerminalRest;
      } catch (...) {
        // Out of memory: the terminal is asked again.
      }
    }
    question.pending.reset();
  }
}

std::vector<int> PaneFocus::WakeDescriptors() noexcept {
  std::vector<int> descriptors;
  try {
    for (const auto& [file, question] : questions_) {
      if (question.pending) descriptors.push_back(question.pending->WakeDescriptor());
    }
    if (focusing_.WakeDescriptor() >= 0) descriptors.push_back(focusing_.WakeDescriptor());
  } catch (...) {
    // Out of memory: the deadlines still wake the watch.
  }
  return descriptors;
}

std::optional<SessionFocus::TimePoint> PaneFocus::NextDeadline() noexcept {
  std::optional<TimePoint> earliest;
  if (const auto wait = focusing_.WaitAtMost(reader_.SteadyNow())) {
    earliest = reader_.SteadyNow() + *wait;
  }
  for (const auto& [file, question] : questions_) {
    // An answer waiting to be taken wakes the watch at once.
    const TimePoint due = question.pending ? question.pending->Deadline() : reader_.SteadyNow();
    if (!earliest || due < *earliest) earliest = due;
  }
  return earliest;
}

void PaneFocus::Focus(const Session& session) noexcept {
  FocusPlan plan = PlanFocus(session);
  if (!plan.context) {
    Say("cannot focus: " + plan.result.reason);
    return;
  }
  platform::System& system = system_;
  platform::ReaderSystem& reader = reader_;
  const std::string name = plan.name;
  switch (focusing_.Start(
      [&system, &reader, plan = std::move(plan)] { return FocusPlanned(system, reader, plan); },
      reader_.SteadyNow(), kClickFocusLimit)) {
    case TaskStart::Started:
      return;
    case TaskStart::Busy:
      Say("cannot focus: " + name + ": another focus still runs (one at a time)");
      return;
    case TaskStart::Failed:
      Say("cannot focus: " + name + ": no thread to focus on");
      return;
  }
}

void PaneFocus::Say(const std::string& line) noexcept {
  try {
    reader_.WriteError(std::string(kProgram) + line + "\n");
  } catch (...) {
    // Without memory for the line there is nowhere left to say it.
  }
}

Alerter::Alerter(platform::ReaderSystem& reader, const AlertSettings& settings,
                 platform::Notifier* desktop, SessionFocus& focus, CommandSink& commands)
    : reader_(reader),
      settings_(settings),
      desktop_(desktop),
      focus_(focus),
      commands_(commands),
      planner_(settings.rules) {}

Alerter::~Alerter() {
  if (desktop_ == nullptr) return;
  const auto now = reader_.SteadyNow();
  for (const auto& [key, note] : notes_) {
    if (note.id != 0) desktop_->Close(note.id, now);
  }
}

void Alerter::Start() noexcept {
  if (desktop_ != nullptr) probe_ = desktop_->Probe(reader_.SteadyNow());
}

void Alerter::Answered() {
  retry_.Succeeded();
  said_ = false;
}

void Alerter::Failed(const platform::CallOutcome& outcome, platform::Ticks now) {
  retry_.Failed(now);
  if (said_) return;
  said_ = true;
  const std::string meanwhile =
      settings_.command ? ", and --notify-command runs meanwhile\n" : "\n";
  if (outcome.end == platform::CallEnd::NotStarted) {
    reader_.WriteError(std::string(kProgram) + "--notify: cannot send desktop notes: " +
                       ForTerminal(outcome.problem) + "; they are tried again" + meanwhile);
  } else {
    reader_.WriteError(
        std::string(kProgram) + "--notify: no desktop notification service answers (" +
        ForTerminal(outcome.problem) + "); alerts are shown once one does" + meanwhile);
  }
}

bool Alerter::Take(const WatchUpdate& update) noexcept {
  const platform::Ticks now = update.now;
  try {
    focus_.Poll();
    if (desktop_ != nullptr) {
      for (const platform::NoteEvent& event : desktop_->TakeEvents(reader_.SteadyNow())) {
        const auto found = std::find_if(notes_.begin(), notes_.end(), [&](const auto& entry) {
          return entry.second.id == event.id;
        });
        if (found != notes_.end()) Heard(event, found->first, found->second);
      }
      // The service that appeared on the bus takes the waiting notes now;
      // it may be another one, so it is asked again whether it shows
      // actions.
      if (desktop_->CameBack()) {
        retry_.Succeeded();
        if (!probe_) probe_ = desktop_->Probe(reader_.SteadyNow());
      }
      TakeAnswers(now);
      TakeAnswerResults();
    }
    const LookedAtQuestion lookedAt = [this](const Session& session) {
      return focus_.LookedAt(session);
    };
    for (const AlertAction& action : planner_.Update(update.snapshot.sessions, now, lookedAt)) {
      Carry(action);
    }
    if (desktop_ != nullptr) {
      FollowRequests(update.snapshot);
      SendWaiting(now);
      // An answer that came at once (or a tool that could not start) is
      // taken at once.
      TakeAnswers(now);
    }
  } catch (const std::exception& failure) {
    reader_.WriteError(std::string(kProgram) + "alerts: " + ForTerminal(failure.what()) + "\n");
  }
  return true;
}

// Takes the answers of the calls that are out, without waiting.
void Alerter::TakeAnswers(platform::Ticks now) {
  const auto steady = reader_.SteadyNow();
  if (probe_) {
    if (const auto outcome = probe_->Poll(steady)) {
      if (outcome->end == platform::CallEnd::Answered) {
        offersActions_ = outcome->offersActions;
        Answered();
      } else {
        Failed(*outcome, now);
      }
      probe_.reset();
    }
  }
  for (auto& [key, note] : notes_) {
    if (!note.call) continue;
    const auto outcome = note.call->Poll(steady);
    if (!outcome) continue;
    note.call.reset();
    if (outcome->end == platform::CallEnd::Answered && outcome->id) {
      Answered();
      note.id = *outcome->id;
      note.shown = note.sending;
      if (note.changed) Deliver(note);
    } else {
      // The note is shown once the service answers again: as a new one,
      // since the old id may not be the service's any more.
      note.id = 0;
      note.shown.reset();
      note.waiting = true;
      Failed(*outcome, now);
    }
  }
  std::erase_if(orphans_, [&](const auto& call) {
    const auto outcome = call->Poll(steady);
    if (!outcome) return false;
    if (outcome->id) desktop_->Close(*outcome->id, steady);
    return true;
  });
}

// Sends the notes that wait for the service: all of them while it
// answers, and while it fails one at each retry of the schedule, as long
// as no other call is out to tell whether it is back.
void Alerter::SendWaiting(platform::Ticks now) {
  if (!retry_.Due(now)) return;
  const bool failing = retry_.Next().has_value();
  if (failing && (probe_ || std::any_of(notes_.begin(), notes_.end(), [](const auto& entry) {
                    return entry.second.call != nullptr;
                  }))) {
    return;
  }
  for (auto& [key, note] : notes_) {
    if (!note.waiting || note.call) continue;
    Deliver(note);
    if (failing) return;
  }
}

void Alerter::Carry(const AlertAction& action) {
  switch (action.step) {
    case AlertStep::Show: {
      if (settings_.command) {
        const Change change{action.session.file, action.previous, action.session};
        commands_.Run({*settings_.command, ChangeEnvironment(change), "--notify-command"});
      }
      if (settings_.terminal != nullptr)
        settings_.terminal->Show(action.session, settings_.rules.home);
      if (desktop_ == nullptr) return;
      Note& note = notes_[action.key];
      if (note.call) orphans_.push_back(std::move(note.call));
      note = Note{};
      note.session = action.session;
      note.waiting = true;
      return;
    }
    case AlertStep::Update: {
      const auto found = notes_.find(action.key);
      if (found == notes_.end() || found->second.dismissed) return;
      Note& note = found->second;
      note.session = action.session;
      note.notice.reset();
      if (note.call) {
        note.changed = true;
      } else if (!note.waiting) {
        Deliver(note);
      }
      return;
    }
    case AlertStep::Close: {
      const auto found = notes_.find(action.key);
      if (found == notes_.end()) return;
      if (found->second.call) {
        orphans_.push_back(std::move(found->second.call));
      } else if (found->second.id != 0) {
        desktop_->Close(found->second.id, reader_.SteadyNow());
      }
      notes_.erase(found);
      return;
    }
  }
}

void Alerter::Deliver(Note& note) {
  const AlertText text = AlertTextOf(note.session, settings_.rules.home);
  // A gone session has no pane to go to: its note offers no action.
  platform::DesktopNote desktop{text.summary, text.body, !IsGone(note.session), {}};
  if (note.notice) {
    desktop.body = EscapedForMarkup(ForTerminal(*note.notice));
    note.sending.reset();
  } else {
    note.sending = AnswerTarget(note.session);
  }
  if (note.sending) {
    desktop.actions = {{kAllowOnceAction, kAllowOnceLabel}, {kDenyAction, kDenyLabel}};
  }
  note.call = desktop_->Show(note.id, desktop, reader_.SteadyNow());
  note.waiting = false;
  note.changed = false;
  if (!note.call) {
    note.call = std::make_unique<platform::FinishedCall>(
        platform::CallOutcome{platform::CallEnd::NotStarted, std::nullopt, "out of memory"},
        reader_.SteadyNow());
  }
}

// The SESSION:REQUEST that a note of `session` offers answers for: only
// where the service shows actions and answers can be given, for a local
// session in attention with a pending request.
std::optional<std::string> Alerter::AnswerTarget(const Session& session) const {
  if (!offersActions_ || !settings_.answer || session.remote || !session.sessionId ||
      !session.request || ShownState(session) != "attention") {
    return std::nullopt;
  }
  return *session.sessionId + ":" + session.request->id;
}

void Alerter::Heard(const platform::NoteEvent& event, const std::string& key, Note& note) {
  switch (event.kind) {
    case platform::NoteEventKind::Clicked:
      focus_.Focus(note.session);
      return;
    case platform::NoteEventKind::Action: {
      const bool allow = event.action == kAllowOnceAction;
      if ((!allow && event.action != kDenyAction) || !note.shown) return;
      // The note answers once: a second press is of a note already used.
      note.answered = std::exchange(note.shown, std::nullopt);
      auto call = settings_.answer(*note.answered, allow ? Answer::Allow : Answer::Deny);
      if (call) answering_.push_back({key, std::move(call)});
      return;
    }
    case platform::NoteEventKind::Closed:
      note.id = 0;
      note.shown.reset();
      note.dismissed = true;
      return;
  }
}

// Shows a note again when the request that its session waits on is not the
// one its actions answer: one came, went, or was replaced by another.
void Alerter::FollowRequests(const StoreSnapshot& snapshot) {
  if (notes_.empty()) return;
  for (const Session& session : snapshot.sessions) {
    const auto found = notes_.find(AlertKey(session));
    if (found == notes_.end() || found->second.dismissed) continue;
    Note& note = found->second;
    note.session.request = session.request;
    const std::optional<std::string> wanted = AnswerTarget(note.session);
    if (note.notice) {
      // The line stays until another request is pending.
      if (!wanted || wanted == note.answered) continue;
    } else if (wanted == note.sending) {
      continue;
    }
    note.notice.reset();
    if (note.call) {
      note.changed = true;
    } else if (!note.waiting) {
      Deliver(note);
    }
  }
}

// Takes the results of the answers given from notes: a refused one is
// said on its note, in place of its body.
void Alerter::TakeAnswerResults() {
  std::erase_if(answering_, [&](Answering& answering) {
    const std::optional<AnswerResult> result = answering.call->Poll();
    if (!result) return false;
    const auto found = notes_.find(answering.key);
    if (result->taken || found == notes_.end()) return true;
    Note& note = found->second;
    note.notice = "Not answered: " + result->message;
    note.dismissed = false;
    if (note.call) {
      note.changed = true;
    } else {
      Deliver(note);
    }
    return true;
  });
}

std::optional<std::chrono::milliseconds> Alerter::WaitAtMost(platform::Ticks now) noexcept {
  std::optional<platform::Ticks> until = planner_.NextDue();
  const bool waiting = std::any_of(notes_.begin(), notes_.end(),
                                   [](const auto& entry) { return entry.second.waiting; });
  if (waiting) {
    if (const auto retry = retry_.Next(); retry && (!until || *retry < *until)) until = retry;
  }
  std::optional<std::chrono::milliseconds> wait;
  if (until) {
    // Rounded up, so that the wake comes when the time has passed.
    const platform::Ticks ticks = std::max<platform::Ticks>(*until - now, 0);
    wait = std::chrono::milliseconds((ticks + 9999) / 10000);
  }
  const auto shorten = [&wait](std::chrono::milliseconds most) {
    if (!wait || most < *wait) wait = most;
  };
  if (planner_.WaitsForLookAway()) shorten(kLookAgain);
  // Every call and question that is out is ended at its deadline.
  const auto steady = reader_.SteadyNow();
  const auto deadline = [&](std::optional<std::chrono::steady_clock::time_point> due) {
    if (due) shorten(WaitUntil(*due, steady));
  };
  deadline(focus_.NextDeadline());
  if (desktop_ != nullptr) deadline(desktop_->NextDeadline());
  if (probe_) deadline(probe_->Deadline());
  for (const auto& call : orphans_) deadline(call->Deadline());
  for (const auto& [key, note] : notes_) {
    if (note.call) deadline(note.call->Deadline());
  }
  // An answer's waiter takes it by removing its file, which wakes the
  // watch where folders notify; elsewhere it is looked for every round.
  if (!answering_.empty()) shorten(kAnswerLookRound);
  for (const auto& answering : answering_) deadline(answering.call->Deadline());
  return wait;
}

std::vector<int> Alerter::WakeDescriptors() noexcept {
  std::vector<int> descriptors;
  try {
    descriptors = focus_.WakeDescriptors();
    if (desktop_ == nullptr) return descriptors;
    for (const int descriptor : desktop_->WakeDescriptors()) descriptors.push_back(descriptor);
    if (probe_) descriptors.push_back(probe_->WakeDescriptor());
    for (const auto& call : orphans_) descriptors.push_back(call->WakeDescriptor());
    for (const auto& [key, note] : notes_) {
      if (note.call) descriptors.push_back(note.call->WakeDescriptor());
    }
  } catch (...) {
    // Out of memory: the deadlines still wake the watch.
  }
  return descriptors;
}

}  // namespace sessions
