// Desktop notifications: showing, replacing and closing them, and hearing
// of clicks on them.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// One notification. The body is notification markup, so its text must
// already have `&`, `<` and `>` escaped; any text is passed on safely.
// A button of a note beside "Go to session": its key, which comes back
// when it is invoked, and its label.
struct NoteAction {
  std::string key;
  std::string label;
};

struct DesktopNote {
  std::string summary;
  std::string body;
  // With the default action (a click on the note) and "Go to session";
  // without them, the note only tells.
  bool offersFocus = true;
  // Further buttons, shown after "Go to session" where the service offers
  // actions (CallOutcome::offersActions); ignored where it does not. Keys
  // are made of kNoteActionKeyCharacters alone, at most kMostNoteActionKey
  // of them.
  std::vector<NoteAction> actions;
};

// The action key of a note's "Go to session" button; a click on the note
// itself is its default action.
inline constexpr const char* kFocusAction = "focus";
// What a further action's key may hold, and how long it may be: anything
// else the service reports is nobody's action.
inline constexpr const char* kNoteActionKeyCharacters =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
inline constexpr std::size_t kMostNoteActionKey = 64;

enum class NoteEventKind {
  Clicked,  // its default action or "Go to session" was invoked
  Action,   // one of its further actions was invoked: `action` is its key
  Closed,   // it was dismissed, expired or closed
};

struct NoteEvent {
  NoteEventKind kind = NoteEventKind::Clicked;
  std::uint32_t id = 0;
  std::string action;  // for Action
};

// How a request to the notification service ended.
enum class CallEnd {
  Answered,    // the service took it
  NoService,   // no service answered, in time or at all, or it refused
  NotStarted,  // the request could not even be sent (its program could not start)
};

struct CallOutcome {
  CallEnd end = CallEnd::NoService;
  std::optional<std::uint32_t> id;  // a shown note's id, when answered
  std::string problem;              // why not, for the user
  // For a probe that was answered: the service shows actions on notes.
  bool offersActions = false;
};

// A request on its way to the service, which the caller polls beside its
// other work; it is given up at its deadline. Destroying it abandons it.
class NoteCall {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~NoteCall() = default;
  // Takes what has arrived without waiting: the outcome once there is
  // one, nullopt while the request runs. Never throws.
  virtual std::optional<CallOutcome> Poll(TimePoint now) noexcept = 0;
  // A descriptor readable when the answer may have come, or -1 (then the
  // end of a child process wakes the watch, or the call is done).
  virtual int WakeDescriptor() const noexcept = 0;
  virtual TimePoint Deadline() const noexcept = 0;
};

// A call whose outcome is known as it starts: one answered at once, or
// one that could not be sent.
class FinishedCall final : public NoteCall {
 public:
  FinishedCall(CallOutcome outcome, TimePoint now) : outcome_(std::move(outcome)), at_(now) {}
  std::optional<CallOutcome> Poll(TimePoint) noexcept override { return outcome_; }
  int WakeDescriptor() const noexcept override { return -1; }
  TimePoint Deadline() const noexcept override { return at_; }

 private:
  CallOutcome outcome_;
  TimePoint at_;
};

// The notification service of the desktop session. No call waits for the
// service: each request is a NoteCall or runs on its own.
class Notifier {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Notifier() = default;
  // Asks whether the service answers now, and whether it shows actions on
  // notes (the outcome's offersActions). Never throws.
  virtual std::unique_ptr<NoteCall> Probe(TimePoint now) noexcept = 0;
  // Shows a note, in place of note `replaces` when that is not 0; the
  // call's outcome carries the note's id. Never throws.
  virtual std::unique_ptr<NoteCall> Show(std::uint32_t replaces, const DesktopNote& note,
                                         TimePoint now) noexcept = 0;
  // Closes a note; nothing happens when it is gone already. The request
  // runs on its own, followed by TakeEvents, and the notifier's
  // destructor waits for the ones still running up to their deadlines.
  // Never throws.
  virtual void Close(std::uint32_t id, TimePoint now) noexcept = 0;
  // The clicks and closes heard since the last call, oldest first, and
  // the closes that ended or passed their deadline are reaped. Never
  // blocks or throws.
  virtual std::vector<NoteEvent> TakeEvents(TimePoint now) noexcept = 0;
  // True when the service has appeared on the bus since the last call,
  // so that notes it could not take may be tried again now.
  virtual bool CameBack() noexcept = 0;
  // The descriptors that become readable when events or the answers of
  // closes may be waiting, to be handed to Watch::WakeOnInputs.
  virtual std::vector<int> WakeDescriptors() const noexcept = 0;
  // The earliest deadline of a close still running, nullopt for none.
  virtual std::optional<TimePoint> NextDeadline() const noexcept = 0;
};

// The desktop notifications of this platform, or nullptr where there are
// none; then `whyNot` says so.
std::unique_ptr<Notifier> MakeDesktopNotifier(std::string& whyNot);

}  // namespace platform
