// The Win32 system layer against the real file system (under wine in CI).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <vector>

#include "platform/failure.h"
#include "platform/system.h"
#include "support/helpers.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::KindOf;

class Win32SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::temp_directory_path() / "lanternfly-sys";
    root_ = (base / std::to_string(system_.ProcessId())).string();
    fs::remove_all(root_);
    system_.MakeFolders(root_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Path(const std::string& name) const { return root_ + "\\" + name; }

  System& system_ = RealSystem();
  std::string root_;
};

TEST_F(Win32SystemTest, WholeFilesMovesAndDeletes) {
  system_.WriteWhole(Path("a"), "one");
  system_.WriteWhole(Path("a"), "xy");
  EXPECT_EQ(system_.ReadWhole(Path("a")), "xy");
  system_.WriteWhole(Path("b"), "old");
  const auto file = system_.CreateWhole(Path("b.tmp"), "new");
  EXPECT_TRUE(system_.FileExists(Path("b.tmp")));
  file->MoveOnto(Path("b"));
  file->Remove();  // moved: nothing to do
  EXPECT_FALSE(system_.FileExists(Path("b.tmp")));
  EXPECT_EQ(system_.ReadWhole(Path("b")), "new");
  system_.RemoveFile(Path("b"));
  system_.RemoveFile(Path("b"));
  EXPECT_FALSE(system_.FileExists(Path("b")));
  EXPECT_FALSE(system_.FileExists(root_));
}

TEST_F(Win32SystemTest, FailureKinds) {
  system_.MakeFolders(Path("d\\e\\f"));
  system_.WriteWhole(Path("file"), "x");
  EXPECT_EQ(KindOf([&] { system_.MakeFolders(Path("file\\sub")); }), FailureKind::Io);
  // A folder in the way is refused (access is denied to it as a file).
  EXPECT_NE(KindOf([&] { system_.CreateWhole(Path("d\\e\\f"), "x"); }), FailureKind::Other);
  EXPECT_NE(KindOf([&] { system_.WriteWhole(Path("d\\e\\f"), "x"); }), FailureKind::Other);
  EXPECT_EQ(KindOf([&] { system_.RemoveFile(Path("missing\\x")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.ReadWhole(Path("missing")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.WriteWhole("", "x"); }), FailureKind::Other);
}

TEST_F(Win32SystemTest, DeviceNamesAndLongPathsAreOrdinaryFiles) {
  for (const char* name : {"CON.json", "NUL.json", "AUX.json", "COM1.json", "PRN.json", "LPT1.json",
                           "CONOUT$.json", "con.json"}) {
    SCOPED_TRACE(name);
    system_.CreateWhole(Path(name) + ".tmp", name)->MoveOnto(Path(name));
    EXPECT_TRUE(system_.FileExists(Path(name)));
    EXPECT_EQ(system_.ReadWhole(Path(name)), name);
    system_.RemoveFile(Path(name));
    EXPECT_FALSE(system_.FileExists(Path(name)));
  }
  std::string deep = root_;
  for (int i = 0; i < 6; ++i) deep += "\\" + std::string(60, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  system_.MakeFolders(deep);
  system_.WriteWhole(deep + "\\x.json", "long");
  EXPECT_EQ(system_.ReadWhole(deep + "\\x.json"), "long");
}

TEST_F(Win32SystemTest, NewFileReplacesALeftoverAndIsHeldAgainstOthers) {
  system_.WriteWhole(Path("t"), "leftover of a crashed run");
  system_.WriteWhole(Path("b"), "another run's");
  const auto file = system_.CreateWhole(Path("t"), "mine");
  // Nobody else can remove or replace the file while this run holds it.
  EXPECT_FALSE(DeleteFileW(fs::u8path(Path("t")).wstring().c_str()));
  EXPECT_FALSE(MoveFileExW(fs::u8path(Path("b")).wstring().c_str(),
                           fs::u8path(Path("t")).wstring().c_str(), MOVEFILE_REPLACE_EXISTING));
  file->MoveOnto(Path("target"));
  EXPECT_EQ(system_.ReadWhole(Path("target")), "mine");
  EXPECT_EQ(system_.ReadWhole(Path("b")), "another run's");
  EXPECT_EQ(KindOf([&] { file->MoveOnto(Path("target")); }), FailureKind::Other);

  const auto removed = system_.CreateWhole(Path("r"), "mine");
  removed->Remove();
  EXPECT_FALSE(system_.FileExists(Path("r")));
}

TEST_F(Win32SystemTest, WriteWholeRefusesASecondName) {
  system_.WriteWhole(Path("victim"), "victim");
  if (!CreateHardLinkW(fs::u8path(Path("second")).wstring().c_str(),
                       fs::u8path(Path("victim")).wstring().c_str(), nullptr)) {
    GTEST_SKIP() << "this file system makes no hard links";
  }
  EXPECT_EQ(KindOf([&] { system_.WriteWhole(Path("second"), "mine"); }), FailureKind::Io);
  EXPECT_EQ(system_.ReadWhole(Path("victim")), "victim");
}

TEST_F(Win32SystemTest, NonAsciiNamesRoundTrip) {
  const std::string name = Path("s\xC3\xA9ssion-\xE6\x97\xA5-\xF0\x9F\x98\x80.json");
  system_.WriteWhole(name, "x");
  EXPECT_TRUE(system_.FileExists(name));
  EXPECT_TRUE(fs::exists(fs::u8path(name)));
}

TEST(Win32EnvironmentTest, ReadsVariablesAsUnicode) {
  System& system = RealSystem();
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", L"\u00e9"), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), "\xC3\xA9");
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", L""), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), "");
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", nullptr), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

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
