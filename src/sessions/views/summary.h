// The one-line summary of a store snapshot, plain or from a template.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sessions/model/ordering.h"
#include "sessions/model/snapshot.h"

namespace sessions {

// The error message for a summary template with an unknown placeholder,
// or nullopt when every "{name}" in it is known.
std::optional<std::string> CheckTemplate(std::string_view format);

// The summary line with its LF, or nothing at all when there are no
// sessions. Without a template: the non-zero counts, as in
// "1 attention, 2 working, 1 stale". A template takes {attention},
// {working}, {done}, {other}, {stale} and {total}. Stale sessions count
// only as stale. Hosts that could not be asked add "(1 host unreachable)"
// or "(N hosts unreachable)" after the counts.
std::string SummaryView(const StoreSnapshot& snapshot, const ViewOptions& options,
                        const std::optional<std::string>& format);

}  // namespace sessions
