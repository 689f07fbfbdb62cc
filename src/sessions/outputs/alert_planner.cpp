/*
 * Turns successive lists of sessions into alert steps, and holds the text and retry helpers that
 * go with them. AlertPlanner keeps two maps by AlertKey between calls: the running episodes and
 * each session as the previous snapshot had it. Update compares the new list with both, opens,
 * alerts or ends episodes, and then brings the maps up to date, so its order of steps matters.
 * NextDue and WaitsForLookAway read the flags that Update left and tell the caller why to call
 * again. RetrySchedule shares no state with the planner.
 */
#include "sessions/outputs/alert_planner.h"

#include <algorithm>
#include <set>

#include "sessions/model/text.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The last part of a folder path, with either separator.
std::string_view LastPart(std::string_view folder) {
  // Stops at one character, so "/" stays "/", while "/home/a/" becomes "/home/a" and yields "a".
  while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) {
    folder.remove_suffix(1);
  }
  const auto cut = folder.find_last_of("/\\");
  if (cut == std::string_view::npos || folder.size() == 1) return folder;
  return folder.substr(cut + 1);
}

std::string StatePhrase(std::string_view state) {
  if (state == "attention") return "needs your attention";
  if (state == "done") return "is done";
  if (state == "gone") return "is gone";
  return "is " + std::string(state);
}

}  // namespace

std::optional<std::vector<std::string>> ParseAlertStates(std::string_view text) {
  std::vector<std::string> states;
  for (;;) {
    const auto comma = text.find(',');
    // Without a comma, substr takes the whole rest. After "done," the rest is empty, which matches
    // no state, so a trailing comma refuses the list.
    const std::string_view name = Trimmed(text.substr(0, comma));
    if (std::find(std::begin(kAlertStates), std::end(kAlertStates), name) ==
        std::end(kAlertStates)) {
      return std::nullopt;
    }
    if (std::find(states.begin(), states.end(), name) == states.end()) states.emplace_back(name);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return states;
}

std::string EscapedForMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string AlertKey(const Session& session) {
  // A line end is in no host name, so no two sessions share a key.
  return session.remote ? *session.remote + "\n" + session.file : session.file;
}

AlertText AlertTextOf(const Session& session, std::string_view home) {
  AlertText text = PlainAlertTextOf(session, home);
  // Escaping follows the cut, so no entity is cut in half; the escaped body may therefore exceed
  // kMostAlertTextBytes, as each "&" grows to five bytes.
  text.body = EscapedForMarkup(text.body);
  return text;
}

AlertText PlainAlertTextOf(const Session& session, std::string_view home) {
  std::string name;
  if (session.title && !session.title->empty()) {
    name = *session.title;
  } else if (session.cwd && !LastPart(*session.cwd).empty()) {
    name = std::string(LastPart(*session.cwd));
  } else if (session.sessionId && !session.sessionId->empty()) {
    name = *session.sessionId;
  } else {
    name = session.file;
  }
  AlertText text;
  text.summary = CutToBytes(ForTerminal(name + " " + StatePhrase(ShownState(session).value_or(""))),
                            kMostAlertTextBytes);
  std::string body;
  if (session.detail && !session.detail->empty()) body = ForTerminal(*session.detail);
  if (session.cwd && !session.cwd->empty()) {
    if (!body.empty()) body += "\n";
    // A remote session's folder is shortened by the home of its own machine, not by this one's.
    body += ForTerminal(ShownFolder(*session.cwd, session.remote ? session.remoteHome : home));
  }
  text.body = CutToBytes(std::move(body), kMostAlertTextBytes);
  return text;
}

AlertPlanner::AlertPlanner(AlertRules rules) : rules_(std::move(rules)) {}

// A session that turns stale fails this test too, so Update ends its episode and closes its alert
// even though the state shown may be the same.
bool AlertPlanner::InAlertState(const Session& session, platform::Ticks now) const {
  const std::optional<std::string> state = ShownState(session);
  if (!state) return false;
  if (std::find(rules_.states.begin(), rules_.states.end(), *state) == rules_.states.end()) {
    return false;
  }
  ViewOptions view;
  view.now = now;
  view.staleAfterSeconds = rules_.staleAfterSeconds;
  // A gone session's file is never refreshed, so only a live one can be
  // stale.
  return IsGone(session) || !IsStale(session, view);
}

std::vector<AlertAction> AlertPlanner::Update(const std::vector<Session>& sessions,
                                              platform::Ticks now,
                                              const LookedAtQuestion& lookedAt) {
  std::vector<AlertAction> closes;
  std::vector<AlertAction> others;
  const platform::Ticks delay = rules_.afterSeconds * store::kTicksPerSecond;
  std::set<std::string> present;
  for (const Session& session : sessions) {
    const std::string key = AlertKey(session);
    present.insert(key);
    auto found = episodes_.find(key);
    const bool inState = InAlertState(session, now);
    const std::string state = ShownState(session).value_or("");
    // A change from one alert state straight to another ends the old episode here and opens a new
    // one below in the same call, with its own delay and alert.
    if (found != episodes_.end() && (!inState || found->second.state != state)) {
      if (found->second.alerted) {
        // lastSeen_ still holds the previous snapshot's session here, since it is overwritten only
        // at the end of this pass.
        closes.push_back({AlertStep::Close, key, lastSeen_[key], std::nullopt});
      }
      episodes_.erase(found);
      found = episodes_.end();
    }
    if (inState) {
      if (found == episodes_.end()) {
        Episode episode;
        episode.state = state;
        episode.entered = now;
        // A session already waiting when the alerts start has waited
        // since its last update.
        if (!started_ && session.updated && *session.updated < now) {
          // With a delay of 30 s and an update 45 s ago, the alert is due in this same call. A
          // time in the future is ignored, as it would lengthen the wait.
          episode.entered = *session.updated;
        }
        // A session that was gone before the alerts started ended while
        // nobody watched: that is no news to alert.
        episode.quiet = !started_ && state == "gone";
        if (const auto last = lastSeen_.find(key); last != lastSeen_.end()) {
          episode.before = last->second;
        }
        found = episodes_.emplace(key, std::move(episode)).first;
      }
      Episode& episode = found->second;
      // Once alerted, the user's attention is not asked about again; only a changed text leads to
      // another step.
      if (episode.alerted) {
        AlertText text = AlertTextOf(session, rules_.home);
        if (text.summary != episode.shownText.summary || text.body != episode.shownText.body) {
          episode.shownText = std::move(text);
          others.push_back({AlertStep::Update, key, session, std::nullopt});
        }
      } else if (!episode.quiet && now - episode.entered >= delay) {
        // Without a question to ask, the user counts as not looking. No answer sets asking, true
        // sets heldBack, and either way the next Update asks again; only false shows the alert.
        const std::optional<bool> looked = lookedAt ? lookedAt(session) : std::optional(false);
        episode.asking = !looked.has_value();
        episode.heldBack = looked == true;
        if (looked == false) {
          episode.alerted = true;
          episode.shownText = AlertTextOf(session, rules_.home);
          others.push_back({AlertStep::Show, key, session, episode.before});
        }
      }
    }
    lastSeen_[key] = session;
  }
  // Ends the episodes of sessions missing from this snapshot. This must come before lastSeen_ is
  // pruned, because the Close carries the session from there.
  for (auto it = episodes_.begin(); it != episodes_.end();) {
    if (present.count(it->first) != 0) {
      ++it;
      continue;
    }
    if (it->second.alerted) {
      closes.push_back({AlertStep::Close, it->first, lastSeen_[it->first], std::nullopt});
    }
    it = episodes_.erase(it);
  }
  for (auto it = lastSeen_.begin(); it != lastSeen_.end();) {
    it = present.count(it->first) != 0 ? std::next(it) : lastSeen_.erase(it);
  }
  started_ = true;
  // A session that changed state has a Close and perhaps a Show under one key; with the Close
  // first, it cannot take back the new alert.
  closes.insert(closes.end(), std::make_move_iterator(others.begin()),
                std::make_move_iterator(others.end()));
  return closes;
}

std::optional<platform::Ticks> AlertPlanner::NextDue() const {
  std::optional<platform::Ticks> due;
  const platform::Ticks delay = rules_.afterSeconds * store::kTicksPerSecond;
  for (const auto& [file, episode] : episodes_) {
    // Episodes past their delay are skipped, as their end time has gone by and would make the
    // caller wake at once, again and again.
    if (episode.alerted || episode.heldBack || episode.asking || episode.quiet) continue;
    const platform::Ticks end = episode.entered + delay;
    if (!due || end < *due) due = end;
  }
  return due;
}

void RetrySchedule::Failed(platform::Ticks now) {
  if (failing_ && now < next_) return;
  failing_ = true;
  // Failures at 0, 1 and 3 s set the next retry to 1, 3 and 7 s. The delay goes from 32 s to 60 s,
  // not 64.
  next_ = now + delay_;
  delay_ = std::min(delay_ * 2, kLongestDelay);
}

void RetrySchedule::Succeeded() {
  // next_ keeps its old value, which is not read while failing_ is false.
  failing_ = false;
  delay_ = kFirstDelay;
}

bool RetrySchedule::Due(platform::Ticks now) const { return !failing_ || now >= next_; }

std::optional<platform::Ticks> RetrySchedule::Next() const {
  if (!failing_) return std::nullopt;
  return next_;
}

bool AlertPlanner::WaitsForLookAway() const {
  return std::any_of(episodes_.begin(), episodes_.end(),
                     [](const auto& entry) { return entry.second.heldBack; });
}

}  // namespace sessions
