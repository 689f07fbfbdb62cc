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

}  // namespace
}  // namespace platform
