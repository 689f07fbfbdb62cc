/*
 * Walks the line once with a single index, first past the program name, then argument by argument,
 * resolving quotes and backslashes into each result as it goes.
 */
#include "platform/command_line.h"

namespace platform {

namespace {
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
}  // namespace

std::vector<std::string> SplitWindowsCommandLine(std::string_view line) {
  std::size_t i = 0;
  // The program name: no escapes, quotes only group.
  if (i < line.size() && line[i] == '"') {
    // Without a closing mark the whole line is the name and no arguments follow.
    const auto close = line.find('"', 1);
    i = close == std::string_view::npos ? line.size() : close + 1;
  } else {
    while (i < line.size() && !IsBlank(line[i])) ++i;
  }

  std::vector<std::string> arguments;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string argument;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < line.size() && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < line.size() && line[i] == '"') {
          // Three backslashes and a mark give one backslash and a literal mark; two give one
          // backslash and leave the mark to the next round, which handles quoting.
          argument.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            argument += '"';
            ++i;
          }
        } else {
          argument.append(slashes, '\\');
        }
        continue;
      }
      if (line[i] == '"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          argument += '"';
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      argument += line[i++];
    }
    // Pushed even when empty, so a lone "" still gives an argument.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace platform
