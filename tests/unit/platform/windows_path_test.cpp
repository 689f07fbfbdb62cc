#include "platform/windows_path.h"

#include <gtest/gtest.h>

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

// A rooted path keeps just the volume of the current folder: \rooted under \\server\share\dir
// becomes \\server\share\rooted. C:relative stays as it is, since it depends on drive C's own
// current folder.
TEST(AbsolutePathTest, Cases) {
  const struct {
    const char* path;
    const char* current;
    const char* absolute;
  } kCases[] = {
      {".lanternfly\\indicators\\sessions\\NUL.json", "C:\\work",
       "C:\\work\\.lanternfly\\indicators\\sessions\\NUL.json"},
      {"a/b", "C:\\", "C:\\a\\b"},
      {"a", "\\\\server\\share\\dir", "\\\\server\\share\\dir\\a"},
      {"a", "\\\\?\\C:\\dir", "\\\\?\\C:\\dir\\a"},
      {"\\rooted", "D:\\work", "D:\\rooted"},
      {"\\rooted", "\\\\server\\share\\dir", "\\\\server\\share\\rooted"},
      {"\\rooted", "\\\\?\\UNC\\server\\share\\d", "\\\\?\\UNC\\server\\share\\rooted"},
      {"\\rooted", "\\\\?\\D:\\work", "\\\\?\\D:\\rooted"},
      {"C:\\x", "D:\\work", "C:\\x"},
      {"\\\\server\\share\\x", "D:\\work", "\\\\server\\share\\x"},
      {"\\\\?\\C:\\x", "D:\\work", "\\\\?\\C:\\x"},
      {"C:relative", "D:\\work", "C:relative"},
      {"", "D:\\work", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(AbsolutePath(c.path, c.current), c.absolute);
  }
}

}  // namespace
}  // namespace platform
