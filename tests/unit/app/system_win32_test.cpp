// The Win32 system layer against the real file system (under wine in CI).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "app/failure.h"
#include "app/system.h"

namespace app {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own on the real disk. The process id in its name keeps
// test processes that run at the same time apart.
class Win32SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path base = fs::temp_directory_path() / "lanternfly-sys";
    root_ = (base / std::to_string(system_.ProcessId())).string();
    fs::remove_all(root_);
    system_.MakeFolders(root_);
  }
  // With an error code, remove_all does not throw when a file cannot be deleted, so a failed
  // clean-up does not fail the test.
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Path(const std::string& name) const { return root_ + "\\" + name; }

  // Returns the kind of the Failure that the operation throws. If it throws none, ADD_FAILURE
  // already fails the test, so the Other returned then cannot pass for an expected Other.
  FailureKind KindOf(auto&& operation) {
    try {
      operation();
    } catch (const Failure& failure) {
      return failure.Kind();
    }
    ADD_FAILURE() << "expected a failure";
    return FailureKind::Other;
  }

  System& system_ = RealSystem();
  std::string root_;
};

// The second text is shorter on purpose: a write that did not truncate would leave "xye".
TEST_F(Win32SystemTest, WholeFilesMovesAndDeletes) {
  system_.WriteWhole(Path("a"), "one");
  system_.WriteWhole(Path("a"), "xy");
  EXPECT_EQ(system_.ReadWhole(Path("a")), "xy");
  system_.WriteWhole(Path("b"), "old");
  system_.MoveReplacing(Path("a"), Path("b"));
  EXPECT_FALSE(system_.FileExists(Path("a")));
  EXPECT_EQ(system_.ReadWhole(Path("b")), "xy");
  system_.RemoveFile(Path("b"));
  // Removing a file that is already gone is no failure.
  system_.RemoveFile(Path("b"));
  EXPECT_FALSE(system_.FileExists(Path("b")));
  // A folder does not count as a file.
  EXPECT_FALSE(system_.FileExists(root_));
}

TEST_F(Win32SystemTest, FailureKinds) {
  system_.MakeFolders(Path("d\\e\\f"));
  system_.WriteWhole(Path("file"), "x");
  EXPECT_EQ(KindOf([&] { system_.MakeFolders(Path("file\\sub")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.MoveReplacing(Path("none"), Path("x")); }), FailureKind::Io);
  // Here the folder is missing too, and that is a failure, unlike a missing file in a folder that
  // exists.
  EXPECT_EQ(KindOf([&] { system_.RemoveFile(Path("missing\\x")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.ReadWhole(Path("missing")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.WriteWhole("", "x"); }), FailureKind::Other);
}

// Windows can take names such as CON or NUL for devices even with an extension, so plain paths
// would not reach a file on disk.
TEST_F(Win32SystemTest, DeviceNamesAndLongPathsAreOrdinaryFiles) {
  for (const char* name : {"CON.json", "NUL.json", "AUX.json", "COM1.json", "PRN.json", "LPT1.json",
                           "CONOUT$.json", "con.json"}) {
    SCOPED_TRACE(name);
    system_.WriteWhole(Path(name) + ".tmp", name);
    system_.MoveReplacing(Path(name) + ".tmp", Path(name));
    EXPECT_TRUE(system_.FileExists(Path(name)));
    EXPECT_EQ(system_.ReadWhole(Path(name)), name);
    system_.RemoveFile(Path(name));
    EXPECT_FALSE(system_.FileExists(Path(name)));
  }
  std::string deep = root_;
  // Six parts of 60 characters, each with a separator, add 366 characters to the root, well past
  // the usual limit of 260.
  for (int i = 0; i < 6; ++i) deep += "\\" + std::string(60, static_cast<char>('a' + i));
  ASSERT_GT(deep.size(), 300u);
  system_.MakeFolders(deep);
  system_.WriteWhole(deep + "\\x.json", "long");
  EXPECT_EQ(system_.ReadWhole(deep + "\\x.json"), "long");
}

// The name holds UTF-8 characters of two, three and four bytes; the last needs a surrogate pair in
// UTF-16. The check through std::filesystem shows that the name on disk is right, not merely read
// back with the same error.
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
  // A variable set to nothing must read as an empty string, and only a deleted one, which the null
  // pointer below brings about, as nullopt.
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", L""), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), "");
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", nullptr), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), std::nullopt);
}

}  // namespace
}  // namespace app
