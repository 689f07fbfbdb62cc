// The POSIX system layer against the real file system.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/failure.h"
#include "platform/system.h"
#include "support/helpers.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::KindOf;

class PosixSystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lanternfly-sys-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_, ignored);
  }
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  System& system_ = RealSystem();
  std::string root_;
};

TEST_F(PosixSystemTest, WholeFilesMovesAndDeletes) {
  system_.WriteWhole(Path("a"), "one");
  system_.WriteWhole(Path("a"), "xy");  // truncates
  EXPECT_EQ(system_.ReadWhole(Path("a")), "xy");
  EXPECT_TRUE(system_.FileExists(Path("a")));
  system_.WriteWhole(Path("b"), "old");
  system_.MoveReplacing(Path("a"), Path("b"));
  EXPECT_FALSE(system_.FileExists(Path("a")));
  EXPECT_EQ(system_.ReadWhole(Path("b")), "xy");
  system_.RemoveFile(Path("b"));
  system_.RemoveFile(Path("b"));  // already gone: no failure
  EXPECT_FALSE(system_.FileExists(Path("b")));
}

TEST_F(PosixSystemTest, FailureKinds) {
  system_.MakeFolders(Path("d/e/f"));
  system_.MakeFolders(Path("d/e/f"));  // existing: no failure
  EXPECT_FALSE(system_.FileExists(Path("d")));
  system_.WriteWhole(Path("file"), "x");
  system_.WriteWhole(Path("d/e/f/keep"), "x");

  EXPECT_EQ(KindOf([&] { system_.MakeFolders(Path("file/sub")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.MoveReplacing(Path("none"), Path("x")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.MoveReplacing(Path("file"), Path("d/e/f")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.RemoveFile(Path("missing/x")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.ReadWhole(Path("missing")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.WriteWhole(Path(std::string(300, 'n')), "x"); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.WriteWhole("", "x"); }), FailureKind::Other);
  EXPECT_TRUE(system_.FileExists(Path("file")));
}

TEST_F(PosixSystemTest, PermissionDeniedIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root is never denied";
  system_.MakeFolders(Path("locked"));
  fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(KindOf([&] { system_.WriteWhole(Path("locked/x"), "x"); }), FailureKind::AccessDenied);
}

TEST_F(PosixSystemTest, ProfileFolderFallsBackToThePasswordDatabase) {
  const char* saved = std::getenv("HOME");
  const std::string home = saved != nullptr ? saved : "";
  const passwd* entry = getpwuid(getuid());
  const std::string database =
      entry != nullptr && fs::is_directory(entry->pw_dir) ? entry->pw_dir : "";

  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(system_.ProfileFolder(), root_);
  setenv("HOME", Path("missing").c_str(), 1);
  EXPECT_EQ(system_.ProfileFolder(), database);
  unsetenv("HOME");
  EXPECT_EQ(system_.ProfileFolder(), database);
  if (saved != nullptr) setenv("HOME", home.c_str(), 1);
}

}  // namespace
}  // namespace platform
