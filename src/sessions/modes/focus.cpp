#include "sessions/modes/focus.h"

#include "sessions/modes/read_once.h"
#include "sessions/terminals/focus.h"

namespace sessions {

int RunFocus(const ModeContext& context, const std::string& target) {
  ViewOptions view = context.view;
  const auto snapshot = ReadOnce(context, view);
  if (!snapshot) return 1;
  // A session of another host is brought forward by that host's reader.
  const Session* session = FocusTarget(*snapshot, target);
  if (session != nullptr && session->remote) {
    return FocusRemote(context.reader, context.hosts, *session);
  }
  return FocusCommand(context.system, context.reader, *snapshot, target);
}

}  // namespace sessions
