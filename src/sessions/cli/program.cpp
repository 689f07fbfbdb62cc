#include "sessions/cli/program.h"

#include <exception>
#include <optional>

#include "platform/failure.h"
#include "sessions/cli/options.h"
#include "sessions/model/text.h"
#include "sessions/modes/alerts.h"
#include "sessions/modes/answer.h"
#include "sessions/modes/answer_hook.h"
#include "sessions/modes/focus.h"
#include "sessions/modes/list.h"
#include "sessions/modes/mode_context.h"
#include "sessions/modes/prune.h"
#include "sessions/modes/read_once.h"
#include "sessions/modes/watch.h"
#include "sessions/outputs/emit.h"
#include "store/locations.h"

namespace sessions {

namespace {

constexpr const char* kProgram = "lanternfly-sessions: ";

std::size_t WidthFromEnvironment(platform::System& system) {
  const auto columns = system.Environment("COLUMNS");
  if (!columns || columns->empty() || columns->size() > 6) return 0;
  std::size_t width = 0;
  for (const char c : *columns) {
    if (c < '0' || c > '9') return 0;
    width = width * 10 + static_cast<std::size_t>(c - '0');
  }
  return width;
}

// A terminal that says it cannot move the cursor or colour text.
bool DumbTerminal(platform::System& system) {
  const auto term = system.Environment("TERM");
  return term && *term == "dumb";
}

bool UseColor(platform::System& system, platform::ReaderSystem& reader, ColorWhen when) {
  if (when != ColorWhen::Auto) return when == ColorWhen::Always;
  const auto noColor = system.Environment("NO_COLOR");
  if (noColor && !noColor->empty()) return false;
  if (DumbTerminal(system)) return false;
  return reader.OutputIsTerminal();
}

// The store's folder: --store, else the hook's own. Nullopt, said on
// standard error, for a --store that is not there.
std::optional<std::string> StoreFolder(platform::System& system, platform::ReaderSystem& reader,
                                       const Options& options) {
  if (!options.store) {
    // The hook's own rule and code give the store's place.
    store::IndicatorContract contract(system);
    return contract.StoreFolder();
  }
  // The watch follows the store's path, which may be made later, and the
  // answer hook says nothing to anyone but the host.
  if (options.watch || options.answerHook) return *options.store;
  // A folder named by hand that is not there is a mistyped path, not a
  // store the hook has yet to make: saying so beats an empty listing.
  // Other failures to read it are told as the store's own by the modes.
  bool missing = false;
  try {
    missing = !reader.ListFolder(*options.store);
  } catch (const platform::Failure&) {
  }
  if (missing) {
    reader.WriteError(std::string(kProgram) + "--store: " + ForTerminal(*options.store) +
                      " does not exist\n");
    return std::nullopt;
  }
  return *options.store;
}

ViewOptions ViewFor(platform::System& system, platform::ReaderSystem& reader,
                    const Options& options) {
  ViewOptions view;
  view.staleAfterSeconds = options.staleAfterSeconds;
  view.home = system.ProfileFolder();
  view.color = UseColor(system, reader, options.color);
  if (reader.OutputIsTerminal()) {
    if (const auto size = reader.TerminalSizeNow()) {
      view.width = static_cast<std::size_t>(size->columns);
    }
  } else {
    view.width = WidthFromEnvironment(system);
  }
  return view;
}

// The hosts of --host and how to reach them; nullopt, said on standard
// error, when LANTERNFLY_SSH cannot be split into words.
std::optional<HostSettings> HostsFor(platform::System& system, platform::ReaderSystem& reader,
                                     const Options& options) {
  HostSettings hosts;
  if (options.hosts.empty()) return hosts;
  const auto ssh = SshWords(system);
  if (!ssh) {
    reader.WriteError(std::string(kProgram) +
                      "LANTERNFLY_SSH has an unterminated quote or ends in a backslash\n");
    return std::nullopt;
  }
  hosts.ssh = *ssh;
  hosts.hosts = options.hosts;
  hosts.remoteCommand = options.remoteCommand;
  hosts.timeoutSeconds = options.hostTimeoutSeconds;
  return hosts;
}

int AnswerHookMode(const ModeContext& context, const Options& options) {
  return RunAnswerHook(context.system, context.reader, context.store,
                       std::chrono::seconds(options.answerWaitSeconds));
}

int AnswerMode(const ModeContext& context, const Options& options) {
  const Answer answer = *AnswerNamed(options.answer[1]);
  if (context.hosts.hosts.empty()) {
    return RunAnswer(context.system, context.reader, context.store, options.answer[0], answer);
  }
  // A session of a host is answered there, so the hosts are listed first.
  ViewOptions view = context.view;
  const auto snapshot = ReadOnce(context, view);
  if (!snapshot) return 1;
  return RunAnswerWithHosts(context.system, context.reader, context.store, *snapshot, context.hosts,
                            options.answer[0], answer);
}

AlertChoice AlertsOf(const ModeContext& context, const Options& options) {
  AlertChoice choice;
  choice.desktop = options.notify;
  choice.command = options.notifyCommand;
  choice.states = options.notifyOn;
  choice.afterSeconds = options.notifyAfterSeconds;
  choice.terminal = options.notifyTerminal;
  choice.dumbTerminal = DumbTerminal(context.system);
  return choice;
}

// Alerts alone: a watch without a screen.
int AlertsMode(const ModeContext& context, const Options& options) {
  WatchSettings settings;
  settings.store = context.store;
  settings.view = context.view;
  settings.output = WatchOutput::Nothing;
  settings.hosts = context.hosts;
  return RunAlerts(context, AlertsOf(context, options), settings);
}

int WatchMode(const ModeContext& context, const Options& options) {
  WatchSettings settings;
  settings.hosts = context.hosts;
  settings.store = context.store;
  settings.view = context.view;
  settings.onChange = options.onChange;
  settings.format = options.format;
  settings.intervalSeconds = options.intervalSeconds;
  // A dumb terminal has no full screen: it gets the lines.
  const bool fullScreen = context.reader.OutputIsTerminal() && !DumbTerminal(context.system);
  // The full screen shows pending requests and answers them.
  settings.view.requests = fullScreen && !options.summary && !options.json;
  settings.output = options.summary ? WatchOutput::Summary
                    : options.json  ? WatchOutput::JsonLines
                    : fullScreen    ? WatchOutput::Screen
                                    : WatchOutput::Lines;
  // Notes through the terminal go beside the view.
  if (options.Alerts()) return RunAlerts(context, AlertsOf(context, options), settings);
  return RunWatch(context.system, context.reader, settings);
}

int PruneMode(const ModeContext& context, const Options& options) {
  return RunPrune(context, options.dryRun);
}

int FocusMode(const ModeContext& context, const Options& options) {
  return RunFocus(context, *options.focus);
}

int ListMode(const ModeContext& context, const Options& options) {
  const ListView kind = options.summary ? ListView::Summary
                        : options.json  ? ListView::Json
                                        : ListView::Listing;
  return RunList(context, kind, options.format);
}

// The modes, each chosen by its options; the first chosen runs, and the
// listing is what runs when no other is asked for. The options' rules
// keep all but alerts and focus apart, and alerts come first.
struct Mode {
  bool (*chosen)(const Options&);
  int (*run)(const ModeContext&, const Options&);
};
constexpr Mode kModes[] = {
    {[](const Options& o) { return o.answerHook; }, AnswerHookMode},
    {[](const Options& o) { return !o.answer.empty(); }, AnswerMode},
    {[](const Options& o) { return o.Alerts() && !o.watch; }, AlertsMode},
    {[](const Options& o) { return o.watch; }, WatchMode},
    {[](const Options& o) { return o.prune; }, PruneMode},
    {[](const Options& o) { return o.focus.has_value(); }, FocusMode},
    {[](const Options&) { return true; }, ListMode},
};

int Run(platform::System& system, platform::ReaderSystem& reader,
        const std::vector<std::string>& arguments) {
  const Parsed parsed = ParseOptions(arguments);
  // The help and the version: a failed write of them is a failure too.
  if (!parsed.output.empty() && !Emit(reader, parsed.output)) return 1;
  if (!parsed.error.empty()) reader.WriteError(parsed.error);
  if (!parsed.options) return parsed.exitCode;
  const Options& options = *parsed.options;

  const auto store = StoreFolder(system, reader, options);
  if (!store) return 1;
  const auto hosts = HostsFor(system, reader, options);
  if (!hosts) return 2;
  const ModeContext context{system, reader, *store, ViewFor(system, reader, options), *hosts};
  for (const Mode& mode : kModes) {
    if (mode.chosen(options)) return mode.run(context, options);
  }
  return 0;
}

}  // namespace

int Main(platform::System& system, platform::ReaderSystem& reader,
         const std::vector<std::string>& arguments) noexcept {
  try {
    return Run(system, reader, arguments);
  } catch (const std::exception& failure) {
    reader.WriteError(std::string(kProgram) + ForTerminal(failure.what()) + "\n");
  } catch (...) {
    reader.WriteError(std::string(kProgram) + "unexpected failure\n");
  }
  return 1;
}

}  // namespace sessions
