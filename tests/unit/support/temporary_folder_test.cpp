// The tests' temporary folders: each is new, and it goes with everything in
// it, whatever a test did to it, without touching anything outside.
#include "support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>

namespace testing_support {
namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path) { std::ofstream(path, std::ios::binary) << "x"; }

TEST(TemporaryFolderTest, EachIsNewAndEmpty) {
  const TemporaryFolder a;
  const TemporaryFolder b("lanternfly-other");
  EXPECT_NE(a.Path(), b.Path());
  for (const TemporaryFolder* folder : {&a, &b}) {
    EXPECT_TRUE(fs::is_directory(folder->Path()));
    EXPECT_TRUE(fs::is_empty(folder->Path()));
    // Right below the temporary folder, whose name may end in a separator.
    EXPECT_EQ(fs::path(folder->Path()).parent_path(),
              (fs::temp_directory_path() / "x").parent_path());
  }
  EXPECT_EQ(fs::path(b.Path()).filename().string().rfind("lanternfly-other-", 0), 0u);
}

TEST(TemporaryFolderTest, GoesWithWhatATestLockedOrMadeDeepAndLeavesWhatLinksNameOutside) {
  const TemporaryFolder outside;
  const fs::path kept = fs::path(outside.Path()) / "kept";
  Write(kept);
  fs::permissions(kept, fs::perms::owner_read);
  std::string path;
  bool linked = false;
  {
    const TemporaryFolder folder;
    path = folder.Path();
    const fs::path locked = fs::path(path) / "a" / "locked";
    fs::create_directories(locked / "deeper");
    Write(locked / "deeper" / "file");
    Write(locked / "read-only");
    fs::permissions(locked / "read-only", fs::perms::owner_read);
    fs::permissions(locked / "deeper", fs::perms::none);
    fs::permissions(locked, fs::perms::owner_read);
    // A tree deeper than Windows' ordinary limit of 260 characters.
    fs::path deep = TreePath(path);
    for (const char c : {'a', 'b', 'c', 'd', 'e', 'f'}) deep /= std::string(60, c);
    fs::create_directories(deep);
    Write(deep / "file");
    std::error_code error;
    fs::create_symlink(kept, fs::path(path) / "link", error);
    linked = !error;
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(path)));
  // The file that a link in the folder named keeps its own permissions.
  EXPECT_EQ(fs::status(kept).permissions() & fs::perms::owner_write, fs::perms::none)
      << (linked ? "through a link" : "no link could be made here");
  fs::permissions(kept, fs::perms::owner_write, fs::perm_options::add);
}

TEST(TemporaryFolderTest, MovingHandsTheFolderOver) {
  TemporaryFolder first;
  const std::string path = first.Path();
  TemporaryFolder second(std::move(first));
  EXPECT_EQ(second.Path(), path);
  { const TemporaryFolder emptied(std::move(first)); }
  EXPECT_TRUE(fs::is_directory(path));
  second = TemporaryFolder();
  EXPECT_FALSE(fs::exists(path));
  EXPECT_NE(second.Path(), path);
  EXPECT_TRUE(fs::is_directory(second.Path()));
}

TEST(TemporaryFolderTest, OneThatCannotBeMadeSaysWhy) {
  try {
    const TemporaryFolder folder("no-such-folder/lanternfly");
    ADD_FAILURE() << "made " << folder.Path();
  } catch (const std::system_error& error) {
    EXPECT_NE(error.code().value(), 0);
    EXPECT_NE(std::string(error.what()).find("no-such-folder"), std::string::npos) << error.what();
  }
}

}  // namespace
}  // namespace testing_support
