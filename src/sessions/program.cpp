#include "sessions/program.h"

#include <algorithm>
#include <exception>

#include "platform/failure.h"
#include "platform/notifier.h"
#include "sessions/answer.h"
#include "sessions/answer_hook.h"
#include "sessions/focus.h"
#include "sessions/json_view.h"
#include "sessions/listing.h"
#include "sessions/notify_run.h"
#include "sessions/options.h"
#include "sessions/remote_hosts.h"
#include "sessions/session_context.h"
#include "sessions/store_snapshot.h"
#include "sessions/summary.h"
#include "sessions/text.h"
#include "sessions/views.h"
#include "sessions/watch.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace sessions {

namespace {

constexpr const char* kProgram = "lanternfly-sessions: ";
constexpr std::int64_t kTemporaryAge = 3600;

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

// Writes to standard output; when that fails other than on a closed pipe,
// says why on standard error.
bool Emit(platform::ReaderSystem& reader, std::string_view text) {
  if (reader.WriteOutput(text)) return true;
  const std::string why = reader.OutputError();
  if (!why.empty()) {
    reader.WriteError(std::string(kProgram) + "cannot write the output: " + ForTerminal(why) +
                      "\n");
  }
  return false;
}

bool UseColor(platform::System& system, platform::ReaderSystem& reader, ColorWhen when) {
  if (when != ColorWhen::Auto) return when == ColorWhen::Always;
  const auto noColor = system.Environment("NO_COLOR");
  if (noColor && !noColor->empty()) return false;
  if (DumbTerminal(system)) return false;
  return reader.OutputIsTerminal();
}

// Removes stale session files, those of gone sessions (whose host process
// has ended) with their context files, context files without a session
// file that are older than an hour, and the hook's old temporary files,
// printing each path. Each session file is read again right before its removal, and
// removed only while it is still the file that was read, so that one a hook
// run has just brought back to life is kept. A file already gone counts as
// removed. Only a folder with store files in it is pruned.
int Prune(platform::System& system, platform::ReaderSystem& reader, const StoreSnapshot& snapshot,
          ViewOptions view, bool dryRun) {
  if (snapshot.storeExists && !snapshot.hasStoreFiles) {
    reader.WriteError(std::string(kProgram) + "--prune: " + ForTerminal(snapshot.store) +
                      " is no indicator store (it has no sessions folder, usage.json or "
                      "statusline-run.json); nothing was removed\n");
    return 2;
  }
  const char separator = system.Separator();
  const std::string folder = SessionsFolder(snapshot.store, separator);
  int status = 0;
  bool outputGone = false;
  // Removes the file at `path` while it is the file with `identity` and
  // prints it; a file put in its place stays, unprinted. True when the file
  // is gone now (or would be, in a dry run).
  const auto remove = [&](const std::string& path, const platform::FileIdentity& identity) {
    if (!dryRun) {
      try {
        if (reader.RemoveIfSame(path, identity) == platform::Removal::Replaced) return false;
      } catch (const platform::Failure& failure) {
        reader.WriteError(std::string(kProgram) + ForTerminal(failure.what()) + "\n");
        status = 1;
        return false;
      }
    }
    if (!outputGone && !Emit(reader, ForTerminal(path) + "\n")) outputGone = true;
    return true;
  };
  const std::string contextFolder = store::StorePathsIn(snapshot.store, separator).context;
  // Removes the context file that goes with a session file just removed.
  const auto removeContext = [&](const std::string& file) {
    const std::string path = store::JoinPath(contextFolder, file, separator);
    std::optional<platform::LimitedRead> opened;
    try {
      opened = reader.ReadSharedUpTo(path, 0);
    } catch (const platform::Failure&) {
      return;
    }
    if (opened) remove(path, opened->identity);
  };
  const OwnMachine own = ThisMachine(system);
  std::vector<std::string> removedSessions;
  for (const Session* session : Ordered(snapshot)) {
    if (outputGone) break;
    const bool gone = IsGone(*session);
    if (!gone && !IsStale(*session, view)) continue;
    if (gone) {
      // A later run of the session (resumed by a new host process) may
      // have written its context again since the store was read.
      const auto context = LoadContext(system, reader, snapshot.store, session->file);
      if (!context || HostAlive(system, *context, own) != false) continue;
    }
    const std::string path = store::JoinPath(folder, session->file, separator);
    std::optional<platform::LimitedRead> read;
    try {
      read = reader.ReadSharedUpTo(path, kMaxSessionBytes);
    } catch (const platform::Failure&) {
      continue;  // not judged stale when it cannot be read again
    }
    if (!read) {
      // Gone already, as wanted.
      if (!Emit(reader, ForTerminal(path) + "\n")) outputGone = true;
      removedSessions.push_back(session->file);
      continue;
    }
    if (read->tooLarge) continue;
    const auto again = ReadSession(session->file, std::move(read->bytes));
    if (!again || (!gone && !IsStale(*again, view))) continue;
    // A session file that stays (put back by a hook run, or not removable)
    // keeps its context file.
    if (remove(path, read->identity)) removedSessions.push_back(session->file);
  }
  for (const std::string& file : removedSessions) {
    if (outputGone) break;
    removeContext(file);
  }
  // Context files whose session file has gone some other way (a session
  // that ended while its context file could not be removed).
  for (const StoreSnapshot::ContextFile& file : snapshot.contextFiles) {
    if (outputGone) break;
    const bool hasSession =
        std::any_of(snapshot.sessions.begin(), snapshot.sessions.end(),
                    [&](const Session& session) { return session.file == file.name; }) ||
        std::find(snapshot.unreadable.begin(), snapshot.unreadable.end(), file.name) !=
            snapshot.unreadable.end();
    if (hasSession) continue;
    std::optional<platform::Ticks> modified;
    try {
      modified = reader.ModifiedTime(file.path);
    } catch (const platform::Failure&) {
      continue;
    }
    if (!modified || (view.now - *modified) / store::kTicksPerSecond <= kTemporaryAge) continue;
    // Its session file may have come back since the store was read.
    try {
      if (reader.ModifiedTime(store::JoinPath(folder, file.name, separator))) continue;
    } catch (const platform::Failure&) {
      continue;
    }
    removeContext(file.name);
  }
  for (const TemporaryFile& file : snapshot.temporary) {
    if (outputGone) break;
    if ((view.now - file.modified) / store::kTicksPerSecond <= kTemporaryAge) continue;
    std::optional<platform::LimitedRead> opened;
    try {
      opened = reader.ReadSharedUpTo(file.path, 0);
    } catch (const platform::Failure&) {
      continue;
    }
    if (opened) remove(file.path, opened->identity);
  }
  return outputGone ? 1 : status;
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
  if (!options.answer.empty()) {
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
