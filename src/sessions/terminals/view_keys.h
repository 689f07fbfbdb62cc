// The keys of the live view, read from what the terminal sends.
#pragma once

#include <string_view>
#include <vector>

namespace sessions {

// What a key of the live view asks for.
enum class ViewKey { Up, Down, Focus, FocusAttention };

// The view keys in the bytes that a terminal sent: the arrow keys (ESC [ A
// and ESC [ B, or ESC O A and ESC O B), k and j, Enter (CR or LF) and a.
// Other bytes and sequences ask for nothing.
std::vector<ViewKey> ReadViewKeys(std::string_view bytes);

}  // namespace sessions
