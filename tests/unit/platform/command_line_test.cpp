/*
 * Checks that SplitWindowsCommandLine drops the program name and splits the rest by the Windows
 * quoting rules, one table row at a time.
 */
#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SplitWindowsCommandLineTest, Cases) {
  using Args = std::vector<std::string>;
  // Backslashes escape only just before a quote: a\\"b c" gives a\b c, the pair becoming one and
  // the quote opening a quoted part, while a\\b keeps both.
  const struct {
    const char* line;
    Args arguments;
  } kCases[] = {
      {"prog", {}},
      {"prog statusline", {"statusline"}},
      {"\"C:\\Program Files\\x.exe\" statusline a", {"statusline", "a"}},
      {"C:\\x\\prog.exe   statusline\t more ", {"statusline", "more"}},
      {"prog \"statusline \"", {"statusline "}},
      {"prog \"a b\" c", {"a b", "c"}},
      {"prog a\\\\b", {"a\\\\b"}},
      {"prog a\\\"b", {"a\"b"}},
      {"prog a\\\\\"b c\"", {"a\\b c"}},
      {"prog \"a\"\"b\"", {"a\"b"}},
      {"prog \"\"", {""}},
      {"prog st\"atus\"line", {"statusline"}},
      {"\"prog", {}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SplitWindowsCommandLine(c.line), c.arguments);
  }
}

}  // namespace
}  // namespace platform
