// The reader's options: which go together, and the help that names them.
#include "sessions/cli/options.h"

#include <gtest/gtest.h>

#include <sstream>

#include "sessions/model/text.h"

namespace sessions {
namespace {

// Every pair of options that cannot go together is refused, and the
// combinations that make sense are taken.
TEST(SessionsOptionsTest, OptionsThatChooseAModeGoTogetherOnlyWhereTheyMakeSense) {
  const struct {
    std::vector<std::string> arguments;
    bool taken;
  } kCases[] = {
      {{"--summary", "--json"}, false},
      {{"--prune", "--summary"}, false},
      {{"--prune", "--json"}, false},
      {{"--prune", "--watch"}, false},
      {{"--prune", "--host", "box"}, false},
      {{"--focus", "a", "--summary"}, false},
      {{"--focus", "a", "--json"}, false},
      {{"--focus", "a", "--watch"}, false},
      {{"--focus", "a", "--prune"}, false},
      {{"--notify", "--summary"}, false},
      {{"--notify-command", "x", "--json"}, false},
      {{"--notify", "--watch"}, false},
      {{"--notify-command", "x", "--prune"}, false},
      {{"--answer-hook", "--answer", "a", "allow"}, false},
      {{"--answer-hook", "--host", "box"}, false},
      {{"--answer", "a", "deny", "--focus", "a"}, false},
      {{"--answer", "a", "deny", "--notify"}, false},
      {{"--answer", "a", "deny", "--summary"}, false},
      {{"--watch", "--json"}, true},
      {{"--watch", "--summary", "--format", "{total}"}, true},
      {{"--focus", "a", "--host", "box"}, true},
      {{"--notify", "--notify-command", "x", "--host", "box"}, true},
      {{"--prune", "--dry-run", "--stale-after", "1d"}, true},
      {{"--answer-hook", "--answer-wait", "5s"}, true},
  };
  for (const auto& c : kCases) {
    std::string joined;
    for (const std::string& argument : c.arguments) joined += argument + " ";
    SCOPED_TRACE(joined);
    const Parsed parsed = ParseOptions(c.arguments);
    EXPECT_EQ(parsed.options.has_value(), c.taken) << parsed.error;
    EXPECT_EQ(parsed.exitCode, c.taken ? 0 : 2);
  }
}

// The help is made of each option's own lines: each one fits 80 columns,
// and each option it names at the start of a line is one the parser knows.
TEST(SessionsOptionsTest, HelpLinesFitAndNameOptionsThatExist) {
  const Parsed help = ParseOptions({"--help"});
  ASSERT_FALSE(help.options.has_value());
  ASSERT_EQ(help.output.back(), '\n');
  std::istringstream lines(help.output);
  std::size_t named = 0;
  for (std::string line; std::getline(lines, line);) {
    SCOPED_TRACE(line);
    EXPECT_LE(DisplayWidth(line), 80u);
    if (line.rfind("  --", 0) != 0) continue;
    const std::string option = line.substr(2, line.find(' ', 2) - 2);
    const Parsed parsed = ParseOptions({option});
    EXPECT_EQ(parsed.error.find("not expected"), std::string::npos) << parsed.error;
    EXPECT_EQ(parsed.error.find("not a valid"), std::string::npos) << parsed.error;
    ++named;
  }
  EXPECT_GT(named, 0u);
  // The check above would see an option the parser does not know.
  EXPECT_NE(ParseOptions({"--frobnicate"}).error.find("not expected"), std::string::npos);
  EXPECT_EQ(ParseOptions({"-h"}).output, help.output);
}

}  // namespace
}  // namespace sessions
