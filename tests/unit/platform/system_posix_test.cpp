// What only the POSIX system layer has: a move onto a folder failing as Io,
// permissions and the password database.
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

TEST_F(PosixSystemTest, MoveOntoAFolderIsAnIoFailure) {
  system_.WriteWhole(Path("file"), "x");
  system_.MakeFolders(Path("folder"));
  EXPECT_EQ(KindOf([&] { system_.MoveReplacing(Path("file"), Path("folder")); }), FailureKind::Io);
  EXPECT_EQ(system_.ReadWhole(Path("file")), "x");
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
