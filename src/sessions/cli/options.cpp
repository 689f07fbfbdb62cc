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

// The help is these two texts around the options' own lines: each option
// is defined with the lines that the help prints for it, in the order of
// the help.
constexpr const char* kHelpStart =
    "Usage: lanternfly-sessions [OPTIONS]\n"
    "\n"
    "Shows the agent sessions that lanternfly-indicators keeps in the indicator\n"
    "store (~/.lanternfly/indicators): a listing by default, one summary line,\n"
    "JSON for scripts, or a live view.\n"
    "\n"
    "Options:\n";
constexpr const char* kHelpEnd =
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

// The values that are read as text and turned into Options once parsing is
// done; empty when the option was not given.
struct Texts {
  std::string staleAfter;
  std::string interval;
  std::string color = "auto";
  std::string notifyOn;
  std::string notifyAfter;
  std::string hostTimeout;
  std::string answerWait;
};

// The options that the rules between groups name.
struct Named {
  CLI::Option* summary = nullptr;
  CLI::Option* json = nullptr;
  CLI::Option* watch = nullptr;
  CLI::Option* focus = nullptr;
  CLI::Option* prune = nullptr;
  CLI::Option* notify = nullptr;
  CLI::Option* notifyCommand = nullptr;
  CLI::Option* notifyTerminal = nullptr;
  CLI::Option* notifyOn = nullptr;
  CLI::Option* notifyAfter = nullptr;
  CLI::Option* host = nullptr;
  CLI::Option* answerHook = nullptr;
  CLI::Option* answer = nullptr;
};

// The command line being defined: the parser, where it puts the values,
// and the options that the rules name. Each group of options below adds
// its own, each with its lines of the help.
struct Definition {
  CLI::App app{"", kProgram};
  Options options;
  Texts texts;
  Named named;
};

// An option whose value is a duration, read as text and checked by the
// parser, so that a bad one is a usage error.
CLI::Option* AddDurationOption(Definition& d, const std::string& name, std::string& text,
                               const std::string& help) {
  return d.app.add_option(name, text, help)
      ->type_name("DURATION")
      ->check(CheckDuration, "DURATION");
}

void AddHelpAndVersion(Definition& d) {
  d.app.set_help_flag("-h,--help", "  -h, --help             print this help and exit\n");
  d.app.set_version_flag("-V,--version",
                         std::string(kProgram) + " " + lanternfly::kVersion +
                             " (lanternfly-indicators " + lanternfly::kVersion + ")",
                         "  -V, --version          print the version and exit\n");
}

void AddStoreOptions(Definition& d) {
  d.app
      .add_option("--store", d.options.store,
                  "  --store DIR            read the store in DIR, not the one in your profile\n")
      ->type_name("DIR");
}

void AddViewOptions(Definition& d) {
  d.named.summary =
      d.app.add_flag("--summary", d.options.summary,
                     "  --summary              print one short line of counts by state\n");
  d.app
      .add_option(
          "--format", d.options.format,
          "  --format TEMPLATE      with --summary: print TEMPLATE, replacing {attention},\n"
          "                         {working}, {done}, {other}, {gone}, {stale} and\n"
          "                         {total}\n")
      ->type_name("TEMPLATE")
      ->needs(d.named.summary);
  d.named.json = d.app.add_flag("--json", d.options.json,
                                "  --json                 print one JSON object for scripts\n");
}

void AddWatchOptions(Definition& d) {
  d.named.watch = d.app.add_flag(
      "--watch", d.options.watch,
      "  --watch                on a terminal, a live view that follows every change\n"
      "                         (arrows or j/k select, Enter focuses, a focuses the\n"
      "                         attention session, q or Ctrl-C ends it); otherwise\n"
      "                         one line per change\n"
      "                         (with --json one JSON object, with --summary the\n"
      "                         summary line whenever it changes)\n");
  d.app
      .add_option("--on-change", d.options.onChange,
                  "  --on-change COMMAND    with --watch: run COMMAND through the shell for each\n"
                  "                         change of a session's state; the session is in the\n"
                  "                         variables LANTERNFLY_SESSION_ID, LANTERNFLY_STATE,\n"
                  "                         LANTERNFLY_PREVIOUS_STATE, LANTERNFLY_EVENT,\n"
                  "                         LANTERNFLY_DETAIL, LANTERNFLY_CWD, LANTERNFLY_TITLE,\n"
                  "                         LANTERNFLY_HOST and LANTERNFLY_REMOTE (the --host\n"
                  "                         of a session; empty for local ones)\n")
      ->type_name("COMMAND")
      ->needs(d.named.watch);
  AddDurationOption(d, "--interval", d.texts.interval,
                    "  --interval DURATION    with --watch: how often the ages are updated (1s)\n")
      ->needs(d.named.watch);
}

void AddStalenessOptions(Definition& d) {
  AddDurationOption(d, "--stale-after", d.texts.staleAfter,
                    "  --stale-after DURATION mark sessions without an update for longer than\n"
                    "                         DURATION as stale (" +
                        DurationText(kDefaultStaleSeconds) + ")\n");
}

void AddFocusOptions(Definition& d) {
  d.named.focus =
      d.app
          .add_option(
              "--focus", d.options.focus,
              "  --focus TARGET         bring the tmux pane of a session forward: TARGET is a\n"
              "                         session id, a session file name, or attention (the\n"
              "                         live session that has waited longest for you);\n"
              "                         with --host, a host's session through its reader\n")
          ->type_name("TARGET");
}

void AddPruneOptions(Definition& d) {
  d.named.prune = d.app.add_flag(
      "--prune", d.options.prune,
      "  --prune                remove stale and gone sessions' files, context files\n"
      "                         left without a session and the hook's temporary\n"
      "                         files older than an hour, printing each path\n");
  d.app
      .add_flag("--dry-run", d.options.dryRun,
                "  --dry-run              with --prune: only print what would be removed\n")
      ->needs(d.named.prune);
}

void AddColorOptions(Definition& d) {
  d.app
      .add_option("--color", d.texts.color,
                  "  --color WHEN           colour by state: auto (on a terminal unless NO_COLOR\n"
                  "                         is set), always or never\n")
      ->type_name("WHEN")
      ->check(CLI::IsMember({"auto", "always", "never"}));
}

void AddAlertOptions(Definition& d) {
  d.named.notify = d.app.add_flag(
      "--notify", d.options.notify,
      "  --notify               keep running and show a desktop notification when a\n"
      "                         session needs you; a click on it goes to the session\n");
  d.named.notifyTerminal = d.app.add_flag(
      "--notify-terminal", d.options.notifyTerminal,
      "  --notify-terminal      write each alert to this terminal as a notification\n"
      "                         sequence that it shows (inside tmux, passed on with\n"
      "                         allow-passthrough on): beside the live view with\n"
      "                         --watch, else running like --notify or beside it\n");
  d.named.notifyOn =
      d.app
          .add_option(
              "--notify-on", d.texts.notifyOn,
              "  --notify-on STATES     with --notify, --notify-terminal or --notify-command:\n"
              "                         alert on these states, a comma list of attention,\n"
              "                         done and gone (attention)\n")
          ->type_name("STATES")
          ->check(CheckAlertStates, "STATES");
  d.named.notifyAfter =
      d.app
          .add_option(
              "--notify-after", d.texts.notifyAfter,
              "  --notify-after TIME    alert only when a session stays in such a state for\n"
              "                         TIME, a duration (0s)\n")
          ->type_name("TIME")
          ->check(CheckDelay, "TIME");
  d.named.notifyCommand =
      d.app
          .add_option(
              "--notify-command", d.options.notifyCommand,
              "  --notify-command CMD   run CMD through the shell for each alert, with the\n"
              "                         variables of --on-change; without --notify, no\n"
              "                         desktop notification is sent\n")
          ->type_name("CMD");
}

void AddHostOptions(Definition& d) {
  d.named.host =
      d.app
          .add_option(
              "--host", d.options.hosts,
              "  --host DEST            also show the sessions of the machine that ssh reaches\n"
              "                         as DEST (box, user@box, an alias of ~/.ssh/config);\n"
              "                         may be given more than once\n")
          ->type_name("DEST")
          ->allow_extra_args(false);
  d.app
      .add_option("--remote-command", d.options.remoteCommand,
                  "  --remote-command PATH  with --host: the reader's path on the hosts\n"
                  "                         (lanternfly-sessions)\n")
      ->type_name("PATH")
      ->needs(d.named.host);
  AddDurationOption(d, "--host-timeout", d.texts.hostTimeout,
                    "  --host-timeout DURATION with --host: give up on a host that has not\n"
                    "                         answered after DURATION (10s)\n")
      ->needs(d.named.host);
}

void AddAnswerOptions(Definition& d) {
  d.named.answerHook =
      d.app.add_flag("--answer-hook", d.options.answerHook,
                     "  --answer-hook          the command for the agent host's PermissionRequest\n"
                     "                         hook: records the request and waits for --answer;\n"
                     "                         prints a decision only when one was given\n");
  AddDurationOption(d, "--answer-wait", d.texts.answerWait,
                    "  --answer-wait DURATION with --answer-hook: how long to wait (55s)\n")
      ->needs(d.named.answerHook);
  d.named.answer =
      d.app
          .add_option("--answer", d.options.answer,
                      "  --answer SESSION[:REQUEST] allow|deny\n"
                      "                         answer the waiting permission "
                      "request of a session:\n"
                      "                         allow it once, or deny it (with --host, a host's\n"
                      "                         session through its reader)\n")
          ->type_name("SESSION[:REQUEST] DECISION")
          ->expected(2);
}

// Which options cannot be given together, each pair once: every option of
// `these` excludes every option of `those`.
void AddExclusions(const Named& n) {
  const struct {
    std::vector<CLI::Option*> these;
    std::vector<CLI::Option*> those;
  } kRules[] = {
      // One view at a time.
      {{n.summary}, {n.json}},
      // Pruning prints only the paths it removes, and only in the local store.
      {{n.prune}, {n.summary, n.json, n.watch, n.host}},
      // Focus and alerts are modes of their own, beside any view.
      {{n.focus}, {n.summary, n.json, n.watch, n.prune}},
      {{n.notify, n.notifyCommand}, {n.summary, n.json, n.watch, n.prune}},
      // Notes through the terminal go beside the watch, or stand as alerts.
      {{n.notifyTerminal}, {n.summary, n.json, n.prune, n.focus}},
      // The permission answers stand alone.
      {{n.answerHook, n.answer},
       {n.summary, n.json, n.watch, n.prune, n.focus, n.notify, n.notifyCommand, n.notifyTerminal}},
      // The answer hook waits on this machine; an answer may go to a host.
      {{n.answerHook}, {n.answer, n.host}},
  };
  for (const auto& rule : kRules) {
    for (CLI::Option* option : rule.these) {
      for (CLI::Option* other : rule.those) option->excludes(other);
    }
  }
}

// The help: each option's lines in the order of definition, the help and
// the version last.
std::string HelpText(const CLI::App& app) {
  const CLI::Option* help = app.get_help_ptr();
  const CLI::Option* version = app.get_version_ptr();
  std::string text = kHelpStart;
  for (const CLI::Option* option : app.get_options()) {
    if (option != help && option != version) text += option->get_description();
  }
  text += help->get_description() + version->get_description() + kHelpEnd;
  return text;
}

// Checks what the parser cannot check and turns the texts into Options:
// the options on success, else the usage error.
std::optional<Parsed> Finish(Definition& d) {
  Options& options = d.options;
  const Texts& texts = d.texts;
  if (options.store && options.store->empty()) return UsageError(kEmptyStore);
  if (options.format) {
    if (const auto problem = CheckTemplate(*options.format)) {
      return UsageError("--format: " + *problem);
    }
  }
  if ((d.named.notifyOn->count() > 0 || d.named.notifyAfter->count() > 0) && !options.Alerts()) {
    return UsageError(
        "--notify-on and --notify-after need --notify, --notify-terminal or --notify-command");
  }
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
      Parsed parsed;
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
  if (!texts.notifyOn.empty()) options.notifyOn = *ParseAlertStates(texts.notifyOn);
  if (!texts.notifyAfter.empty()) options.notifyAfterSeconds = *ParseDelay(texts.notifyAfter);
  if (!texts.answerWait.empty()) options.answerWaitSeconds = *ParseDuration(texts.answerWait);
  if (!texts.hostTimeout.empty()) options.hostTimeoutSeconds = *ParseDuration(texts.hostTimeout);
  if (!texts.staleAfter.empty()) options.staleAfterSeconds = *ParseDuration(texts.staleAfter);
  if (!texts.interval.empty()) options.intervalSeconds = *ParseDuration(texts.interval);
  options.color = texts.color == "always"  ? ColorWhen::Always
                  : texts.color == "never" ? ColorWhen::Never
                                           : ColorWhen::Auto;
  return std::nullopt;
}

}  // namespace

Parsed ParseOptions(const std::vector<std::string>& arguments) {
  // An empty folder would name the current one. CLI11 takes "--store=" as
  // "--store" with the value in the next argument, so refuse it here.
  if (std::find(arguments.begin(), arguments.end(), "--store=") != arguments.end()) {
    return UsageError(kEmptyStore);
  }
  Definition d;
  // The groups in the order of the help.
  AddHelpAndVersion(d);
  AddStoreOptions(d);
  AddViewOptions(d);
  AddWatchOptions(d);
  AddStalenessOptions(d);
  AddFocusOptions(d);
  AddPruneOptions(d);
  AddColorOptions(d);
  AddAlertOptions(d);
  AddHostOptions(d);
  AddAnswerOptions(d);
  AddExclusions(d.named);

  Parsed parsed;
  std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
  try {
    d.app.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    parsed.output = HelpText(d.app);
    return parsed;
  } catch (const CLI::CallForVersion&) {
    parsed.output = d.app.version() + "\n";
    return parsed;
  } catch (const CLI::ParseError& error) {
    return UsageError(error.what());
  }
  if (auto refused = Finish(d)) return std::move(*refused);
  parsed.options = std::move(d.options);
  return parsed;
}

}  // namespace sessions
