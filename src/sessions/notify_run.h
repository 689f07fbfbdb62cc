// Alerts carried out beside a watch: desktop notes through the platform's
// notifier and the --notify-command, by the planner's steps.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/notifier.h"
#include "platform/reader_system.h"
#include "platform/system.h"
#include "sessions/notify.h"
#include "sessions/watch.h"

namespace sessions {

// What alerts need of the terminal a session runs in: whether the user
// is looking at it now, and how to take them there.
class SessionFocus {
 public:
  virtual ~SessionFocus() = default;
  // True when the session's pane is in front of the user. Never throws.
  virtual bool LookedAt(const Session& session) noexcept = 0;
  // Brings the session's pane to the front, where that can be done.
  // Never throws.
  virtual void Focus(const Session& session) noexcept = 0;
};

// The pane of a session on this machine, through its context file and
// the terminals that --focus knows (tmux).
class PaneFocus final : public SessionFocus {
 public:
  PaneFocus(platform::System& system, platform::ReaderSystem& reader, std::string store)
      : system_(system), reader_(reader), store_(std::move(store)) {}
  bool LookedAt(const Session& session) noexcept override;
  // Says on standard error why when the pane cannot be brought forward.
  void Focus(const Session& session) noexcept override;

 private:
  platform::System& system_;
  platform::ReaderSystem& reader_;
  std::string store_;
};

struct AlertSettings {
  AlertRules rules;
  std::optional<std::string> command;  // run through the shell for each alert
};

class Alerter final : public WatchCompanion {
 public:
  // `desktop` may be null: then only the command runs.
  Alerter(platform::ReaderSystem& reader, const AlertSettings& settings,
          platform::Notifier* desktop, SessionFocus& focus);
  Alerter(const Alerter&) = delete;
  Alerter& operator=(const Alerter&) = delete;
  // Closes the notes still shown: nobody would answer their clicks, and
  // alerts started again show them anew.
  ~Alerter() override;

  // Asks the desktop's service once, saying on standard error when none
  // answers. Never throws.
  void Start() noexcept;

  std::vector<WatchCommand> Take(const StoreSnapshot& snapshot,
                                 platform::Ticks now) noexcept override;
  std::optional<std::chrono::milliseconds> WaitAtMost(platform::Ticks now) noexcept override;
  int WakeDescriptor() noexcept override;

 private:
  // A desktop note of one alert.
  struct Note {
    std::uint32_t id = 0;    // 0 while the service has not taken it
    bool waiting = false;    // to be shown once the service answers
    bool dismissed = false;  // closed by the user or the service
    Session session;
  };

  void Carry(const AlertAction& action, std::vector<WatchCommand>& commands);
  void Deliver(Note& note);
  void Unavailable();

  platform::ReaderSystem& reader_;
  const AlertSettings& settings_;
  platform::Notifier* desktop_;
  SessionFocus& focus_;
  AlertPlanner planner_;
  std::map<std::string, Note> notes_;  // by session file
  bool said_ = false;                  // the service's absence was reported
  platform::Ticks nextRetry_ = 0;
};

}  // namespace sessions
