// The file operations of the real system layer against the real file
// system. The same cases run on every platform (Windows under wine in CI).
#include "platform/system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "platform/failure.h"
#include "support/helpers.h"
#include "support/temporary_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::KindOf;

// The file system's name for a UTF-8 path.
fs::path Native(const std::string& path) {
  // char8_t tells std::filesystem that the bytes are UTF-8. Given plain chars, Windows would read
  // them in the active code page.
  return fs::path(std::u8string(path.begin(), path.end()));
}

class SystemContractTest : public ::testing::Test {
 protected:
  // A path below the test's folder; `name` is written with '/' and gets
  // the platform's separator.
  std::string Path(std::string name) const {
    for (char& c : name) {
      if (c == '/') c = system_.Separator();
    }
    return root_ + system_.Separator() + name;
  }

  System& system_ = RealSystem();
  const testing_support::TemporaryFolder folder_{"lanternfly-system"};
  // Bound to the folder's path, so it has to be declared after folder_.
  const std::string& root_ = folder_.Path();
};

// Walks files through their life: written, overwritten by a shorter text, replaced by a move and
// removed. Overwriting "one" with "xy" would read back as "xye" if the old end were kept.
TEST_F(SystemContractTest, WholeFilesMovesAndRemovals) {
  system_.WriteWhole(Path("a"), "one");
  system_.WriteWhole(Path("a"), "xy");  // truncates
  EXPECT_EQ(system_.ReadWhole(Path("a")), "xy");
  EXPECT_TRUE(system_.FileExists(Path("a")));
  system_.WriteWhole(Path("b"), "old");
  const auto file = system_.CreateWhole(Path("b.tmp"), "new");
  EXPECT_TRUE(system_.FileExists(Path("b.tmp")));
  file->MoveOnto(Path("b"));
  file->Remove();  // moved: nothing to do
  EXPECT_FALSE(system_.FileExists(Path("b.tmp")));
  EXPECT_EQ(system_.ReadWhole(Path("b")), "new");
  system_.RemoveFile(Path("b"));
  system_.RemoveFile(Path("b"));  // already gone: no failure
  EXPECT_FALSE(system_.FileExists(Path("b")));
  system_.WriteWhole(Path("empty"), "");
  EXPECT_EQ(system_.ReadWhole(Path("empty")), "");
  // A NUL, a CRLF and a byte that is not UTF-8: text mode on Windows would change the line end,
  // and a C string would stop at the first byte.
  const std::string bytes("\0\r\n\xFF", 4);
  system_.WriteWhole(Path("binary"), bytes);
  EXPECT_EQ(system_.ReadWhole(Path("binary")), bytes);
}

// FileExists answers for files only, so a folder gives false although its path exists;
// std::filesystem confirms that the folders were really made.
TEST_F(SystemContractTest, FoldersAreNoFiles) {
  system_.MakeFolders(Path("d/e/f"));
  system_.MakeFolders(Path("d/e/f"));  // existing: no failure
  EXPECT_FALSE(system_.FileExists(Path("d")));
  EXPECT_FALSE(system_.FileExists(root_));
  EXPECT_TRUE(fs::is_directory(Native(Path("d/e/f"))));
}

// Which kind each failing operation reports. What the file system refuses is Io, while the empty
// path is Other. RemoveFile forgives a missing file but not a missing folder around it.
TEST_F(SystemContractTest, FailureKinds) {
  system_.WriteWhole(Path("file"), "x");
  system_.MakeFolders(Path("folder"));
  const struct {
    const char* name;
    std::function<void()> operation;
    FailureKind kind;
  } kCases[] = {
      {"folders below a file", [&] { system_.MakeFolders(Path("file/sub")); }, FailureKind::Io},
      {"create in a missing folder", [&] { system_.CreateWhole(Path("missing/x"), "x"); },
       FailureKind::Io},
      {"move into a missing folder",
       [&] { system_.CreateWhole(Path("t"), "x")->MoveOnto(Path("missing/x")); }, FailureKind::Io},
      {"remove in a missing folder", [&] { system_.RemoveFile(Path("missing/x")); },
       FailureKind::Io},
      {"read of a missing file", [&] { system_.ReadWhole(Path("missing")); }, FailureKind::Io},
      {"write in a missing folder", [&] { system_.WriteWhole(Path("missing/x"), "x"); },
       FailureKind::Io},
      {"write of the empty path", [&] { system_.WriteWhole("", "x"); }, FailureKind::Other},
      {"name over 255 characters", [&] { system_.WriteWhole(Path(std::string(300, 'n')), "x"); },
       FailureKind::Io},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KindOf(c.operation), c.kind);
  }
  // The failed operations must have left the file and the folder they ran into untouched.
  EXPECT_EQ(system_.ReadWhole(Path("file")), "x");
  EXPECT_TRUE(fs::is_directory(Native(Path("folder"))));
}

// A new file takes the place of a leftover of its name, is moved once, and
// is removed only while it is at its path.
TEST_F(SystemContractTest, NewFilesReplaceLeftoversAndMoveOnce) {
  system_.WriteWhole(Path("t"), "leftover of a crashed run");
  const auto file = system_.CreateWhole(Path("t"), "mine");
  file->MoveOnto(Path("target"));
  EXPECT_EQ(system_.ReadWhole(Path("target")), "mine");
  EXPECT_FALSE(system_.FileExists(Path("t")));
  // The object has given its file up with the first move, so a second is refused as Other.
  EXPECT_EQ(KindOf([&] { file->MoveOnto(Path("again")); }), FailureKind::Other);
  file->Remove();
  // Remove after a move must not follow the file to its new place.
  EXPECT_EQ(system_.ReadWhole(Path("target")), "mine");

  const auto removed = system_.CreateWhole(Path("r"), "mine");
  removed->Remove();
  EXPECT_FALSE(system_.FileExists(Path("r")));
  // A removed file cannot be moved either, and fails with the same kind.
  EXPECT_EQ(KindOf([&] { removed->MoveOnto(Path("r2")); }), FailureKind::Other);
}

// The lock file is made empty when missing; while one holder has it a
// second waits, gives up after the bound and answers null, and once the
// holder lets go the next one gets it. Each TakeLock opens the file anew,
// so two holders in one process exclude each other as two processes do.
TEST_F(SystemContractTest, LockFileHasOneHolderAtATime) {
  {
    const auto first = system_.TakeLock(Path("store.lock"));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(system_.ReadWhole(Path("store.lock")), "");
    EXPECT_EQ(system_.TakeLock(Path("store.lock")), nullptr);
  }
  EXPECT_NE(system_.TakeLock(Path("store.lock")), nullptr);
  EXPECT_EQ(system_.ReadWhole(Path("store.lock")), "");
  // Where no lock file can be: no folder, or a folder at the path.
  EXPECT_EQ(system_.TakeLock(Path("missing/store.lock")), nullptr);
  system_.MakeFolders(Path("folder"));
  EXPECT_EQ(system_.TakeLock(Path("folder")), nullptr);
  EXPECT_EQ(system_.TakeLock(""), nullptr);
}

// Windows can take names such as CON or NUL for devices even with an extension, which would
// swallow the write. The temporary name starts the same way and needs the same care. Each file
// holds its own name, so a mix-up would show.
TEST_F(SystemContractTest, DeviceNamesAreOrdinaryFiles) {
  for (const char* name : {"CON.json", "NUL.json", "AUX.json", "COM1.json", "PRN.json", "LPT1.json",
                           "CONOUT$.json", "con.json"}) {
    SCOPED_TRACE(name);
    system_.CreateWhole(Path(name) + ".tmp", name)->MoveOnto(Path(name));
    EXPECT_TRUE(system_.FileExists(Path(name)));
    EXPECT_EQ(system_.ReadWhole(Path(name)), name);
    system_.RemoveFile(Path(name));
    EXPECT_FALSE(system_.FileExists(Path(name)));
  }
}

// Win32 limits ordinary paths to 260 characters. Six parts of 60 letters and a separator make 366
// before the root is added, while each part stays below the 255 allowed for one name.
TEST_F(SystemContractTest, PathsLongerThan260Characters) {
  std::string deep = "";
  for (int i = 0; i < 6; ++i) deep += std::string(60, static_cast<char>('a' + i)) + "/";
  // Guards the test itself: a shorter path would pass without showing anything.
  ASSERT_GT(Path(deep).size(), 300u);
  system_.MakeFolders(Path(deep));
  system_.CreateWhole(Path(deep + "x.tmp"), "long")->MoveOnto(Path(deep + "x.json"));
  EXPECT_EQ(system_.ReadWhole(Path(deep + "x.json")), "long");
  system_.RemoveFile(Path(deep + "x.json"));
  EXPECT_FALSE(system_.FileExists(Path(deep + "x.json")));
}

TEST_F(SystemContractTest, PathsAreUtf8) {
  // Characters of two, three and four bytes; the last one takes a surrogate pair in UTF-16.
  const std::string name = Path("s\xC3\xA9ssion-\xE6\x97\xA5-\xF0\x9F\x98\x80.json");
  system_.WriteWhole(name, "x");
  EXPECT_TRUE(system_.FileExists(name));
  // Asked of std::filesystem as well, because a layer that garbled names the same way in every
  // call would still find its own file.
  EXPECT_TRUE(fs::exists(Native(name)));
  EXPECT_EQ(system_.ReadWhole(name), "x");
}

}  // namespace
}  // namespace platform
