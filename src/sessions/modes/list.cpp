/*
 * Builds the chosen view whole in memory from one read of the store, then writes it in a single
 * call.
 */
#include "sessions/modes/list.h"

#include "sessions/modes/read_once.h"
#include "sessions/outputs/emit.h"
#include "sessions/sources/requests.h"
#include "sessions/views/json_view.h"
#include "sessions/views/listing.h"
#include "sessions/views/summary.h"

namespace sessions {

int RunList(const ModeContext& context, ListView kind, const std::optional<std::string>& format) {
  // A copy, since ReadOnce sets its `now` and the context is const.
  ViewOptions view = context.view;
  const auto snapshot = ReadOnce(context, view);
  if (!snapshot) return 1;
  std::string out;
  switch (kind) {
    case ListView::Summary:
      out = SummaryView(*snapshot, view, format);
      break;
    case ListView::Json:
      // Requests are read after the snapshot, so they can be newer than it.
      out = JsonView(*snapshot, view,
                     PendingRequests(context.system, context.reader, context.store).requests);
      break;
    case ListView::Listing:
      out = ListingView(*snapshot, view);
      break;
  }
  // An empty view writes nothing and still returns 0.
  if (!out.empty() && !Emit(context.reader, out)) return 1;
  return 0;
}

}  // namespace sessions
