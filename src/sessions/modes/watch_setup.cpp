#include "sessions/modes/watch_setup.h"

#include <chrono>
#include <thread>

#include "sessions/modes/answer.h"
#include "sessions/modes/watch.h"
#include "sessions/outputs/command_queue.h"
#include "sessions/outputs/json_lines.h"
#include "sessions/outputs/lines.h"
#include "sessions/outputs/screen.h"
#include "sessions/outputs/summary_line.h"

namespace sessions {

namespace {

// Where a command's output goes: nowhere from the full screen, to
// standard error beside machine-read output, else with the lines.
platform::CommandOutput CommandOutputBeside(WatchOutput output) {
  switch (output) {
    case WatchOutput::Screen:
      return platform::CommandOutput::Discard;
    case WatchOutput::JsonLines:
    case WatchOutput::Summary:
      return platform::CommandOutput::ToError;
    case WatchOutput::Lines:
    case WatchOutput::Nothing:
      break;
  }
  return platform::CommandOutput::Inherit;
}

}  // namespace

int RunWatch(platform::System& system, platform::ReaderSystem& reader,
             const WatchSettings& settings) {
  std::unique_ptr<ScreenOutput> screen;
  std::unique_ptr<Output> view;
  switch (settings.output) {
    case WatchOutput::Screen:
      // With the requests shown, y and n answer them here.
      screen = std::make_unique<ScreenOutput>(
          system, reader, settings.view, settings.intervalSeconds,
          settings.view.requests ? ScreenOutput::Answerer([&system, &reader,
                                                           store = settings.store](
                                                              const std::string& target,
                                                              Answer answer) {
            // The answer runs beside the watch: it pauses its own
            // thread, and never starts a second watch, which would
            // take the signals that this one waits on.
            const AnswerPause pause = [](std::chrono::milliseconds most) {
              std::this_thread::sleep_for(most);
              return true;
            };
            return AnswerRequest(system, reader, store, target, answer, kTakeWait, pause).message;
          })
                                 : ScreenOutput::Answerer());
      break;
    case WatchOutput::Lines:
      view = std::make_unique<LinesOutput>(reader, settings.view);
      break;
    case WatchOutput::JsonLines:
      view = std::make_unique<JsonLinesOutput>(reader, settings.view);
      break;
    case WatchOutput::Summary:
      view = std::make_unique<SummaryOutput>(reader, settings.view, settings.format);
      break;
    case WatchOutput::Nothing:
      break;
  }
  // Problems are said on the screen's last line, else on standard error.
  ErrorLines errorLines(reader);
  ProblemSink& problems = screen ? static_cast<ProblemSink&>(*screen) : errorLines;
  CommandQueue queue(reader, problems, settings.onChange, CommandOutputBeside(settings.output));
  std::vector<std::unique_ptr<Output>> companions;
  for (const CompanionMaker& make : settings.companions) companions.push_back(make(queue));

  // The lines of a change come before its command; the screen comes last,
  // so that a frame shows what the others said at the same wake.
  std::vector<Output*> outputs;
  if (view) outputs.push_back(view.get());
  for (const auto& companion : companions) outputs.push_back(companion.get());
  outputs.push_back(&queue);
  if (screen) outputs.push_back(screen.get());

  WatchLoopSettings loop;
  loop.store = settings.store;
  loop.followLiveness = settings.followLiveness;
  loop.hosts = settings.hosts;
  // A line of the JSON watch carries the session's pending request, for a
  // watch that follows this one over ssh; the alerts need them for their
  // answers. Only the views that show them make a request a change.
  const bool jsonLines = settings.output == WatchOutput::JsonLines;
  loop.requests = settings.view.requests || settings.alertRequests || jsonLines;
  loop.requestChanges = settings.view.requests || jsonLines;
  return RunWatchLoop(system, reader, loop, outputs, problems);
}

}  // namespace sessions
