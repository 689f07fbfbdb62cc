#include "sessions/modes/alerts.h"

#include <algorithm>
#include <memory>

#include "platform/notifier.h"
#include "sessions/modes/watch.h"
#include "sessions/outputs/alerter.h"
#include "sessions/terminals/focus.h"

namespace sessions {

int RunAlerts(const ModeContext& context, const AlertChoice& choice) {
  std::unique_ptr<platform::Notifier> desktop;
  if (choice.desktop) {
    std::string whyNot;
    desktop = platform::MakeDesktopNotifier(whyNot);
    if (!desktop) {
      context.reader.WriteError("lanternfly-sessions: " + whyNot + "\n");
      return 2;
    }
  }
  AlertSettings alerts;
  alerts.rules.states = choice.states;
  alerts.rules.afterSeconds = choice.afterSeconds;
  alerts.rules.staleAfterSeconds = context.view.staleAfterSeconds;
  alerts.rules.home = context.view.home;
  alerts.command = choice.command;
  PaneFocus focus(context.system, context.reader, context.store);
  Alerter alerter(context.reader, alerts, desktop.get(), focus);
  alerter.Start();
  WatchSettings settings;
  settings.store = context.store;
  settings.view = context.view;
  settings.output = WatchOutput::Nothing;
  settings.intervalSeconds = 3600;
  settings.companion = &alerter;
  // Only gone alerts need the hosts looked at between changes.
  settings.followLiveness = std::find(alerts.rules.states.begin(), alerts.rules.states.end(),
                                      "gone") != alerts.rules.states.end();
  settings.hosts = context.hosts;
  return RunWatch(context.system, context.reader, settings);
}

}  // namespace sessions
