#include "sessions/terminals/kitty_terminal.h"

#include <utility>
#include <vector>

#include "input/json_reader.h"
#include "platform/byte_buffer.h"
#include "sessions/model/text.h"
#include "sessions/terminals/terminal_socket.h"

namespace sessions {

namespace {

constexpr char kKitty[] = "kitty";

// One value of the listing, as far as the window search needs it: member
// names are compared by their raw text, which kitty writes in plain ASCII.
struct Node {
  input::Token kind = input::Token::Null;
  std::string_view span;
  // An object's members: their names, and their values in the same order
  // (a vector of a type still being defined may hold only that type).
  std::vector<std::string_view> keys;
  std::vector<Node> values;
  std::vector<Node> items;

  const Node* Member(std::string_view name) const {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == name) return &values[i];
    }
    return nullptr;
  }
  // The first of `names` that is present, true; false when none is.
  bool Flag(std::initializer_list<std::string_view> names) const {
    for (const std::string_view name : names) {
      if (const Node* value = Member(name)) return value->kind == input::Token::True;
    }
    return false;
  }
  std::optional<std::uint64_t> Number(std::string_view name) const {
    const Node* value = Member(name);
    if (value == nullptr || value->kind != input::Token::Number) return std::nullopt;
    return DecimalNumber(value->span, ~0ull);
  }
  const std::vector<Node>& Items(std::string_view name) const {
    static const std::vector<Node> kNone;
    const Node* value = Member(name);
    return value == nullptr ? kNone : value->items;
  }
};

// The value whose first token the walker is at. The document was checked
// when it was parsed, nesting included.
Node Build(input::TokenWalker& walker) {
  Node node;
  node.kind = walker.Current();
  node.span = walker.Span();
  if (node.kind == input::Token::BeginObject) {
    while (walker.Next() && walker.Current() == input::Token::Name) {
      const std::string_view name = walker.Span();
      if (!walker.Next()) break;
      node.values.push_back(Build(walker));
      node.keys.push_back(name);
    }
  } else if (node.kind == input::Token::BeginArray) {
    while (walker.Next() && walker.Current() != input::Token::EndArray) {
      node.items.push_back(Build(walker));
    }
  }
  return node;
}

// The checked socket and window of a context, or why they cannot be used.
struct KittyPlace {
  std::string socket;
  std::uint64_t window = 0;
  std::string problem;
};

KittyPlace PlaceOf(const store::SessionContext& context) {
  KittyPlace place;
  if (!context.kittyWindowId) {
    place.problem = "kitty gave the session no window id";
    return place;
  }
  const auto window = DecimalNumber(*context.kittyWindowId);
  if (!window || *window == 0) {
    place.problem = "the recorded kitty window \"" + ForTerminal(*context.kittyWindowId) +
                    "\" is not a window id";
    return place;
  }
  place.window = *window;
  if (!context.kittyListenOn) {
    place.problem =
        "kitty has no remote control socket for the session (set allow_remote_control and "
        "listen_on unix:PATH in kitty.conf)";
    return place;
  }
  const std::string_view listen = *context.kittyListenOn;
  if (listen.rfind("unix:@", 0) == 0) {
    place.problem = "kitty listens on the abstract socket \"" + ForTerminal(listen) +
                    "\", whose owner cannot be checked (use listen_on unix:PATH)";
    return place;
  }
  if (listen.rfind("unix:", 0) != 0) {
    place.problem = "kitty listens on \"" + ForTerminal(listen) +
                    "\", not on a unix socket whose owner can be checked";
    return place;
  }
  place.socket = std::string(listen.substr(5));
  return place;
}

std::vector<std::string> KittyAt(const std::string& socket, std::vector<std::string> words) {
  std::vector<std::string> command = {kKitty, "@", "--to", "unix:" + socket};
  command.insert(command.end(), words.begin(), words.end());
  return command;
}

bool ShowsSession(const KittyWindow& window, const Showing& showing) {
  for (const std::uint32_t pid : window.pids) {
    if (showing.Shows(pid)) return true;
  }
  return false;
}

}  // namespace

KittyWindow FindKittyWindow(std::string_view listing, std::uint64_t window) {
  KittyWindow found;
  try {
    const input::Document document =
        input::Document::Parse(platform::ByteBuffer(std::string(listing)));
    input::TokenWalker walker(document, document.Root());
    if (!walker.Next()) return found;
    const Node root = Build(walker);
    for (const Node& osWindow : root.items) {
      for (const Node& tab : osWindow.Items("tabs")) {
        for (const Node& candidate : tab.Items("windows")) {
          if (candidate.Number("id") != window) continue;
          found.found = true;
          // kitty 0.26 names the active tab and window is_active_tab and
          // is_active_window; later versions is_active. is_focused of a
          // window alone means active in its tab.
          found.inFront = osWindow.Flag({"is_focused"}) &&
                          tab.Flag({"is_active_tab", "is_active", "is_focused"}) &&
                          candidate.Flag({"is_active_window", "is_active", "is_focused"});
          if (const auto pid = candidate.Number("pid"); pid && *pid <= 0xFFFFFFFFu) {
            found.pids.push_back(static_cast<std::uint32_t>(*pid));
          }
          for (const Node& process : candidate.Items("foreground_processes")) {
            if (const auto pid = process.Number("pid"); pid && *pid <= 0xFFFFFFFFu) {
              found.pids.push_back(static_cast<std::uint32_t>(*pid));
            }
          }
          return found;
        }
      }
    }
  } catch (...) {
    // Not a listing: no window in it.
  }
  return found;
}

bool KittyTerminal::Holds(const store::SessionContext& context) const {
  return context.kittyWindowId.has_value() || context.kittyListenOn.has_value();
}

FocusResult KittyTerminal::Focus(const store::SessionContext& context, Showing& showing) {
  const KittyPlace place = PlaceOf(context);
  if (!place.problem.empty()) return Failed(place.problem);
  if (auto refusal = CheckTerminalSocket(reader_, kKitty, place.socket)) {
    return Failed(std::move(*refusal));
  }
  const std::string name = "kitty window " + std::to_string(place.window);
  try {
    const ProgramResult listed = RunToEnd(reader_, KittyAt(place.socket, {"ls"}));
    if (listed.exitCode != 0) return Failed(ProgramFailure(kKitty, listed));
    const KittyWindow window = FindKittyWindow(listed.output, place.window);
    if (!window.found) return Failed("there is no " + name + " any more");
    if (!showing.host.problem.empty()) return Failed(showing.host.problem);
    // A window id is reused by a kitty started later; and around tmux the
    // window must run the client that shows the pane.
    if (!ShowsSession(window, showing)) return Failed(name + " does not show the session");
    const ProgramResult focused = RunToEnd(
        reader_,
        KittyAt(place.socket, {"focus-window", "--match", "id:" + std::to_string(place.window)}));
    if (focused.exitCode != 0) return Failed(ProgramFailure(kKitty, focused));
    return FocusResult{true, {}};
  } catch (const std::exception& failure) {
    return Failed("cannot run kitty: " + MessageLine(failure.what()));
  }
}

std::optional<bool> KittyTerminal::IsShown(const store::SessionContext& context, Showing& showing) {
  const KittyPlace place = PlaceOf(context);
  if (!place.problem.empty()) return std::nullopt;
  if (CheckTerminalSocket(reader_, kKitty, place.socket)) return false;
  try {
    const ProgramResult listed = RunToEnd(reader_, KittyAt(place.socket, {"ls"}));
    if (listed.exitCode != 0) return std::nullopt;
    const KittyWindow window = FindKittyWindow(listed.output, place.window);
    if (!window.found || !ShowsSession(window, showing)) return false;
    return window.inFront;
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace sessions
