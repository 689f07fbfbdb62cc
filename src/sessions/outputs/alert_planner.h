// Alerts for sessions that wait: when to show, update and close one, from
// one snapshot of the store and the clock to the next.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/reader_system.h"
#include "platform/ticks.h"
#include "sessions/model/ordering.h"
#include "sessions/model/snapshot.h"
#include "store/timestamp.h"

namespace sessions {

// The states that alerts may be asked for, in the order of the help.
inline constexpr std::string_view kAlertStates[] = {"attention", "done", "gone"};

struct AlertRules {
  std::vector<std::string> states = {"attention"};
  std::int64_t afterSeconds = 0;  // how long a session stays in a state before its alert
  std::int64_t staleAfterSeconds = kDefaultStaleSeconds;  // stale sessions get no alert
  std::string home;  // shown as "~" at the start of folders in alert texts
};

// Reads a comma list of alert states ("attention,done"); blanks around
// the names are allowed, repeats count once. nullopt for an unknown or
// empty name.
std::optional<std::vector<std::string>> ParseAlertStates(std::string_view text);

enum class AlertStep {
  Show,    // a new alert: the session has been in the state long enough
  Update,  // the alert's text changed: replace the alert shown
  Close,   // the session left the state (or went away): take the alert back
};

struct AlertAction {
  AlertStep step = AlertStep::Show;
  std::string key;                  // names the alert: AlertKey of the session
  Session session;                  // the session now; for Close, as last seen
  std::optional<Session> previous;  // for Show: the session before it entered the state
};

// The most bytes of an alert's summary and of its body before escaping:
// enough for any note, and far below what a command line takes.
inline constexpr std::size_t kMostAlertTextBytes = 4000;

// The text of a session's alert: the summary names the session and its
// state, the body holds the detail and the folder. Both pass ForTerminal
// and are cut to kMostAlertTextBytes (whole characters); the body is then
// escaped for notification markup (&, < and >).
struct AlertText {
  std::string summary;
  std::string body;
};
AlertText AlertTextOf(const Session& session, std::string_view home);
// The same text with its body not escaped, for notes that take no markup.
AlertText PlainAlertTextOf(const Session& session, std::string_view home);
// `text` with `&`, `<` and `>` escaped for notification markup.
std::string EscapedForMarkup(std::string_view text);

// What tells a session's alerts from another's: its file name, and the
// machine for a session of another host.
std::string AlertKey(const Session& session);

// When to ask a failing service again: one schedule for the service,
// however many requests wait for it. After a failure the next request
// may go 1 s later, and each further failure doubles the delay up to
// 60 s; a success (or the service's return) lets requests go at once.
class RetrySchedule {
 public:
  // A failure at `now`. One that comes while a retry is already scheduled
  // (another request that was on its way) changes nothing.
  void Failed(platform::Ticks now);
  // The service answered: requests go at once, and the next failure
  // starts from the first delay again.
  void Succeeded();
  // True when a request may be sent at `now`.
  bool Due(platform::Ticks now) const;
  // When the next retry may go while the service fails; nullopt when it
  // does not fail.
  std::optional<platform::Ticks> Next() const;

  static constexpr platform::Ticks kFirstDelay = store::kTicksPerSecond;
  static constexpr platform::Ticks kLongestDelay = 60 * store::kTicksPerSecond;

 private:
  bool failing_ = false;
  platform::Ticks next_ = 0;
  platform::Ticks delay_ = kFirstDelay;
};

// Whether the user looks at a session: true or false once known, nullopt
// while the question is still out (the caller asks again when the answer
// has come).
using LookedAtQuestion = std::function<std::optional<bool>(const Session&)>;

// Follows each session through its episodes in an alert state: one alert
// per episode once the session has been in the state for the delay and
// the user is not looking at it, an update when its text changes, a close
// when it leaves. Pure: the caller gives the sessions, the time and what
// the user looks at, and carries out the actions. A session already gone
// at the first call gets no gone alert: only sessions that go while the
// alerts run do.
class AlertPlanner {
 public:
  explicit AlertPlanner(AlertRules rules);

  // Takes the sessions of a snapshot at `now` and returns what to do, by
  // AlertKey, closes first. `lookedAt` says whether the user is looking
  // at a session right now; it is asked only for sessions due an alert,
  // and one whose answer is still out is decided by a later call. The
  // first call counts a session already in a state from its updatedUtc,
  // so that a session that has waited long enough is alerted at once.
  std::vector<AlertAction> Update(const std::vector<Session>& sessions, platform::Ticks now,
                                  const LookedAtQuestion& lookedAt);

  // The earliest time at which an episode's delay ends, so that Update
  // should be called again without a change of the store; nullopt when
  // no delay is running (an episode whose question is out waits for the
  // answer instead).
  std::optional<platform::Ticks> NextDue() const;

  // True while an episode is due but held back because the user is
  // looking at its session: only asking again tells when they look away.
  bool WaitsForLookAway() const;

 private:
  struct Episode {
    std::string state;
    platform::Ticks entered = 0;
    bool alerted = false;
    bool heldBack = false;
    bool asking = false;  // due, but whether the user looks at it is not known yet
    bool quiet = false;   // gone before the alerts started: never alerted
    AlertText shownText;
    std::optional<Session> before;  // the session as seen before the episode
  };

  bool InAlertState(const Session& session, platform::Ticks now) const;

  AlertRules rules_;
  bool started_ = false;
  std::map<std::string, Episode> episodes_;
  std::map<std::string, Session> lastSeen_;
};

}  // namespace sessions
