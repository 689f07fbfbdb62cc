#include "app/program.h"

#include "hook/map_event.h"
#include "input/json_reader.h"
#include "input/lookup.h"
#include "platform/failure.h"
#include "statusline/status_line.h"
#include "store/context_file.h"
#include "store/locations.h"
#include "store/session_file.h"

namespace app {

namespace {

// The hook steps, from reading standard input to the end of the run. Ends
// that are not failures return; failures propagate to the guard.
void RunHook(platform::System& system, platform::Ticks now) {
  const input::Document event = input::Document::Parse(system.ReadStandardInput());
  // Both lookups come before either result is tested.
  const auto sessionId = input::LookupText(event, "session_id");
  const auto eventName = input::LookupText(event, "hook_event_name");
  if (!sessionId || sessionId->empty() || !eventName || eventName->empty()) {
    return;
  }

  store::IndicatorContract contract(system);
  const char separator = system.Separator();
  const std::string fileName = store::SafeFileName(*sessionId) + ".json";
  const std::string path = store::JoinPath(contract.SessionsDirectory(), fileName, separator);
  if (*eventName == "SessionEnd") {
    store::TryDelete(system, path);
    store::TryDelete(system, store::ContextPath(contract, fileName, separator));
    return;
  }

  const hook::StateUpdate update = hook::MapEvent(*eventName, event);
  if (!update.state) return;

  system.MakeFolders(contract.SessionsDirectory());
  // Only the events that start a session or a turn say anything new about
  // where it runs, so the frequent ones leave the context file alone. The
  // context goes first: a reader that finds the new session file finds
  // the context of the same run beside it, the new prompt's title with it.
  if (store::RecordsContext(*eventName)) {
    store::RecordContext(system, contract.LockPath(),
                         store::ContextPath(contract, fileName, separator), *sessionId, *eventName,
                         event, now);
  }
  (void)store::WriteAtomically(
      system, path, store::SessionUpdate{*sessionId, *update.state, *eventName, update.detail},
      event, store::NewerRule{contract.LockPath(), now});
}

}  // namespace

int Program::Main(platform::System& system, const std::vector<std::string>& arguments) noexcept {
  try {
    const platform::Ticks now = system.UtcNow();
    if (!arguments.empty() && arguments.front() == "statusline") {
      return statusline::StatusLine::Run(system, now);
    }
    try {
      RunHook(system, now);
    } catch (...) {
      platform::ReportFailure(system);
    }
  } catch (...) {
    // Nothing escapes: the exit code is 0 whatever happened.
  }
  return 0;
}

}  // namespace app
