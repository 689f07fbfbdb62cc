#include "platform/command_line.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(SplitWindowsCommandLineTest, Cases) {
  using Args = std::vector<std::string>;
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

#include "platform/windows_path.h"

namespace platform {
namespace {

TEST(ExtendedLengthPathTest, Cases) {
  const struct {
    const char* path;
    const char* extended;
  } kCases[] = {
      {"C:\\users\\me\\.lanternfly\\x.json", "\\\\?\\C:\\users\\me\\.lanternfly\\x.json"},
      {"c:/users/me", "\\\\?\\c:\\users\\me"},
      {"C:\\", "\\\\?\\C:\\"},
      {"\\\\server\\share\\x", "\\\\?\\UNC\\server\\share\\x"},
      {"\\\\?\\C:\\x", "\\\\?\\C:\\x"},
      {"\\\\.\\pipe\\x", "\\\\.\\pipe\\x"},
      {".lanternfly\\indicators\\sessions", ".lanternfly\\indicators\\sessions"},
      {"C:relative", "C:relative"},
      {"\\rooted", "\\rooted"},
      {"", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(ExtendedLengthPath(c.path), c.extended);
  }
}

}  // namespace
}  // namespace platform
