#include "store/context_file.h"

#include <array>

#include "input/lookup.h"
#include "store/json_writer.h"
#include "store/session_file.h"
#include "store/timestamp.h"

namespace store {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string TextOr(const input::Document& document, std::string_view name) {
  try {
    return input::LookupText(document, name).value_or(std::string());
  } catch (...) {
    return {};
  }
}

std::optional<std::string> OptionalText(const input::Document& document, std::string_view name) {
  try {
    return input::LookupText(document, name);
  } catch (...) {
    return std::nullopt;
  }
}

// A whole positive number of at most `limit`, written in plain digits (up
// to twenty), the form a process id or a window handle is written in.
std::optional<std::uint64_t> ReadWholeNumber(const input::Document& document, std::string_view name,
                                             std::uint64_t limit) {
  const auto value = input::FindMember(document, name);
  if (!value) return std::nullopt;
  input::TokenWalker walker(document, *value);
  if (!walker.Next() || walker.Current() != input::Token::Number) return std::nullopt;
  const std::string_view digits = walker.Span();
  if (digits.empty() || digits.size() > 20) return std::nullopt;
  std::uint64_t number = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (number > (limit - digit) / 10) return std::nullopt;
    number = number * 10 + digit;
  }
  if (number == 0) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::string> TitleOf(std::string_view prompt) {
  while (!prompt.empty()) {
    const auto end = prompt.find_first_of("\r\n");
    const std::string_view line = Trimmed(prompt.substr(0, end));
    if (!line.empty()) {
      // Count code points by their first bytes; the cut falls before the
      // first byte of the 81st.
      std::size_t points = 0;
      std::size_t cut = 0;
      for (; cut < line.size(); ++cut) {
        if ((static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80) continue;
        if (points == kTitleLimit) break;
        ++points;
      }
      return std::string(Trimmed(line.substr(0, cut)));
    }
    if (end == std::string_view::npos) break;
    prompt.remove_prefix(end + 1);
  }
  return std::nullopt;
}

bool IsCommandShell(std::string_view name) {
  std::string lower;
  for (const char c : name) lower += Lower(c);
  if (lower.size() > 4 && lower.ends_with(".exe")) lower.resize(lower.size() - 4);
  static constexpr std::array<std::string_view, 9> kShells = {
      "sh", "dash", "bash", "zsh", "fish", "busybox", "cmd", "powershell", "pwsh"};
  for (const std::string_view shell : kShells) {
    if (lower == shell) return true;
  }
  return false;
}

std::optional<HostProcess> FindHostProcess(platform::System& system) noexcept {
  try {
    std::uint32_t pid = system.ParentProcessId();
    for (int step = 1; pid != 0; ++step) {
      const platform::ProcessFacts facts = system.DescribeProcess(pid);
      if (facts.presence == platform::ProcessPresence::Absent) return std::nullopt;
      if (step == 1 && facts.name.empty()) {
        // Without process names the shell that ran the hook, which ends
        // with it, cannot be told from the host. A host that runs its hook
        // commands in its own process group leads it (as a job of an
        // interactive shell does), so the group's leader is taken, unless
        // the hook leads it itself. A group whose leader has ended names
        // no host: what is left of it tells nothing.
        const std::uint32_t group = system.ProcessGroupId();
        if (group == 0 || group == system.ProcessId()) return HostProcess{pid, {}, facts.started};
        const platform::ProcessFacts leader = system.DescribeProcess(group);
        if (leader.presence != platform::ProcessPresence::Running) return std::nullopt;
        return HostProcess{group, {}, leader.started};
      }
      // A shell that ran the hook command is not the host, unless the walk
      // has gone as far as it may or the shell's parent is not known.
      if (step < kHostSearchSteps && facts.parent != 0 && IsCommandShell(facts.name)) {
        pid = facts.parent;
        continue;
      }
      return HostProcess{pid, facts.name, facts.started};
    }
  } catch (...) {
    // Without a host the context file says none.
  }
  return std::nullopt;
}

std::string ContextDocument(const SessionContext& context, platform::Ticks now) {
  const auto textOrNull = [](const std::string& text) -> std::optional<std::string_view> {
    if (text.empty()) return std::nullopt;
    return text;
  };
  JsonWriter writer;
  writer.MemberText("sessionId", context.sessionId);
  writer.MemberText("machine", textOrNull(context.machine));
  writer.MemberText("platform", textOrNull(context.platform));
  writer.MemberText("bootId", textOrNull(context.bootId));
  writer.MemberNumber(
      "hostPid", context.host ? std::optional<std::uint64_t>(context.host->pid) : std::nullopt);
  writer.MemberText("hostName", context.host ? textOrNull(context.host->name) : std::nullopt);
  writer.MemberText("hostStarted", context.host ? textOrNull(context.host->started) : std::nullopt);
  writer.MemberText("tmux", context.tmux);
  writer.MemberText("tmuxPane", context.tmuxPane);
  writer.MemberText("weztermPane", context.weztermPane);
  writer.MemberText("kittyWindowId", context.kittyWindowId);
  writer.MemberText("wtSession", context.wtSession);
  writer.MemberText("title", context.title);
  writer.MemberText("updatedUtc", TimestampText(now));
  writer.MemberText("kittyListenOn", context.kittyListenOn);
  writer.MemberText("screenSession", context.screenSession);
  writer.MemberText("screenWindow", context.screenWindow);
  writer.MemberText("weztermSocket", context.weztermSocket);
  writer.MemberText("zellijSession", context.zellijSession);
  writer.MemberText("zellijPane", context.zellijPane);
  writer.MemberNumber("consoleWindow", context.consoleWindow);
  return writer.Finish();
}

SessionContext ReadContext(std::string_view bytes) {
  const input::Document document = input::Document::Parse(
      platform::ByteBuffer(std::string(bytes)), input::ParseOptions{.skipByteOrderMark = false});
  SessionContext context;
  context.sessionId = TextOr(document, "sessionId");
  context.machine = TextOr(document, "machine");
  context.platform = TextOr(document, "platform");
  context.bootId = TextOr(document, "bootId");
  if (const auto pid = ReadWholeNumber(document, "hostPid", 0xFFFFFFFFu)) {
    context.host = HostProcess{static_cast<std::uint32_t>(*pid), TextOr(document, "hostName"),
                               TextOr(document, "hostStarted")};
  }
  context.tmux = OptionalText(document, "tmux");
  context.tmuxPane = OptionalText(document, "tmuxPane");
  context.weztermPane = OptionalText(document, "weztermPane");
  context.kittyWindowId = OptionalText(document, "kittyWindowId");
  context.wtSession = OptionalText(document, "wtSession");
  context.title = OptionalText(document, "title");
  context.kittyListenOn = OptionalText(document, "kittyListenOn");
  context.screenSession = OptionalText(document, "screenSession");
  context.screenWindow = OptionalText(document, "screenWindow");
  context.weztermSocket = OptionalText(document, "weztermSocket");
  context.zellijSession = OptionalText(document, "zellijSession");
  context.zellijPane = OptionalText(document, "zellijPane");
  context.consoleWindow = ReadWholeNumber(document, "consoleWindow", 0xFFFFFFFFFFFFFFFFull);
  return context;
}

std::string ContextPath(IndicatorContract& contract, std::string_view fileName, char separator) {
  return JoinPath(contract.ContextDirectory(), fileName, separator);
}

bool RecordsContext(std::string_view eventName) {
  return eventName == "SessionStart" || eventName == "UserPromptSubmit";
}

void RecordContext(platform::System& system, const std::string& path, std::string_view sessionId,
                   std::string_view eventName, const input::Document& event,
                   platform::Ticks now) noexcept {
  try {
    SessionContext context;
    context.sessionId = std::string(sessionId);
    if (eventName == "UserPromptSubmit") {
      if (const auto prompt = OptionalText(event, "prompt")) context.title = TitleOf(*prompt);
    }
    system.MakeFolders(FolderOf(path));
    // One read of the stored file answers both whether it is newer and
    // which title it holds.
    try {
      const input::Document stored =
          input::Document::Parse(platform::ByteBuffer(system.ReadWhole(path)),
                                 input::ParseOptions{.skipByteOrderMark = false});
      if (StoredTimeIsLater(stored, now)) return;
      if (!context.title) context.title = OptionalText(stored, "title");
    } catch (...) {
      // A missing file, or one that cannot be read, is written anew.
    }
    context.machine = system.MachineName();
    context.platform = system.PlatformName();
    context.bootId = system.BootId();
    context.host = FindHostProcess(system);
    context.tmux = system.Environment("TMUX");
    context.tmuxPane = system.Environment("TMUX_PANE");
    context.weztermPane = system.Environment("WEZTERM_PANE");
    context.kittyWindowId = system.Environment("KITTY_WINDOW_ID");
    context.wtSession = system.Environment("WT_SESSION");
    context.kittyListenOn = system.Environment("KITTY_LISTEN_ON");
    context.screenSession = system.Environment("STY");
    context.screenWindow = system.Environment("WINDOW");
    context.weztermSocket = system.Environment("WEZTERM_UNIX_SOCKET");
    context.zellijSession = system.Environment("ZELLIJ_SESSION_NAME");
    context.zellijPane = system.Environment("ZELLIJ_PANE_ID");
    if (const std::uint64_t window = system.ConsoleWindow()) context.consoleWindow = window;
    // A swap spares the file system the flush that a replacing move costs
    // on some of them, which would double the cost of a prompt's run; a
    // context file lost to a crash is only written again on the next
    // prompt.
    PublishAtomically(system, path, ContextDocument(context, now), Publish::Swap);
  } catch (...) {
    // The context is an addition: the session file stands without it.
  }
}

}  // namespace store
