// Desktop notifications: showing, replacing and closing them, and hearing
// of clicks on them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One notification. The body is notification markup, so its text must
// already have `&`, `<` and `>` escaped; any text is passed on safely.
struct DesktopNote {
  std::string summary;
  std::string body;
};

// The action key of a note's "Go to session" button; a click on the note
// itself is its default action.
inline constexpr const char* kFocusAction = "focus";

enum class NoteEventKind {
  Clicked,  // its default action or "Go to session" was invoked
  Closed,   // it was dismissed, expired or closed
};

struct NoteEvent {
  NoteEventKind kind = NoteEventKind::Clicked;
  std::uint32_t id = 0;
};

// The notification service of the desktop session.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // True when the service answers now. Never throws.
  virtual bool Reachable() noexcept = 0;
  // Shows a note, in place of note `replaces` when that is not 0, with
  // the default action and "Go to session". Returns the note's id, or
  // nullopt when no service took it (Problem() says why). Never throws.
  virtual std::optional<std::uint32_t> Show(std::uint32_t replaces,
                                            const DesktopNote& note) noexcept = 0;
  // Closes a note; nothing happens when it is gone already. Never throws.
  virtual void Close(std::uint32_t id) noexcept = 0;
  // The clicks and closes heard since the last call, oldest first. Never
  // blocks or throws.
  virtual std::vector<NoteEvent> TakeEvents() noexcept = 0;
  // True when the service has appeared on the bus since the last call,
  // so that notes it could not take may be tried again now.
  virtual bool CameBack() noexcept = 0;
  // A descriptor that becomes readable when events may be waiting, to be
  // handed to Watch::WakeOnInputs; -1 when there is none now.
  virtual int WakeDescriptor() const noexcept = 0;
  // Why the last call failed, for the user.
  virtual std::string Problem() const = 0;
};

// The desktop notifications of this platform, or nullptr where there are
// none; then `whyNot` says so.
std::unique_ptr<Notifier> MakeDesktopNotifier(std::string& whyNot);

}  // namespace platform
