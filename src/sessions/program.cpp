#include "sessions/program.h"

#include <exception>

#include "platform/failure.h"
#include "sessions/json_view.h"
#include "sessions/listing.h"
#include "sessions/options.h"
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

bool UseColor(platform::System& system, platform::ReaderSystem& reader, ColorWhen when) {
  if (when != ColorWhen::Auto) return when == ColorWhen::Always;
  const auto noColor = system.Environment("NO_COLOR");
  if (noColor && !noColor->empty()) return false;
  if (DumbTerminal(system)) return false;
  return reader.OutputIsTerminal();
}

// Removes stale session files and old temporary files, printing each path.
// A session file is read again first, so that one a hook run has just
// brought back to life is kept.
int Prune(platform::System& system, platform::ReaderSystem& reader, const StoreSnapshot& snapshot,
          ViewOptions view, bool dryRun) {
  const char separator = system.Separator();
  const std::string folder = SessionsFolder(snapshot.store, separator);
  std::vector<std::string> doomed;
  for (const Session* session : Ordered(snapshot)) {
    if (!IsStale(*session, view)) continue;
    const std::string path = store::JoinPath(folder, session->file, separator);
    try {
      const auto bytes = reader.ReadShared(path);
      if (!bytes) continue;
      const auto again = ReadSession(session->file, *bytes);
      if (!again || !IsStale(*again, view)) continue;
    } catch (const platform::Failure&) {
      continue;
    }
    doomed.push_back(path);
  }
  for (const TemporaryFile& file : snapshot.temporary) {
    if ((view.now - file.modified) / store::kTicksPerSecond > kTemporaryAge) {
      doomed.push_back(file.path);
    }
  }
  int status = 0;
  for (const std::string& path : doomed) {
    if (!dryRun) {
      try {
        reader.RemoveFile(path);
      } catch (const platform::Failure& failure) {
        reader.WriteError(std::string(kProgram) + "cannot remove " + ForTerminal(path) + ": " +
                          ForTerminal(failure.what()) + "\n");
        status = 1;
        continue;
      }
    }
    if (!reader.WriteOutput(ForTerminal(path) + "\n")) return 1;
  }
  return status;
}

int Run(platform::System& system, platform::ReaderSystem& reader,
        const std::vector<std::string>& arguments) {
  const Parsed parsed = ParseOptions(arguments);
  if (!parsed.output.empty()) reader.WriteOutput(parsed.output);
  if (!parsed.error.empty()) reader.WriteError(parsed.error);
  if (!parsed.options) return parsed.exitCode;
  const Options& options = *parsed.options;

  const char separator = system.Separator();
  std::string storeFolder;
  if (options.store) {
    storeFolder = *options.store;
  } else {
    // The hook's own rule and code give the store's place.
    store::IndicatorContract contract(system);
    storeFolder = store::FolderOf(contract.UsagePath());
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

  if (options.watch) {
    WatchSettings settings;
    settings.store = storeFolder;
    settings.view = view;
    settings.onChange = options.onChange;
    settings.format = options.format;
    settings.intervalSeconds = options.intervalSeconds;
    // A dumb terminal has no full screen: it gets the lines.
    settings.output = options.summary                                      ? WatchOutput::Summary
                      : options.json                                       ? WatchOutput::JsonLines
                      : reader.OutputIsTerminal() && !DumbTerminal(system) ? WatchOutput::Screen
                                                                           : WatchOutput::Lines;
    return RunWatch(system, reader, settings);
  }

  StoreSnapshot snapshot;
  try {
    snapshot = LoadSnapshot(reader, storeFolder, separator);
  } catch (const platform::Failure& failure) {
    reader.WriteError(std::string(kProgram) +
                      "cannot read the store: " + ForTerminal(failure.what()) + "\n");
    return 1;
  }
  // The clock is read after the files, so that no file looks newer than
  // the reading.
  view.now = system.UtcNow();

  if (options.prune) return Prune(system, reader, snapshot, view, options.dryRun);
  std::string out;
  if (options.summary) {
    out = SummaryView(snapshot, view, options.format);
  } else if (options.json) {
    out = JsonView(snapshot, view);
  } else {
    out = ListingView(snapshot, view);
  }
  if (!out.empty() && !reader.WriteOutput(out)) return 1;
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
