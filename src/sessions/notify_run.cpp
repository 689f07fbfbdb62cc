/*
 * Turns the planner's steps into desktop notes and shell commands, and takes the user to a session
 * whose note is clicked. Take is the main path: it reads the desktop's events, then carries out
 * the planner's steps through Carry and Deliver, and last shows again the notes that the service
 * could not take. Between calls the state is kept in notes_, and WaitAtMost derives from the
 * planner and the waiting notes how long the caller may sleep.
 */
#include "sessions/notify_run.h"

#include <algorithm>

#include "platform/failure.h"
#include "sessions/changes.h"
#include "sessions/focus.h"
#include "sessions/session_context.h"
#include "sessions/text.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

constexpr const char* kProgram = "lanternfly-sessions: ";
// While notes wait for the service, it is asked again this often.
constexpr platform::Ticks kRetryTicks = 3 * store::kTicksPerSecond;
// While an alert is held back because its pane is in front, the pane is
// looked at again this often.
constexpr std::chrono::milliseconds kLookAgain{1000};

}  // namespace

bool PaneFocus::LookedAt(const Session& session) noexcept {
  try {
    // A session of another machine is in a pane there.
    if (session.remote) return false;
    const auto context = LoadContext(system_, reader_, store_, session.file);
    // A definite yes is needed: a missing context file or an unknown answer gives false, so that
    // the alert is not held back.
    return context && IsSessionPaneShown(system_, reader_, *context) == true;
  } catch (...) {
    return false;
  }
}

void PaneFocus::Focus(const Session& session) noexcept {
  try {
    std::string reason = "the session runs on another machine";
    if (!session.remote) {
      const auto context = LoadContext(system_, reader_, store_, session.file);
      if (!context) {
        reason = "the session has no tmux pane (no context file)";
      } else {
        const FocusResult result = FocusSessionPane(system_, reader_, *context);
        if (result.focused) return;
        reason = result.reason;
      }
    }
    reader_.WriteError(std::string(kProgram) + "cannot go to session " +
                       ForTerminal(session.sessionId.value_or(session.file)) + ": " + reason +
                       "\n");
  } catch (...) {
    reader_.WriteError(std::string(kProgram) + "cannot go to the session\n");
  }
}

// The settings, the notifier and the focus are kept by reference or pointer, so they must outlive
// the alerter, whose destructor still uses desktop_.
Alerter::Alerter(platform::ReaderSystem& reader, const AlertSettings& settings,
                 platform::Notifier* desktop, SessionFocus& focus)
    : reader_(reader),
      settings_(settings),
      desktop_(desktop),
      focus_(focus),
      planner_(settings.rules) {}

Alerter::~Alerter() {
  if (desktop_ == nullptr) return;
  for (const auto& [key, note] : notes_) {
    if (note.id != 0) desktop_->Close(note.id);
  }
}

void Alerter::Start() noexcept {
  if (desktop_ != nullptr && !desktop_->Reachable()) Unavailable();
}

void Alerter::Unavailable() {
  // One message per outage: Deliver clears said_ once a note is taken, so a later outage is
  // reported again.
  if (said_) return;
  said_ = true;
  reader_.WriteError(std::string(kProgram) + "--notify: no desktop notification service answers (" +
                     ForTerminal(desktop_->Problem()) + "); alerts are shown once one does" +
                     (settings_.command ? ", and --notify-command runs meanwhile\n" : "\n"));
}

std::vector<WatchCommand> Alerter::Take(const StoreSnapshot& snapshot,
                                        platform::Ticks now) noexcept {
  // Declared outside the try, so that commands gathered before a failure are still returned.
  std::vector<WatchCommand> commands;
  try {
    bool retry = false;
    if (desktop_ != nullptr) {
      for (const platform::NoteEvent& event : desktop_->TakeEvents()) {
        const auto found = std::find_if(notes_.begin(), notes_.end(), [&](const auto& entry) {
          return entry.second.id == event.id;
        });
        // A note the planner has closed is no longer in the map, so a late event for it is
        // dropped.
        if (found == notes_.end()) continue;
        if (event.kind == platform::NoteEventKind::Clicked) {
          focus_.Focus(found->second.session);
        } else {
          // The entry stays, marked dismissed, so that later Update steps do not bring the note
          // back. With id 0, neither the Close step nor the destructor closes it a second time.
          found->second.id = 0;
          found->second.dismissed = true;
        }
      }
      retry = desktop_->CameBack() || now >= nextRetry_;
    }
    const auto lookedAt = [this](const Session& session) { return focus_.LookedAt(session); };
    for (const AlertAction& action : planner_.Update(snapshot.sessions, now, lookedAt)) {
      Carry(action, commands);
    }
    // Retried after the steps, so that a note closed just now is not shown and one updated just
    // now has its newest text.
    if (retry) {
      for (auto& [file, note] : notes_) {
        if (note.waiting) Deliver(note);
      }
    }
    const bool waiting = std::any_of(notes_.begin(), notes_.end(),
                                     [](const auto& entry) { return entry.second.waiting; });
    // Moved on only once it has passed, so that frequent calls cannot push the retry away: a
    // failure at 100 s sets it to 103 s, and a call at 101 s leaves it there.
    if (waiting && nextRetry_ <= now) nextRetry_ = now + kRetryTicks;
  } catch (const std::exception& failure) {
    reader_.WriteError(std::string(kProgram) + "alerts: " + ForTerminal(failure.what()) + "\n");
  }
  return commands;
}

void Alerter::Carry(const AlertAction& action, std::vector<WatchCommand>& commands) {
  switch (action.step) {
    case AlertStep::Show: {
      if (settings_.command) {
        const Change change{action.session.file, action.previous, action.session};
        commands.push_back({*settings_.command, ChangeEnvironment(change), "--notify-command"});
      }
      // Without a desktop notes_ stays empty, which is why the Update and Close steps use desktop_
      // unchecked.
      if (desktop_ == nullptr) return;
      Note& note = notes_[action.key];
      note = Note{};
      note.session = action.session;
      Deliver(note);
      return;
    }
    case AlertStep::Update: {
      const auto found = notes_.find(action.key);
      if (found == notes_.end() || found->second.dismissed) return;
      found->second.session = action.session;
      // A waiting note just keeps the new session; its text is made when it is retried.
      if (!found->second.waiting) Deliver(found->second);
      return;
    }
    case AlertStep::Close: {
      const auto found = notes_.find(action.key);
      if (found == notes_.end()) return;
      if (found->second.id != 0) desktop_->Close(found->second.id);
      notes_.erase(found);
      return;
    }
  }
}

void Alerter::Deliver(Note& note) {
  const AlertText text = AlertTextOf(note.session, settings_.rules.home);
  const auto id = desktop_->Show(note.id, {text.summary, text.body});
  if (!id) {
    // The note is shown once the service answers again: as a new one,
    // since the old id may not be the service's any more.
    note.id = 0;
    note.waiting = true;
    Unavailable();
    return;
  }
  note.id = *id;
  note.waiting = false;
  said_ = false;
}

std::optional<std::chrono::milliseconds> Alerter::WaitAtMost(platform::Ticks now) noexcept {
  std::optional<platform::Ticks> until = planner_.NextDue();
  if (std::any_of(notes_.begin(), notes_.end(),
                  [](const auto& entry) { return entry.second.waiting; })) {
    if (!until || nextRetry_ < *until) until = nextRetry_;
  }
  std::optional<std::chrono::milliseconds> wait;
  if (until) {
    // Rounded up, so that the wake comes when the time has passed.
    const platform::Ticks ticks = std::max<platform::Ticks>(*until - now, 0);
    // There are 10000 ticks in a millisecond: 15000 ticks give (15000 + 9999) / 10000 = 2, and a
    // time already past gives 0.
    wait = std::chrono::milliseconds((ticks + 9999) / 10000);
  }
  // A held alert caps the wait at one second, also when nothing else is due; a shorter wait is
  // kept.
  if (planner_.WaitsForLookAway() && (!wait || kLookAgain < *wait)) wait = kLookAgain;
  return wait;
}

int Alerter::WakeDescriptor() noexcept {
  return desktop_ != nullptr ? desktop_->WakeDescriptor() : -1;
}

}  // namespace sessions
