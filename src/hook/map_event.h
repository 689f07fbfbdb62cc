// The mapping from a hook event to the indicator state of its session.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "input/json_reader.h"

namespace hook {

// The state to store, and its detail. No update is the pair (nullopt,
// nullopt); a present detail may be empty.
struct StateUpdate {
  std::optional<std::string> state;
  std::optional<std::string> detail;

  friend bool operator==(const StateUpdate&, const StateUpdate&) = default;
};

// Maps an event name and the parsed event to a StateUpdate by the event
// table. Reads only the members that the event's rows name, each once, all
// before any test. Throws platform::Failure(Text) when such a member's string
// cannot be decoded; raises nothing else.
[[nodiscard]] StateUpdate MapEvent(std::string_view eventName, const input::Document& event);

// Whether `phrase` (ASCII) occurs in `text` (UTF-8) when each UTF-16 code
// unit of both is upper-cased by the invariant simple case mapping.
bool ContainsIgnoringCase(std::string_view text, std::string_view phrase);

}  // namespace hook
