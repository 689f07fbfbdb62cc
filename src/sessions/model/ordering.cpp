#include "sessions/model/ordering.h"

#include <algorithm>

#include "sessions/model/durations.h"
#include "sessions/model/text.h"

namespace sessions {

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Windows folders ("C:\...") compare without regard to letter case.
bool SameFolderText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const bool windows = a.size() >= 2 && a[1] == ':';
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = windows ? LowerAscii(a[i]) : a[i];
    const char y = windows ? LowerAscii(b[i]) : b[i];
    if (x != y && !(windows && IsSeparator(x) && IsSeparator(y))) return false;
  }
  return true;
}

}  // namespace

int StateRank(const std::optional<std::string>& state) {
  if (!state) return 4;
  if (*state == "attention") return 0;
  if (*state == "working") return 1;
  if (*state == "done") return 2;
  return 3;
}

std::string Shown(const std::optional<std::string>& text) { return text ? ForTerminal(*text) : ""; }

std::vector<const Session*> Ordered(const StoreSnapshot& snapshot, std::size_t first) {
  std::vector<const Session*> order;
  order.reserve(snapshot.sessions.size());
  for (const Session& session : snapshot.sessions) order.push_back(&session);
  // A strict order: no two sessions share file name and host, so a partial
  // sort gives the same first sessions as a whole one.
  const auto before = [](const Session* a, const Session* b) {
    // Gone sessions come right after "done".
    const auto rank = [](const Session* s) { return IsGone(*s) ? 5 : 2 * StateRank(s->state); };
    const int ra = rank(a);
    const int rb = rank(b);
    if (ra != rb) return ra < rb;
    if (a->updated != b->updated) {
      // An unreadable time after every readable one. Sessions that need
      // the user come in the order they asked, the one that has waited
      // longest first; the others most recent first.
      if (!a->updated || !b->updated) return a->updated.has_value();
      return ra == 0 ? *a->updated < *b->updated : *a->updated > *b->updated;
    }
    if (a->file != b->file) return a->file < b->file;
    return a->remote < b->remote;
  };
  if (first < order.size()) {
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(first),
                      order.end(), before);
    order.resize(first);
  } else {
    std::stable_sort(order.begin(), order.end(), before);
  }
  return order;
}

std::string_view SessionHome(const Session& session, const ViewOptions& options) {
  return session.remote ? std::string_view(session.remoteHome) : std::string_view(options.home);
}

std::string HostName(const Session& session) {
  return session.remote ? ForTerminal(*session.remote) : "local";
}

bool IsStale(const Session& session, const ViewOptions& options) {
  if (IsGone(session)) return false;
  const auto age = AgeSeconds(session, options.now);
  return age && *age > options.staleAfterSeconds;
}

std::string ShownFolder(std::string_view folder, std::string_view home) {
  while (home.size() > 1 && IsSeparator(home.back())) home.remove_suffix(1);
  if (home.empty() || folder.size() < home.size() ||
      !SameFolderText(folder.substr(0, home.size()), home)) {
    return std::string(folder);
  }
  if (folder.size() == home.size()) return "~";
  if (!IsSeparator(folder[home.size()])) return std::string(folder);
  return "~" + std::string(folder.substr(home.size()));
}

}  // namespace sessions
