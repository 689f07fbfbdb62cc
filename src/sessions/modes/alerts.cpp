/*
 * Sets up the chosen ways to alert and then runs a watch with an alerter as its companion. A
 * desktop or terminal channel that cannot work here ends the run with status 2 before the watch
 * starts. The notifier, terminal notes, settings and focus are locals that the alerter uses by
 * pointer or reference, so they have to live until RunWatch returns.
 */
#include "sessions/modes/alerts.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "platform/notifier.h"
#include "sessions/modes/answer.h"
#include "sessions/modes/watch_setup.h"
#include "sessions/outputs/alerter.h"
#include "sessions/outputs/terminal_alerts.h"
#include "sessions/terminals/focus.h"

namespace sessions {

int RunAlerts(const ModeContext& context, const AlertChoice& choice, WatchSettings settings) {
  std::unique_ptr<platform::Notifier> desktop;
  if (choice.desktop) {
    std::string whyNot;
    desktop = platform::MakeDesktopNotifier(whyNot);
    if (!desktop) {
      context.reader.WriteError("lanternfly-sessions: " + whyNot + "\n");
      return 2;
    }
  }
  std::optional<TerminalNotes> terminal;
  if (choice.terminal) {
    // Notes go to standard output: anything else there would take the
    // sequences as text, and a dumb terminal shows them as such.
    if (!context.reader.OutputIsTerminal() || choice.dumbTerminal) {
      context.reader.WriteError(std::string("lanternfly-sessions: --notify-terminal: ") +
                                (context.reader.OutputIsTerminal()
                                     ? "the terminal (TERM=dumb) shows no notes"
                                     : "standard output is no terminal") +
                                "\n");
      return 2;
    }
    terminal.emplace(context.reader, TerminalNoteFormOf([&context](const std::string& name) {
                       return context.system.Environment(name);
                     }));
  }
  AlertSettings alerts;
  alerts.rules.states = choice.states;
  alerts.rules.afterSeconds = choice.afterSeconds;
  alerts.rules.staleAfterSeconds = context.view.staleAfterSeconds;
  alerts.rules.home = context.view.home;
  alerts.command = choice.command;
  // Points into the optional above, which must not be reset or filled again while the watch runs.
  if (terminal) alerts.terminal = &*terminal;
  if (desktop) {
    // A note's "Allow once" and "Deny" answer as the live view's y and n.
    alerts.answer = [&context](const std::string& target, Answer answer) {
      return StartAnswer(context.system, context.reader, context.store, target, answer);
    };
    settings.alertRequests = true;
  }
  PaneFocus focus(context.system, context.reader);
  // Captures this function's locals by reference, so it may be called only while RunWatch below is
  // running.
  settings.companions.push_back([&](CommandSink& commands) {
    auto alerter =
        std::make_unique<Alerter>(context.reader, alerts, desktop.get(), focus, commands);
    alerter->Start();
    return alerter;
  });
  // With a view beside the alerts, the caller's interval and liveness settings stay as given.
  // Alone, the interval becomes an hour, and states of only "attention" and "done" turn liveness
  // off.
  if (settings.output == WatchOutput::Nothing) {
    settings.intervalSeconds = 3600;
    // Only gone alerts need the hosts looked at between changes.
    settings.followLiveness = std::find(alerts.rules.states.begin(), alerts.rules.states.end(),
                                        "gone") != alerts.rules.states.end();
  }
  return RunWatch(context.system, context.reader, settings);
}

}  // namespace sessions
