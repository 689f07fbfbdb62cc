#include "sessions/cli/options.h"

#include <CLI/CLI.hpp>
#include <algorithm>

#include "sessions/model/durations.h"
#include "sessions/model/text.h"
#include "sessions/outputs/alert_planner.h"
#include "sessions/views/summary.h"
#include "version.h"

namespace sessions {

namespace {

constexpr const char* kProgram = "lanternfly-sessions";
constexpr const char* kEmptyStore = "--store: the folder must not be empty";

constexpr const char* kHelp =
    "Usage: lanternfly-sessions [OPTIONS]\n"
    "\n"
    "Shows the agent sessions that lanternfly-indicators keeps in the indicator\n"
    "store (~/.lanternfly/indicators): a listing by default, one summary line,\n"
    "JSON for scripts, or a live view.\n"
    "\n"
    "Options:\n"
    "  --store DIR            read the store in DIR, not the one in your profile\n"
    "  --summary              print one short line of counts by state\n"
    "  --format TEMPLATE      with --summary: print TEMPLATE, replacing {attention},\n"
    "                         {working}, {done}, {other}, {gone}, {stale} and\n"
    "                         {total}\n"
    "  --json                 print one JSON object for scripts\n"
    "  --watch                on a terminal, a live view that follows every change\n"
    "                         (arrows or j/k select, Enter focuses, a focuses the\n"
    "                         attention session, q or Ctrl-C ends it); otherwise\n"
    "                         one line per change\n"
    "                         (with --json one JSON object, with --summary the\n"
    "                         summary line whenever it changes)\n"
    "  --on-change COMMAND    with --watch: run COMMAND through the shell for each\n"
    "                         change of a session's state; the session is in the\n"
    "                         variables LANTERNFLY_SESSION_ID, LANTERNFLY_STATE,\n"
    "                         LANTERNFLY_PREVIOUS_STATE, LANTERNFLY_EVENT,\n"
    "                         LANTERNFLY_DETAIL, LANTERNFLY_CWD, LANTERNFLY_TITLE,\n"
    "                         LANTERNFLY_HOST and LANTERNFLY_REMOTE (the --host\n"
    "                         of a session; empty for local ones)\n"
    "  --interval DURATION    with --watch: how often the ages are updated (1s)\n"
    "  --stale-after DURATION mark sessions without an update for longer than\n"
    "                         DURATION as stale (6h)\n"
    "  --focus TARGET         bring the tmux pane of a session forward: TARGET is a\n"
    "                         session id, a session file name, or attention (the\n"
    "                         live session that has waited longest for you);\n"
    "                         with --host, a host's session through its reader\n"
    "  --prune                remove stale and gone sessions' files, context files\n"
    "                         left without a session and the hook's temporary\n"
    "                         files older than an hour, printing each path\n"
    "  --dry-run              with --prune: only print what would be removed\n"
    "  --color WHEN           colour by state: auto (on a terminal unless NO_COLOR\n"
    "                         is set), always or never\n"
    "  --notify               keep running and show a desktop notification when a\n"
    "                         session needs you; a click on it goes to the session\n"
    "  --notify-on STATES     with --notify or --notify-command: alert on these\n"
    "                         states, a comma list of attention, done and gone\n"
    "                         (attention)\n"
    "  --notify-after TIME    alert only when a session stays in such a state for\n"
    "                         TIME, a duration (0s)\n"
    "  --notify-command CMD   run CMD through the shell for each alert, with the\n"
    "                         variables of --on-change; without --notify, no\n"
    "                         desktop notification is sent\n"
    "  --host DEST            also show the sessions of the machine that ssh reaches\n"
    "                         as DEST (box, user@box, an alias of ~/.ssh/config);\n"
    "                         may be given more than once\n"
    "  --remote-command PATH  with --host: the reader's path on the hosts\n"
    "                         (lanternfly-sessions)\n"
    "  --host-timeout DURATION with --host: give up on a host that has not\n"
    "                         answered after DURATION (10s)\n"
    "  --answer-hook          the command for the agent host's PermissionRequest\n"
    "                         hook: records the request and waits for --answer;\n"
    "                         prints a decision only when one was given\n"
    "  --answer-wait DURATION with --answer-hook: how long to wait (55s)\n"
    "  --answer SESSION[:REQUEST] allow|deny\n"
    "                         answer the waiting permission request of a session:\n"
    "                         allow it once, or deny it (with --host, a host's\n"
    "                         session through its reader)\n"
    "  -h, --help             print this help and exit\n"
    "  -V, --version          print the version and exit\n"
    "\n"
    "Durations are a number and a unit, s, m, h or d: 90s, 30m, 6h, 2d, 1h30m.\n"
    "Hosts are asked in parallel with 'ssh -o BatchMode=yes -o ConnectTimeout=5';\n"
    "LANTERNFLY_SSH replaces the ssh command (split into words as a shell would,\n"
    "without expansion). A host that cannot be asked is reported and never hides\n"
    "the others.\n"
    "Exit status: 0 on success, 1 when the store exists but cannot be read, a\n"
    "file cannot be removed or the output cannot be written, 2 for a bad option\n"
    "or duration, or a --prune of a folder that is no store.\n"
    "\n"
    "lanternfly-indicators itself takes no options: the agent host runs it once\n"
    "per hook event, and it waits for one JSON event on standard input and\n"
    "updates the store ('lanternfly-indicators statusline' is the status line\n"
    "command).\n";

// A CLI11 check for durations, so that a bad one is a usage error.
std::string CheckDuration(const std::string& text) {
  if (ParseDuration(text)) return {};
  return "'" + text + "' is no duration (use a number and s, m, h or d: 90s, 30m, 6h, 2d)";
}

// A delay: a duration, or none at all ("0s", "0").
std::optional<std::int64_t> ParseDelay(const std::string& text) {
  const auto zero = text.find_first_not_of('0');
  if (!text.empty() && zero != 0 &&
      (zero == std::string::npos ||
       (zero + 1 == text.size() &&
        std::string_view("smhd").find(text[zero]) != std::string_view::npos))) {
    return 0;
  }
  return ParseDuration(text);
}

std::string CheckDelay(const std::string& text) {
  if (ParseDelay(text)) return {};
  return "'" + text + "' is no duration (use 0s or a number and s, m, h or d: 20s, 5m)";
}

std::string CheckAlertStates(const std::string& text) {
  if (ParseAlertStates(text)) return {};
  return "'" + text + "' is no list of attention, done and gone";
}

// A bad command line: the message, then where to look, and exit status 2.
Parsed UsageError(const std::string& message) {
  Parsed parsed;
  // The message may quote the user's arguments: they reach the terminal
  // made safe, like every other text.
  parsed.error = std::string(kProgram) + ": " + ForTerminal(message) + "\nTry '" + kProgram +
                 " --help' for more information.\n";
  parsed.exitCode = 2;
  return parsed;
}

}  // namespace

Parsed ParseOptions(const std::vector<std::string>& arguments) {
  Parsed parsed;
  Options options;
  std::string staleAfter;
  std::string interval;
  std::string color = "auto";
  std::string hostTimeout;

  CLI::App app("", kProgram);
  app.set_help_flag("-h,--help", "Print this help and exit");
  app.set_version_flag("-V,--version",
                       std::string(kProgram) + " " + lanternfly::kVersion +
                           " (lanternfly-indicators " + lanternfly::kVersion + ")",
                       "Print the version of both programs and exit");
  app.add_option("--store", options.store,
                 "Read the store in DIR instead of the one in your profile folder")
      ->type_name("DIR");
  auto* summary =
      app.add_flag("--summary", options.summary, "Print one short line of counts by state");
  app.add_option("--format", options.format,
                 "With --summary: print TEMPLATE with {attention} {working} {done} {other} "
                 "{gone} {stale} {total} replaced by counts")
      ->type_name("TEMPLATE")
      ->needs(summary);
  auto* json = app.add_flag("--json", options.json, "Print one JSON object for scripts");
  auto* watch = app.add_flag("--watch", options.watch,
                             "Show a live view that follows every change (on a terminal), or "
                             "print one line per change (otherwise)");
  app.add_option("--on-change", options.onChange,
                 "With --watch: run COMMAND through the shell for each change of a session's "
                 "state, with the session in LANTERNFLY_* environment variables")
      ->type_name("COMMAND")
      ->needs(watch);
  app.add_option("--interval", interval,
                 "With --watch: how often the ages are updated (default 1s)")
      ->type_name("DURATION")
      ->check(CheckDuration, "DURATION")
      ->needs(watch);
  app.add_option("--stale-after", staleAfter,
                 "Mark sessions without an update for longer than DURATION as stale "
                 "(default " +
                     DurationText(kDefaultStaleSeconds) + ")")
      ->type_name("DURATION")
      ->check(CheckDuration, "DURATION");
  auto* focus = app.add_option("--focus", options.focus,
                               "Bring the tmux pane of a session forward: a session id, a "
                               "session file name, or attention")
                    ->type_name("TARGET");
  auto* prune = app.add_flag("--prune", options.prune,
                             "Remove stale and gone sessions' files, orphan context files and "
                             "the hook's temporary files older than an hour, printing each path");
  app.add_flag("--dry-run", options.dryRun, "With --prune: only print what would be removed")
      ->needs(prune);
  app.add_option("--color", color,
                 "Colour by state: auto (on a terminal, unless NO_COLOR is set), "
                 "always or never")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"auto", "always", "never"}));
  auto* notify = app.add_flag("--notify", options.notify,
                              "Keep running and show a desktop notification when a session "
                              "needs you");
  auto* notifyCommand =
      app.add_option("--notify-command", options.notifyCommand,
                     "Run COMMAND through the shell for each alert, with the session in "
                     "LANTERNFLY_* environment variables")
          ->type_name("CMD");
  std::string notifyOn;
  std::string notifyAfter;
  auto* notifyOnOption = app.add_option("--notify-on", notifyOn,
                                        "Alert on these states: a comma list of attention, done "
                                        "and gone (default attention)")
                             ->type_name("STATES")
                             ->check(CheckAlertStates, "STATES");
  auto* notifyAfterOption =
      app.add_option("--notify-after", notifyAfter,
                     "Alert only when a session stays in such a state this long (default 0s)")
          ->type_name("TIME")
          ->check(CheckDelay, "TIME");
  summary->excludes(json);
  prune->excludes(summary)->excludes(json)->excludes(watch);
  for (auto* alerts : {notify, notifyCommand}) {
    alerts->excludes(watch)->excludes(summary)->excludes(json)->excludes(prune);
  }
  auto* host = app.add_option("--host", options.hosts,
                              "Also show the sessions of the machine that ssh reaches as DEST "
                              "(repeatable)")
                   ->type_name("DEST")
                   ->allow_extra_args(false);
  app.add_option("--remote-command", options.remoteCommand,
                 "With --host: the reader's path on the hosts (default lanternfly-sessions)")
      ->type_name("PATH")
      ->needs(host);
  app.add_option("--host-timeout", hostTimeout,
                 "With --host: give up on a host that has not answered after DURATION "
                 "(default 10s)")
      ->type_name("DURATION")
      ->check(CheckDuration, "DURATION")
      ->needs(host);
  auto* answerHook = app.add_flag("--answer-hook", options.answerHook,
                                  "Record the host's permission request and wait for --answer");
  std::string answerWait;
  app.add_option("--answer-wait", answerWait,
                 "With --answer-hook: how long to wait for an answer (default 55s)")
      ->type_name("DURATION")
      ->check(CheckDuration, "DURATION")
      ->needs(answerHook);
  auto* answer = app.add_option("--answer", options.answer,
                                "Answer the waiting permission request of a session: allow or deny")
                     ->type_name("SESSION[:REQUEST] DECISION")
                     ->expected(2);
  for (auto* other : {summary, json, watch, prune, focus, notify, notifyCommand}) {
    answerHook->excludes(other);
    answer->excludes(other);
  }
  answerHook->excludes(host);
  answerHook->excludes(answer);
  summary->excludes(json);
  prune->excludes(summary)->excludes(json)->excludes(watch)->excludes(host);
  focus->excludes(summary)->excludes(json)->excludes(watch)->excludes(prune);

  // An empty folder would name the current one. CLI11 takes "--store=" as
  // "--store" with the value in the next argument, so refuse it here.
  if (std::find(arguments.begin(), arguments.end(), "--store=") != arguments.end()) {
    return UsageError(kEmptyStore);
  }
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parsed.output = kHelp;
    return parsed;
  } catch (const CLI::CallForVersion&) {
    parsed.output = app.version() + "\n";
    return parsed;
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }
  if (options.store && options.store->empty()) {
    return UsageError(kEmptyStore);
  }
  if (options.format) {
    if (const auto problem = CheckTemplate(*options.format)) {
      return UsageError("--format: " + *problem);
    }
  }
  if ((notifyOnOption->count() > 0 || notifyAfterOption->count() > 0) && !options.Alerts()) {
    return UsageError("--notify-on and --notify-after need --notify or --notify-command");
  }
  if (!notifyOn.empty()) options.notifyOn = *ParseAlertStates(notifyOn);
  if (!notifyAfter.empty()) options.notifyAfterSeconds = *ParseDelay(notifyAfter);
  // A host given twice is asked once.
  std::vector<std::string> hosts;
  for (std::string& destination : options.hosts) {
    if (std::find(hosts.begin(), hosts.end(), destination) == hosts.end()) {
      hosts.push_back(std::move(destination));
    }
  }
  options.hosts = std::move(hosts);
  for (const std::string& destination : options.hosts) {
    // ssh would read a destination that starts with "-" as an option
    // (-oProxyCommand=... runs a command), so it is never passed on.
    if (destination.empty() || destination.front() == '-') {
      parsed.error = std::string(kProgram) + ": --host: '" + ForTerminal(destination) +
                     "' is no ssh destination (it must not be empty or start with '-')\n";
      parsed.exitCode = 2;
      return parsed;
    }
  }
  if (!options.answer.empty() && (options.answer.size() != 2 || options.answer[0].empty() ||
                                  (options.answer[1] != "allow" && options.answer[1] != "deny"))) {
    return UsageError("--answer: give a session and allow or deny");
  }
  if (!answerWait.empty()) options.answerWaitSeconds = *ParseDuration(answerWait);
  if (!hostTimeout.empty()) options.hostTimeoutSeconds = *ParseDuration(hostTimeout);
  if (!staleAfter.empty()) options.staleAfterSeconds = *ParseDuration(staleAfter);
  if (!interval.empty()) options.intervalSeconds = *ParseDuration(interval);
  options.color = color == "always"  ? ColorWhen::Always
                  : color == "never" ? ColorWhen::Never
                                     : ColorWhen::Auto;
  parsed.options = std::move(options);
  return parsed;
}

}  // namespace sessions
