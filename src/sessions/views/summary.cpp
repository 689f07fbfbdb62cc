/*
 * Sorts the sessions of a snapshot into counts and writes them as one line, either the non-zero
 * counts joined by commas or a template with its placeholders filled in. SummaryView never calls
 * CheckTemplate and copies an unknown placeholder unchanged, so a caller that wants it rejected
 * has to check the template first. Each function holds its own list of names, and the two must
 * stay in step.
 */
#include "sessions/views/summary.h"

#include <algorithm>

namespace sessions {

std::optional<std::string> CheckTemplate(std::string_view format) {
  static const std::string_view kKnown[] = {"attention", "working", "done", "other",
                                            "gone",      "stale",   "total"};
  std::size_t pos = 0;
  while ((pos = format.find('{', pos)) != std::string_view::npos) {
    const std::size_t end = format.find('}', pos);
    if (end == std::string_view::npos) break;
    const std::string_view name = format.substr(pos + 1, end - pos - 1);
    // Only ASCII letters and underscores make a placeholder name, so "{}" or "{a b}" passes as
    // plain text, while "{Total}" is reported because case counts.
    const bool word = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    });
    if (word && std::find(std::begin(kKnown), std::end(kKnown), name) == std::end(kKnown)) {
      return "unknown placeholder {" + std::string(name) +
             "} (known: {attention} {working} {done} {other} {gone} {stale} {total})";
    }
    pos = end;
  }
  return std::nullopt;
}

std::string SummaryView(const StoreSnapshot& snapshot, const ViewOptions& options,
                        const std::optional<std::string>& format) {
  std::size_t unreachable = 0;
  for (const RemoteStatus& status : snapshot.remotes) unreachable += status.ok ? 0 : 1;
  // An unreachable host keeps the line alive without sessions: the plain form is then just "(1
  // host unreachable)".
  if (snapshot.sessions.empty() && unreachable == 0) return {};
  std::size_t counts[4] = {0, 0, 0, 0};  // attention, working, done, other
  std::size_t stale = 0;
  std::size_t gone = 0;
  for (const Session& session : snapshot.sessions) {
    // Gone is tested before stale and each session lands in one count, so the six counts add up to
    // the total.
    if (IsGone(session)) {
      ++gone;
    } else if (IsStale(session, options)) {
      ++stale;
    } else {
      // Ranks of 3 and above share the last slot, which keeps the index inside the array.
      ++counts[std::min(StateRank(session.state), 3)];
    }
  }
  // The order matters: the plain line prints the first six in this order, and the total stays last
  // so that its loop leaves it out.
  const std::pair<std::string_view, std::size_t> named[] = {{"attention", counts[0]},
                                                            {"working", counts[1]},
                                                            {"done", counts[2]},
                                                            {"other", counts[3]},
                                                            {"gone", gone},
                                                            {"stale", stale},
                                                            {"total", snapshot.sessions.size()}};
  std::string out;
  if (!format) {
    for (std::size_t i = 0; i < 6; ++i) {
      if (named[i].second == 0) continue;
      if (!out.empty()) out += ", ";
      out += std::to_string(named[i].second) + " " + std::string(named[i].first);
    }
  } else {
    const std::string& f = *format;
    std::size_t i = 0;
    while (i < f.size()) {
      bool replaced = false;
      if (f[i] == '{') {
        for (const auto& [name, count] : named) {
          // The brace must follow the name directly. In "{done}!" with two done, the name matches
          // at 1 and the brace at 5, "2" is written and `i` moves by 6 to the "!".
          if (f.compare(i + 1, name.size(), name) == 0 && i + 1 + name.size() < f.size() &&
              f[i + 1 + name.size()] == '}') {
            out += std::to_string(count);
            i += name.size() + 2;
            replaced = true;
            break;
          }
        }
      }
      if (!replaced) out += f[i++];
    }
  }
  // The note is added after a filled-in template too, not only after the plain counts.
  if (unreachable > 0) {
    if (!out.empty()) out += ' ';
    out += "(" + std::to_string(unreachable) + (unreachable == 1 ? " host" : " hosts") +
           " unreachable)";
  }
  out += '\n';
  return out;
}

}  // namespace sessions
