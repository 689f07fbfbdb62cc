/*
 * Scans the bytes once from left to right and adds a key for each one it recognizes, in the order
 * they came.
 */
#include "sessions/terminals/view_keys.h"

namespace sessions {

std::vector<ViewKey> ReadViewKeys(std::string_view bytes) {
  std::vector<ViewKey> keys;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\x1b') {
      // A sequence: ESC, then [ or O, then parameters and a final letter.
      if (i + 1 >= bytes.size() || (bytes[i + 1] != '[' && bytes[i + 1] != 'O')) continue;
      std::size_t end = i + 2;
      while (end < bytes.size() && !(bytes[end] >= '@' && bytes[end] <= '~')) ++end;
      // Only a sequence without parameters counts: ESC [ A is Up, while ESC [ 1 ; 5 A is skipped
      // whole.
      if (end < bytes.size() && end == i + 2) {
        if (bytes[end] == 'A') keys.push_back(ViewKey::Up);
        if (bytes[end] == 'B') keys.push_back(ViewKey::Down);
      }
      // This is the final letter, which the loop's own step then passes.
      i = end;
      continue;
    }
    if (c == 'k') keys.push_back(ViewKey::Up);
    if (c == 'j') keys.push_back(ViewKey::Down);
    if (c == '\r' || c == '\n') keys.push_back(ViewKey::Focus);
    if (c == 'a') keys.push_back(ViewKey::FocusAttention);
  }
  return keys;
}

}  // namespace sessions
