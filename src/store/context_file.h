// The session's context file: the machine, host process and terminal it runs in, and its title.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/json_reader.h"
#include "platform/system.h"
#include "store/locations.h"

namespace store {

inline constexpr std::size_t kTitleLimit = 80;  // code points
inline constexpr int kHostSearchSteps = 3;
// The longest environment value a context file keeps, in bytes of UTF-8;
// a longer one is stored as null.
inline constexpr std::size_t kEnvironmentLimit = 512;

// The title of a prompt: its first line that holds more than blanks, with
// the blanks at both ends removed, cut after 80 code points (never inside a
// UTF-8 sequence). Blanks are the characters of Unicode's White_Space
// property and the invisible U+180E, U+200B, U+2060 and U+FEFF. nullopt
// when no line holds anything. Lines end at LF, CR or CR LF.
[[nodiscard]] std::optional<std::string> TitleOf(std::string_view prompt);

// True for the executable names of shells that only run the hook command
// (sh, dash, bash, zsh, fish, busybox, cmd.exe, powershell.exe, pwsh.exe),
// compared without case and with or without ".exe".
[[nodiscard]] bool IsCommandShell(std::string_view name);

struct HostProcess {
  std::uint32_t pid = 0;
  std::string name;
  // Empty where the platform cannot tell one process from a later one.
  std::string started;
  bool operator==(const HostProcess&) const = default;
};

// The host process: the hook's parent, or, while that is a command shell,
// its parent in turn, at most three steps up; where the platform cannot
// name processes, the leader of the hook's process group (the parent when
// the hook leads it itself). nullopt when the parent (or that leader) is
// not running or not known. Never fails.
[[nodiscard]] std::optional<HostProcess> FindHostProcess(platform::System& system) noexcept;

// Everything a context file holds but its time.
struct SessionContext {
  std::string sessionId;
  std::string machine;
  std::string platform;
  std::string bootId;
  std::optional<HostProcess> host;
  std::optional<std::string> tmux;
  std::optional<std::string> tmuxPane;
  std::optional<std::string> weztermPane;
  std::optional<std::string> kittyWindowId;
  std::optional<std::string> wtSession;
  std::optional<std::string> title;
  // Read back from older files without them as absent.
  std::optional<std::string> kittyListenOn;    // KITTY_LISTEN_ON
  std::optional<std::string> screenSession;    // STY
  std::optional<std::string> screenWindow;     // WINDOW
  std::optional<std::string> weztermSocket;    // WEZTERM_UNIX_SOCKET
  std::optional<std::string> zellijSession;    // ZELLIJ_SESSION_NAME
  std::optional<std::string> zellijPane;       // ZELLIJ_PANE_ID
  std::optional<std::uint64_t> consoleWindow;  // Windows: the console's window handle
  bool operator==(const SessionContext&) const = default;
};

// The context document in the store's byte form. An empty machine,
// platform, boot id, host name or start is written as null.
std::string ContextDocument(const SessionContext& context, platform::Ticks now);

// Reads a context document back; members that are missing or of another
// type stay empty. Throws platform::Failure(Syntax) on a text that is not
// JSON, and never on its members.
SessionContext ReadContext(std::string_view bytes);

// The path of the context file that goes with the session file `fileName`
// (the safe file name with ".json").
std::string ContextPath(IndicatorContract& contract, std::string_view fileName, char separator);

// True for the events that write the context file.
[[nodiscard]] bool RecordsContext(std::string_view eventName);

// Writes the context file of the session for one of the events that
// RecordsContext names: machine, host process and terminal as they are now,
// the title from the event's prompt (or, without one, the title stored
// before). Like the session file it goes through a temporary file and a
// move, and a stored file with a later time is kept, checked and replaced
// under the store's lock file `lockPath` (PublishAtomically). Never fails:
// a failure leaves the file as it was.
void RecordContext(platform::System& system, const std::string& lockPath, const std::string& path,
                   std::string_view sessionId, std::string_view eventName,
                   const input::Document& event, platform::Ticks now) noexcept;

}  // namespace store
