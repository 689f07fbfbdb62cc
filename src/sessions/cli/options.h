// The reader command's options and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sessions/model/ordering.h"

namespace sessions {

enum class ColorWhen { Auto, Always, Never };

struct Options {
  std::optional<std::string> store;
  bool summary = false;
  std::optional<std::string> format;
  bool json = false;
  bool watch = false;
  std::optional<std::string> onChange;
  std::int64_t intervalSeconds = 1;
  std::int64_t staleAfterSeconds = kDefaultStaleSeconds;
  std::optional<std::string> focus;
  bool prune = false;
  bool dryRun = false;
  ColorWhen color = ColorWhen::Auto;
  bool notify = false;
  std::optional<std::string> notifyCommand;
  std::vector<std::string> notifyOn = {"attention"};
  std::int64_t notifyAfterSeconds = 0;
  // Writes each alert to the reader's terminal: beside the --watch, or
  // as alerts of their own.
  bool notifyTerminal = false;
  // True when alerts are asked for: without --watch, a watch without a
  // screen.
  bool Alerts() const { return notify || notifyCommand.has_value() || notifyTerminal; }
  std::vector<std::string> hosts;  // ssh destinations, in the order given
  std::string remoteCommand = "lanternfly-sessions";
  std::int64_t hostTimeoutSeconds = 10;
  // --answer-hook and its wait; --answer's SESSION[:REQUEST] and decision.
  bool answerHook = false;
  std::int64_t answerWaitSeconds = 55;
  std::vector<std::string> answer;
};

// What parsing gave: options to run with, or text to print and an exit
// status (the help or the version with 0, an error message with 2).
struct Parsed {
  std::optional<Options> options;
  std::string output;  // for standard output
  std::string error;   // for standard error
  int exitCode = 0;
};

// Parses the arguments after the program's name. Never throws for any
// arguments.
Parsed ParseOptions(const std::vector<std::string>& arguments);

}  // namespace sessions
