#include "store/context_file.h"

#include <array>

#include "input/lookup.h"
#include "input/utf8.h"
#include "store/json_writer.h"
#include "store/session_file.h"
#include "store/timestamp.h"

namespace store {

namespace {

// The blanks that a title loses at its ends: every character of Unicode's
// White_Space property, and the invisible ones without width (U+180E,
// which was White_Space once, U+200B, U+2060 and U+FEFF), so that no
// title starts or ends with, or consists of, what cannot be seen. The
// joiners U+200C and U+200D stay: inside a title they shape what is shown.
bool IsBlank(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         c == 0x180E || (c >= 0x2000 && c <= 0x200B) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x2060 || c == 0x3000 || c == 0xFEFF;
}

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The number of bytes of the blank that starts the text, 0 when none.
std::size_t LeadingBlank(std::string_view text) {
  if (text.empty()) return 0;
  const input::Utf8Step step = input::DecodeUtf8(text, 0);
  return step.valid && IsBlank(step.codePoint) ? step.length : 0;
}

// The number of bytes of the blank that ends the text, 0 when none.
std::size_t TrailingBlank(std::string_view text) {
  std::size_t start = text.size();
  while (start > 0 && text.size() - start < 4) {
    --start;
    if (!IsContinuation(text[start])) break;
  }
  if (start == text.size()) return 0;
  const input::Utf8Step step = input::DecodeUtf8(text, start);
  return step.valid && step.length == text.size() - start && IsBlank(step.codePoint) ? step.length
                                                                                     : 0;
}

std::string_view Trimmed(std::string_view text) {
  while (const std::size_t n = LeadingBlank(text)) text.remove_prefix(n);
  while (const std::size_t n = TrailingBlank(text)) text.remove_suffix(n);
  return text;
}

// The value of an environment variable as a context file keeps it: null
// when it is not set or longer than kEnvironmentLimit.
std::optional<std::string> BoundedEnvironment(platform::System& system, const char* name) {
  std::optional<std::string> value = system.Environment(name);
  if (value && value->size() > kEnvironmentLimit) return std::nullopt;
  return value;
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

void RecordContext(platform::System& system, const std::string& lockPath, const std::string& path,
                   std::string_view sessionId, std::string_view eventName,
                   const input::Document& event, platform::Ticks now) noexcept {
  try {
    SessionContext context;
    context.sessionId = std::string(sessionId);
    if (eventName == "UserPromptSubmit") {
      if (const auto prompt = OptionalText(event, "prompt")) context.title = TitleOf(*prompt);
    }
    system.MakeFolders(FolderOf(path));
    if (!context.title) {
      // Without a title of its own the run keeps the stored one. The same
      // read spares the rest of the work when the stored file is later;
      // the check that decides is made again with the move.
      try {
        const input::Document stored =
            input::Document::Parse(platform::ByteBuffer(system.ReadWhole(path)),
                                   input::ParseOptions{.skipByteOrderMark = false});
        if (StoredTimeIsLater(stored, now)) return;
        context.title = OptionalText(stored, "title");
      } catch (...) {
        // A missing file, or one that cannot be read, is written anew.
      }
    }
    context.machine = system.MachineName();
    context.platform = system.PlatformName();
    context.bootId = system.BootId();
    context.host = FindHostProcess(system);
    context.tmux = BoundedEnvironment(system, "TMUX");
    context.tmuxPane = BoundedEnvironment(system, "TMUX_PANE");
    context.weztermPane = BoundedEnvironment(system, "WEZTERM_PANE");
    context.kittyWindowId = BoundedEnvironment(system, "KITTY_WINDOW_ID");
    context.wtSession = BoundedEnvironment(system, "WT_SESSION");
    context.kittyListenOn = BoundedEnvironment(system, "KITTY_LISTEN_ON");
    context.screenSession = BoundedEnvironment(system, "STY");
    context.screenWindow = BoundedEnvironment(system, "WINDOW");
    context.weztermSocket = BoundedEnvironment(system, "WEZTERM_UNIX_SOCKET");
    context.zellijSession = BoundedEnvironment(system, "ZELLIJ_SESSION_NAME");
    context.zellijPane = BoundedEnvironment(system, "ZELLIJ_PANE_ID");
    if (const std::uint64_t window = system.ConsoleWindow()) context.consoleWindow = window;
    // A swap spares the file system the flush that a replacing move costs
    // on some of them, which would double the cost of a prompt's run; a
    // context file lost to a crash is only written again on the next
    // prompt.
    (void)PublishAtomically(system, path, ContextDocument(context, now), NewerRule{lockPath, now},
                            Publish::Swap);
  } catch (...) {
    // The context is an addition: the session file stands without it.
  }
}

}  // namespace store
