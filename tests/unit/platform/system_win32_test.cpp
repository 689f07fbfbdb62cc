// What only the Win32 system layer has: Unicode environment variables and
// the version resource (under wine in CI).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <vector>

#include "platform/system.h"

namespace platform {
namespace {

TEST(Win32EnvironmentTest, ReadsVariablesAsUnicode) {
  System& system = RealSystem();
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", L"\u00e9"), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), "\xC3\xA9");
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", L""), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), "");
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", nullptr), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), std::nullopt);
}

std::wstring VersionString(const std::wstring& file, const wchar_t* name) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
  void* value = nullptr;
  UINT length = 0;
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) return {};
  return static_cast<const wchar_t*>(value);
}

TEST(Win32VersionResourceTest, NamesProductAndVersion) {
  const std::filesystem::path exe = std::filesystem::u8path(LANTERNFLY_EXECUTABLE);
  EXPECT_EQ(VersionString(exe.wstring(), L"ProductName"), L"lanternfly-indicators");
  EXPECT_EQ(VersionString(exe.wstring(), L"FileVersion"), L"" LANTERNFLY_VERSION_W);
  EXPECT_FALSE(VersionString(exe.wstring(), L"FileDescription").empty());
}

}  // namespace
}  // namespace platform
