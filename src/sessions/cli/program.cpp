#include "sessions/cli/program.h"

#include <algorithm>
#include <exception>

#include "platform/failure.h"
#include "platform/notifier.h"
#include "sessions/cli/options.h"
#include "sessions/model/ordering.h"
#include "sessions/model/snapshot.h"
#include "sessions/model/text.h"
#include "sessions/modes/answer.h"
#include "sessions/modes/answer_hook.h"
#include "sessions/modes/prune.h"
#include "sessions/modes/watch.h"
#include "sessions/outputs/alerter.h"
#include "sessions/outputs/emit.h"
#include "sessions/sources/local_store.h"
#include "sessions/sources/remote_hosts.h"
#include "sessions/sources/session_context.h"
#include "sessions/terminals/focus.h"
#include "sessions/views/json_view.h"
#include "sessions/views/listing.h"
#include "sessions/views/summary.h"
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

// Alerts: a watch without a screen, its companion the alerter.
int RunAlerts(platform::System& system, platform::ReaderSystem& reader, const Options& options,
              const std::string& storeFolder, const ViewOptions& view, const HostSettings& hosts) {
  std::unique_ptr<platform::Notifier> desktop;
  if (options.notify) {
    std::string whyNot;
    desktop = platform::MakeDesktopNotifier(whyNot);
    if (!desktop) {
      reader.WriteError(std::string(kProgram) + whyNot + "\n");
      return 2;
    }
  }
  AlertSettings alerts;
  alerts.rules.states = options.notifyOn;
  alerts.rules.afterSeconds = options.notifyAfterSeconds;
  alerts.rules.staleAfterSeconds = options.staleAfterSeconds;
  alerts.rules.home = view.home;
  alerts.command = options.notifyCommand;
  PaneFocus focus(system, reader, storeFolder);
  Alerter alerter(reader, alerts, desktop.get(), focus);
  alerter.Start();
  WatchSettings settings;
  settings.store = storeFolder;
  settings.view = view;
  settings.output = WatchOutput::Nothing;
  settings.intervalSeconds = 3600;
  settings.companion = &alerter;
  // Only gone alerts need the hosts looked at between changes.
  settings.followLiveness = std::find(alerts.rules.states.begin(), alerts.rules.states.end(),
                                      "gone") != alerts.rules.states.end();
  settings.hosts = hosts;
  return RunWatch(system, reader, settings);
}

int Run(platform::System& system, platform::ReaderSystem& reader,
        const std::vector<std::string>& arguments) {
  const Parsed parsed = ParseOptions(arguments);
  // The help and the version: a failed write of them is a failure too.
  if (!parsed.output.empty() && !Emit(reader, parsed.output)) return 1;
  if (!parsed.error.empty()) reader.WriteError(parsed.error);
  if (!parsed.options) return parsed.exitCode;
  const Options& options = *parsed.options;

  std::string storeFolder;
  if (options.store) {
    storeFolder = *options.store;
    // A folder named by hand that is not there is a mistyped path, not a
    // store the hook has yet to make: saying so beats an empty listing.
    // Other failures to read it are told as the store's own below.
    bool missing = false;
    try {
      missing = !reader.ListFolder(storeFolder);
    } catch (const platform::Failure&) {
    }
    if (missing) {
      reader.WriteError(std::string(kProgram) + "--store: " + ForTerminal(storeFolder) +
                        " does not exist\n");
      return 1;
    }
  } else {
    // The hook's own rule and code give the store's place.
    store::IndicatorContract contract(system);
    storeFolder = contract.StoreFolder();
  }

  if (options.answerHook) {
    return RunAnswerHook(system, reader, storeFolder,
                         std::chrono::seconds(options.answerWaitSeconds));
  }
  if (!options.answer.empty() && options.hosts.empty()) {
    return RunAnswer(system, reader, storeFolder, options.answer[0],
                     *AnswerNamed(options.answer[1]));
  }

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

  HostSettings hosts;
  if (!options.hosts.empty()) {
    const auto ssh = SshWords(system);
    if (!ssh) {
      reader.WriteError(std::string(kProgram) +
                        "LANTERNFLY_SSH has an unterminated quote or ends in a backslash\n");
      return 2;
    }
    hosts.ssh = *ssh;
    hosts.hosts = options.hosts;
    hosts.remoteCommand = options.remoteCommand;
    hosts.timeoutSeconds = options.hostTimeoutSeconds;
  }

  if (options.Alerts()) return RunAlerts(system, reader, options, storeFolder, view, hosts);
  if (options.watch) {
    WatchSettings settings;
    settings.hosts = hosts;
    settings.store = storeFolder;
    settings.view = view;
    settings.onChange = options.onChange;
    settings.format = options.format;
    settings.intervalSeconds = options.intervalSeconds;
    // A dumb terminal has no full screen: it gets the lines.
    const bool fullScreen = reader.OutputIsTerminal() && !DumbTerminal(system);
    // The full screen shows pending requests and answers them.
    settings.view.requests = fullScreen && !options.summary && !options.json;
    settings.output = options.summary ? WatchOutput::Summary
                      : options.json  ? WatchOutput::JsonLines
                      : fullScreen    ? WatchOutput::Screen
                                      : WatchOutput::Lines;
    return RunWatch(system, reader, settings);
  }

  // The hosts are asked first, so that they answer while the local store
  // is read.
  std::optional<HostQuery> query;
  if (!hosts.hosts.empty()) query.emplace(reader, hosts, std::vector<std::string>{"--json"});
  StoreSnapshot snapshot;
  try {
    snapshot = LoadSnapshot(system, reader, storeFolder);
  } catch (const platform::Failure& failure) {
    reader.WriteError(std::string(kProgram) +
                      "cannot read the store: " + ForTerminal(failure.what()) + "\n");
    return 1;
  }
  // The clock is read after the files, so that no file looks newer than
  // the reading.
  std::vector<HostRun> runs;
  if (query) runs = query->Finish();
  view.now = system.UtcNow();
  if (query) MergeAnswers(snapshot, hosts, runs, view.now);

  if (!options.answer.empty()) {
    return RunAnswerWithHosts(system, reader, storeFolder, snapshot, hosts, options.answer[0],
                              *AnswerNamed(options.answer[1]));
  }
  if (options.prune) return Prune(system, reader, snapshot, view, options.dryRun);
  if (options.focus) {
    // A session of another host is brought forward by that host's reader.
    const Session* target = FocusTarget(snapshot, *options.focus);
    if (target != nullptr && target->remote) return FocusRemote(reader, hosts, *target);
    return FocusCommand(system, reader, snapshot, *options.focus);
  }
  std::string out;
  if (options.summary) {
    out = SummaryView(snapshot, view, options.format);
  } else if (options.json) {
    out = JsonView(snapshot, view, PendingRequests(system, reader, storeFolder).requests);
  } else {
    out = ListingView(snapshot, view);
  }
  if (!out.empty() && !Emit(reader, out)) return 1;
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
