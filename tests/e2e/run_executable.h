// Runs the built executable as the agent host would, for end-to-end tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/system.h"

namespace e2e {

enum class StdinFrom { File, Pipe, Closed };

struct Invocation {
  std::vector<std::string> arguments;
  std::string input;
  std::optional<std::string> debug = "1";  // LANTERNFLY_INDICATORS_DEBUG
  StdinFrom stdinFrom = StdinFrom::File;
  bool setHome = true;             // false: HOME is left out
  std::string workingDirectory;    // empty: the test's own
  std::optional<unsigned> userId;  // run as this user and group (root only)
};

struct Outcome {
  int exitCode = -1;
  std::string standardOutput;
  std::string standardError;
  app::Ticks before = 0;  // clock readings around the run
  app::Ticks after = 0;
};

// Runs the executable with HOME set to `home` (unless the invocation says
// otherwise) and an otherwise scrubbed environment, waits for it and
// collects what it wrote.
Outcome RunExecutable(const std::string& executable, const std::string& home,
                      const Invocation& invocation);

// Every regular file below `root`, by its path relative to `root`, with its
// bytes. Folders appear with the value "<folder>" when they are empty.
std::map<std::string, std::string> Snapshot(const std::string& root);

// A fresh empty folder under the system's temporary folder.
std::string MakeTemporaryFolder();
void RemoveTree(const std::string& path);

}  // namespace e2e
