// The POSIX system layer against the real file system.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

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
  const auto file = system_.CreateWhole(Path("b.tmp"), "new");
  EXPECT_EQ(system_.ReadWhole(Path("b.tmp")), "new");
  file->MoveOnto(Path("b"));
  file->Remove();  // moved: nothing to do
  EXPECT_FALSE(system_.FileExists(Path("b.tmp")));
  EXPECT_EQ(system_.ReadWhole(Path("b")), "new");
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
  EXPECT_EQ(KindOf([&] { system_.CreateWhole(Path("d/e/f"), "x"); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.CreateWhole(Path("d/e/f/keep/x"), "x"); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.CreateWhole(Path("t"), "x")->MoveOnto(Path("d/e/f")); }),
            FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.RemoveFile(Path("missing/x")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.ReadWhole(Path("missing")); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.WriteWhole(Path(std::string(300, 'n')), "x"); }), FailureKind::Io);
  EXPECT_EQ(KindOf([&] { system_.WriteWhole("", "x"); }), FailureKind::Other);
  EXPECT_TRUE(system_.FileExists(Path("file")));
}

// What a run may find at a path it writes, put there by someone else.
enum class Planted { Leftover, Symlink, DanglingSymlink, HardLink, Fifo, Socket, Folder };

struct PlantCase {
  const char* name;
  Planted planted;
};

const PlantCase kPlanted[] = {
    {"leftover file", Planted::Leftover},
    {"symlink to another file", Planted::Symlink},
    {"symlink to nothing", Planted::DanglingSymlink},
    {"second name of another file", Planted::HardLink},
    {"named pipe", Planted::Fifo},
    {"socket", Planted::Socket},
    {"folder", Planted::Folder},
};

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each case plants its thing at <case>/at beside the other file <case>/victim.
class PlantedPathTest : public PosixSystemTest {
 protected:
  std::string Plant(const PlantCase& c) {
    const std::string folder = Path(std::to_string(++cases_));
    fs::create_directory(folder);
    std::ofstream(folder + "/victim", std::ios::binary) << "victim";
    const std::string at = folder + "/at";
    switch (c.planted) {
      case Planted::Leftover:
        std::ofstream(at, std::ios::binary) << "leftover of a crashed run";
        break;
      case Planted::Symlink:
        EXPECT_EQ(symlink((folder + "/victim").c_str(), at.c_str()), 0);
        break;
      case Planted::DanglingSymlink:
        EXPECT_EQ(symlink((folder + "/nothing").c_str(), at.c_str()), 0);
        break;
      case Planted::HardLink:
        EXPECT_EQ(link((folder + "/victim").c_str(), at.c_str()), 0);
        break;
      case Planted::Fifo: {
        EXPECT_EQ(mkfifo(at.c_str(), 0600), 0);
        // A reader is there, so an open for writing would not fail by itself.
        const int reader = open(at.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        EXPECT_GE(reader, 0);
        held_.push_back(reader);
        break;
      }
      case Planted::Socket: {
        const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        held_.push_back(listener);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        EXPECT_LT(at.size(), sizeof address.sun_path);
        at.copy(address.sun_path, sizeof address.sun_path - 1);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        break;
      }
      case Planted::Folder:
        fs::create_directory(at);
        break;
    }
    return folder;
  }
  void TearDown() override {
    for (const int fd : held_) close(fd);
    PosixSystemTest::TearDown();
  }

  int cases_ = 0;
  std::vector<int> held_;
};

TEST_F(PlantedPathTest, CreateWholeReplacesWhatIsInTheWayAndWritesOnlyItsOwnFile) {
  for (const PlantCase& c : kPlanted) {
    SCOPED_TRACE(c.name);
    const std::string folder = Plant(c);
    const std::string at = folder + "/at";
    if (c.planted == Planted::Folder) {
      EXPECT_EQ(KindOf([&] { system_.CreateWhole(at, "mine"); }), FailureKind::Io);
      EXPECT_TRUE(fs::is_directory(fs::symlink_status(at)));
    } else {
      const auto file = system_.CreateWhole(at, "mine");
      struct stat info {};
      ASSERT_EQ(lstat(at.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_nlink, 1u);
      EXPECT_EQ(Contents(at), "mine");
      file->MoveOnto(folder + "/target");
      EXPECT_EQ(Contents(folder + "/target"), "mine");
    }
    EXPECT_EQ(Contents(folder + "/victim"), "victim");
    EXPECT_EQ(fs::hard_link_count(folder + "/victim"), 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/nothing")));
  }
}

TEST_F(PlantedPathTest, WriteWholeWritesOnlyARegularFileWithOneName) {
  for (const PlantCase& c : kPlanted) {
    SCOPED_TRACE(c.name);
    const std::string folder = Plant(c);
    const std::string at = folder + "/at";
    const auto before = fs::symlink_status(at).type();
    if (c.planted == Planted::Leftover) {
      system_.WriteWhole(at, "mine");
      EXPECT_EQ(Contents(at), "mine");
    } else {
      EXPECT_EQ(KindOf([&] { system_.WriteWhole(at, "mine"); }), FailureKind::Io);
    }
    EXPECT_EQ(fs::symlink_status(at).type(), before);
    EXPECT_EQ(Contents(folder + "/victim"), "victim");
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/nothing")));
  }
}

TEST_F(PosixSystemTest, NewFileNeverMovesOrRemovesAnotherRunsFile) {
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced by another file" : "removed");
    const auto file = system_.CreateWhole(Path("t"), "mine");
    fs::remove(Path("t"));
    if (replaced) std::ofstream(Path("t"), std::ios::binary) << "theirs";
    EXPECT_EQ(KindOf([&] { file->MoveOnto(Path("target")); }), FailureKind::Other);
    file->Remove();
    EXPECT_FALSE(fs::exists(Path("target")));
    EXPECT_EQ(fs::exists(Path("t")), replaced);
    if (replaced) {
      EXPECT_EQ(Contents(Path("t")), "theirs");
    }
    fs::remove(Path("t"));
  }
}

TEST_F(PosixSystemTest, ReadWholeOfAPipeFailsAtOnce) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(KindOf([&] { system_.ReadWhole(Path("pipe")); }), FailureKind::Io);
}

TEST_F(PosixSystemTest, CreatedFoldersArePrivateWhateverTheUmask) {
  ASSERT_EQ(mkdir(Path("old").c_str(), 0700), 0);
  ASSERT_EQ(chmod(Path("old").c_str(), 0755), 0);
  for (const mode_t mask : {0000u, 0022u, 0777u}) {
    SCOPED_TRACE(mask);
    const mode_t saved = umask(mask);
    system_.MakeFolders(Path("old/a/b"));
    umask(saved);
    for (const char* folder : {"old/a", "old/a/b"}) {
      struct stat info {};
      ASSERT_EQ(stat(Path(folder).c_str(), &info), 0);
      EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    struct stat info {};
    ASSERT_EQ(stat(Path("old").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    fs::remove_all(Path("old/a"));
  }
}

TEST_F(PosixSystemTest, FileSizeLimitIsAnIoFailure) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const rlimit small{8, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const FailureKind created = KindOf([&] { system_.CreateWhole(Path("t"), std::string(64, 'x')); });
  const FailureKind written = KindOf([&] { system_.WriteWhole(Path("w"), std::string(64, 'x')); });
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(created, FailureKind::Io);
  EXPECT_EQ(written, FailureKind::Io);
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
