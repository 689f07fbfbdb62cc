/*
 * Decides whether a terminal's socket may be used, from facts about "/" and the entries on the way
 * down to it. SocketRefusal only judges the facts it is given and returns the first reason it
 * finds, while CheckTerminalSocket has them gathered and passes them on. The order matters: the
 * path's form and the completeness of the facts come first, because the later checks find the
 * socket, its folder and the folders above by their place in the list.
 */
#include "sessions/terminals/terminal_socket.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "sessions/model/text.h"

namespace sessions {

namespace {

constexpr std::uint32_t kRoot = 0;
constexpr std::uint32_t kWritableByOthers = 0022;  // group and others may write
constexpr std::uint32_t kSticky = 01000;

std::string Quoted(std::string_view path) { return "\"" + ForTerminal(path) + "\""; }

// The number of entries below "/" of a plain absolute path; 0 when the
// path is not one.
std::size_t PlainEntries(std::string_view path) {
  if (path.size() < 2 || path.front() != '/') return 0;
  std::size_t count = 0;
  std::string_view rest = path.substr(1);
  while (true) {
    // "/tmp/a/s" gives 3. A trailing slash, as in "/tmp/", leaves an empty last entry and so gives
    // 0.
    const auto slash = rest.find('/');
    const std::string_view entry = rest.substr(0, slash);
    if (entry.empty() || entry == "." || entry == "..") return 0;
    ++count;
    if (slash == std::string_view::npos) return count;
    rest.remove_prefix(slash + 1);
  }
}

std::string OwnerText(std::uint32_t owner) { return "user id " + std::to_string(owner); }

}  // namespace

std::optional<std::string> SocketRefusal(std::string_view terminal, std::string_view path,
                                         const platform::SocketFacts& facts) {
  using platform::NodeKind;
  const std::string socket = std::string(terminal) + " socket " + Quoted(path);
  const std::size_t entries = PlainEntries(path);
  if (entries == 0) return "the " + socket + " is not a plain absolute path";
  if (!facts.told) return "cannot tell who owns the " + socket + " here";
  // This runs before the count is compared, so a missing or unreadable entry gets its own reason
  // even when the list is shorter than the path.
  for (std::size_t i = 0; i < facts.entries.size(); ++i) {
    const platform::NodeFacts& node = facts.entries[i];
    if (node.kind == NodeKind::Missing) return "there is no " + socket;
    if (node.kind == NodeKind::Unreadable) {
      return "cannot inspect " + Quoted(node.path) + " on the way to the " + socket + ": " +
             ForTerminal(node.error);
    }
  }
  // "/" and one entry for each part of the path.
  if (facts.entries.size() != entries + 1) return "cannot tell who owns the " + socket + " here";

  const platform::NodeFacts& last = facts.entries.back();
  if (last.kind == NodeKind::Link) return "the " + socket + " is a link";
  if (last.kind != NodeKind::Socket) return "the " + socket + " is not a socket";
  if (last.owner != facts.user) {
    return "the " + socket + " belongs to another user (" + OwnerText(last.owner) + ")";
  }
  // Entry 0 is "/", so for "/tmp/a/s" the socket is entry 3 and its folder entry 2.
  const platform::NodeFacts& folder = facts.entries[entries - 1];
  const std::string ofSocket = " of the " + socket;
  if (folder.kind == NodeKind::Link) return "the folder" + ofSocket + " is a link";
  if (folder.kind != NodeKind::Folder) return "the folder" + ofSocket + " is not a folder";
  if (folder.owner != facts.user) {
    return "the folder" + ofSocket + " belongs to another user (" + OwnerText(folder.owner) + ")";
  }
  // The sticky bit is no excuse here, unlike in the folders above: mode 01777 is refused.
  if ((folder.mode & kWritableByOthers) != 0) {
    return "the folder" + ofSocket + " can be written by other users";
  }
  // For "/tmp/a/s" this looks at "/" and "/tmp". A "/tmp" of root's with mode 01777 passes,
  // because in a sticky folder other users cannot rename or remove an entry that is not theirs.
  for (std::size_t i = 0; i + 1 < entries; ++i) {
    const platform::NodeFacts& above = facts.entries[i];
    const bool trusted = above.owner == facts.user || above.owner == kRoot;
    // Even a link of the user's own is refused; one of root's passes without a look at its mode.
    if (above.kind == NodeKind::Link && above.owner != kRoot) {
      return "the " + socket + " is reached through a link (" + Quoted(above.path) + ")";
    }
    if (above.kind != NodeKind::Link &&
        (above.kind != NodeKind::Folder || !trusted ||
         ((above.mode & kWritableByOthers) != 0 && (above.mode & kSticky) == 0))) {
      return "the " + socket + " is reached through a folder that other users can change (" +
             Quoted(above.path) + ")";
    }
  }
  return std::nullopt;
}

std::optional<std::string> CheckTerminalSocket(platform::ReaderSystem& reader,
                                               std::string_view terminal, const std::string& path) {
  // A failed inspection has to end as a refusal, since nullopt would let the caller connect.
  try {
    return SocketRefusal(terminal, path, reader.InspectSocket(path));
  } catch (...) {
    return "cannot check the " + std::string(terminal) + " socket";
  }
}

}  // namespace sessions
