// What only the POSIX system layer has: a move onto a folder failing as Io,
// permissions, the password database and standard input from a file.
#include <fcntl.h>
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

// Puts the file on standard input, positioned at `offset`, for the life of
// the object; the test's own standard input comes back afterwards.
class StandardInputFrom {
 public:
  StandardInputFrom(const std::string& path, off_t offset) : saved_(dup(STDIN_FILENO)) {
    const int fd = open(path.c_str(), O_RDONLY);
    dup2(fd, STDIN_FILENO);
    close(fd);
    lseek(STDIN_FILENO, offset, SEEK_SET);
  }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;
  ~StandardInputFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST_F(PosixSystemTest, StandardInputFromAFileIsTheRestOfItWithPadding) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  struct InputCase {
    const char* name;
    std::size_t size;
    off_t offset;
  };
  const InputCase kCases[] = {
      {"empty", 0, 0},
      {"one byte", 1, 0},
      {"tail just long enough", page - kPadding, 0},
      {"tail one byte short", page - kPadding + 1, 0},
      {"whole page", page, 0},
      {"whole pages from an offset inside the first", 3 * page + 5, 5},
      {"offset past a page", 2 * page + 100, static_cast<off_t>(page + 3)},
      {"read to the end already", 100, 100},
      {"several MiB", (std::size_t{3} << 20) + 7, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    std::ofstream(Path("in"), std::ios::binary) << bytes;
    const StandardInputFrom input(Path("in"), c.offset);
    const ByteBuffer buffer = system_.ReadStandardInput();
    EXPECT_TRUE(buffer.View() ==
                std::string_view(bytes).substr(static_cast<std::size_t>(c.offset)));
    // The padding can be read; reading it must not fault.
    volatile char last = 0;
    for (std::size_t i = 0; i < kPadding; ++i)
      last = buffer.View().data()[buffer.View().size() + i];
    (void)last;
    // The file offset ends where reading would have left it.
    EXPECT_EQ(lseek(STDIN_FILENO, 0, SEEK_CUR), static_cast<off_t>(c.size));
  }
}

TEST_F(PosixSystemTest, StandardInputFileThatShrinksReadsAsZeros) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::string bytes(3 * page + 10, 'x');
  std::ofstream(Path("in"), std::ios::binary) << bytes;
  const StandardInputFrom input(Path("in"), 0);
  const ByteBuffer buffer = system_.ReadStandardInput();
  // Another process cuts the file after one page while it is mapped.
  ASSERT_EQ(truncate(Path("in").c_str(), static_cast<off_t>(page)), 0);
  const std::string seen(buffer.View());
  EXPECT_EQ(seen.substr(0, page), bytes.substr(0, page));
  EXPECT_EQ(seen.substr(page), std::string(bytes.size() - page, '\0'));
}

TEST(ByteBufferTest, EveryBufferHasPadding) {
  ByteBuffer empty;
  ByteBuffer copied(std::string("abc"));
  ByteBuffer moved(std::move(copied));
  for (const ByteBuffer* buffer : {&empty, &copied, &moved}) {
    const char* end = buffer->View().data() + buffer->View().size();
    ASSERT_NE(end, nullptr);
    // Reading the padding must stay inside the buffer's memory.
    EXPECT_EQ(std::string(end, kPadding).size(), kPadding);
  }
  EXPECT_EQ(moved.View(), "abc");
}

}  // namespace
}  // namespace platform
