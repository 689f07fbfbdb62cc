// Whether a terminal's control socket, named by a file of the store, is
// the reader's own user's to talk to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/reader_system.h"

namespace sessions {

// Why the socket at `path`, as `facts` describe the way to it, must not be
// used by the reader; nullopt when it may. `terminal` names the terminal in
// the reason ("tmux"). The socket is used only when:
// - the path is absolute and plain (no empty, "." or ".." entry);
// - it is a socket owned by the reader's own effective user, not a link;
// - its folder is a folder, not a link, owned by that user and writable by
//   no one else;
// - every folder above is owned by that user or by root, and is writable
//   by others only when sticky; a link on the way is one of root's.
// So no other user can have put the socket there or swap it afterwards.
// The reason is one line, safe for a terminal. Where the facts cannot be
// told (Windows) the socket is refused. Never fails.
[[nodiscard]] std::optional<std::string> SocketRefusal(std::string_view terminal,
                                                       std::string_view path,
                                                       const platform::SocketFacts& facts);

// SocketRefusal of the socket at `path`, inspected now. Every terminal
// asks this before it runs anything that connects to a recorded socket.
// Never fails.
[[nodiscard]] std::optional<std::string> CheckTerminalSocket(platform::ReaderSystem& reader,
                                                             std::string_view terminal,
                                                             const std::string& path);

}  // namespace sessions
