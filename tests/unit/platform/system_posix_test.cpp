// What only the POSIX system layer has: a move onto a folder failing as Io,
// links, pipes and sockets where files are written, folder modes, the file
// size limit, permissions, the password database and standard input from a
// file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/system.h"
#include "support/helpers.h"
#include "support/planted.h"
#include "support/temporary_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::KindOf;

class PosixSystemTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  System& system_ = RealSystem();
  const testing_support::TemporaryFolder folder_{"lanternfly-sys"};
  // Initialised from folder_, so it has to stay declared after it.
  const std::string& root_ = folder_.Path();
};

TEST_F(PosixSystemTest, MoveOntoAFolderIsAnIoFailure) {
  system_.WriteWhole(Path("file"), "x");
  system_.MakeFolders(Path("folder"));
  const auto file = system_.CreateWhole(Path("file"), "x");
  EXPECT_EQ(KindOf([&] { file->MoveOnto(Path("folder")); }), FailureKind::Io);
  // The failed move must leave the source where it was, with its content.
  EXPECT_EQ(system_.ReadWhole(Path("file")), "x");
}

using testing_support::PlantCase;
using testing_support::Planted;

// The kinds the platform layer is tested against: every one but a device,
// which needs root.
const std::vector<PlantCase> kPlanted = testing_support::PlantCasesWithout(Planted::Device);

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each case plants its thing at <case>/at beside the other file <case>/victim.
class PlantedPathTest : public PosixSystemTest {
 protected:
  std::string Plant(const PlantCase& c) {
    // The counter gives each case a folder of its own, so nothing planted for one case can affect
    // the next.
    const std::string folder = Path(std::to_string(++cases_));
    fs::create_directory(folder);
    std::ofstream(folder + "/victim", std::ios::binary) << "victim";
    const std::string at = folder + "/at";
    EXPECT_TRUE(
        testing_support::Plant(c.planted, at, folder + "/victim", folder + "/nothing", &held_))
        << c.name;
    return folder;
  }
  // Descriptors collected in held_ stay open through the whole test body, so that what was planted
  // stays as it was, and are closed here.
  void TearDown() override {
    for (const int fd : held_) close(fd);
    PosixSystemTest::TearDown();
  }

  int cases_ = 0;
  std::vector<int> held_;
};

// CreateWhole must put a fresh file at the path, whatever stood there. A folder is the exception:
// it is not replaced, the call fails as Io and the folder stays.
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
      // lstat does not follow links, so a symbolic link still standing at the path would show up
      // as something other than a regular file.
      ASSERT_EQ(lstat(at.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      // One name means a new file; writing into a planted hard link would leave two.
      EXPECT_EQ(info.st_nlink, 1u);
      EXPECT_EQ(Contents(at), "mine");
      file->MoveOnto(folder + "/target");
      EXPECT_EQ(Contents(folder + "/target"), "mine");
    }
    EXPECT_EQ(Contents(folder + "/victim"), "victim");
    // Where the case planted a second name for the victim, replacing it has to bring the count
    // back to one.
    EXPECT_EQ(fs::hard_link_count(folder + "/victim"), 1u);
    // symlink_status also finds a dangling link, so this holds only if nothing at all was made at
    // that path, for example by writing through a link to it.
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder + "/nothing")));
  }
}

// Unlike CreateWhole, WriteWhole replaces nothing: it overwrites a plain leftover in place and
// refuses every other planted kind as Io, leaving it as it was.
TEST_F(PlantedPathTest, WriteWholeWritesOnlyARegularFileWithOneName) {
  for (const PlantCase& c : kPlanted) {
    SCOPED_TRACE(c.name);
    const std::string folder = Plant(c);
    const std::string at = folder + "/at";
    // Taken without following links, so that a link compares as a link and not as its target.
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

// The object returned by CreateWhole answers for the file it made, not for the path. Once that
// file is gone from the path, moving fails as Other and Remove leaves alone whatever is there now.
TEST_F(PosixSystemTest, NewFileNeverMovesOrRemovesAnotherRunsFile) {
  for (const bool replaced : {true, false}) {
    SCOPED_TRACE(replaced ? "replaced by another file" : "removed");
    const auto file = system_.CreateWhole(Path("t"), "mine");
    fs::remove(Path("t"));
    if (replaced) std::ofstream(Path("t"), std::ios::binary) << "theirs";
    EXPECT_EQ(KindOf([&] { file->MoveOnto(Path("target")); }), FailureKind::Other);
    file->Remove();
    EXPECT_FALSE(fs::exists(Path("target")));
    // "theirs" must survive Remove in the first round; in the second there is nothing to find.
    EXPECT_EQ(fs::exists(Path("t")), replaced);
    if (replaced) {
      EXPECT_EQ(Contents(Path("t")), "theirs");
    }
    // Clears the path for the next round; std::filesystem::remove takes a missing file as no
    // error.
    fs::remove(Path("t"));
  }
}

// An ordinary open of a FIFO for reading waits for a writer, and none comes here, so a reader that
// opened it that way would hang the test instead of failing.
TEST_F(PosixSystemTest, ReadWholeOfAPipeFailsAtOnce) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(KindOf([&] { system_.ReadWhole(Path("pipe")); }), FailureKind::Io);
}

// mkdir clears the umask's bits from the mode it is given. Under 0777 a folder would come out with
// no permissions at all, and an ordinary user could not then make `b` inside `a`, so the mode
// cannot rest on mkdir alone.
TEST_F(PosixSystemTest, CreatedFoldersArePrivateWhateverTheUmask) {
  ASSERT_EQ(mkdir(Path("old").c_str(), 0700), 0);
  // Set by chmod, which ignores the umask, so the mode is exactly 0755. It differs from 0700 to
  // show below that an existing folder keeps its own mode.
  ASSERT_EQ(chmod(Path("old").c_str(), 0755), 0);
  for (const mode_t mask : {0000u, 0022u, 0777u}) {
    SCOPED_TRACE(mask);
    const mode_t saved = umask(mask);
    system_.MakeFolders(Path("old/a/b"));
    // The umask belongs to the whole process, so it is put back before an assertion can leave the
    // test.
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

// A write past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process; only where that is
// ignored, blocked or handled does the write fail with EFBIG. The test needs the failure, so the
// signal must not end the run.
TEST_F(PosixSystemTest, FileSizeLimitIsAnIoFailure) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Only the soft limit drops, to 8 bytes against the 64 written. An ordinary user can raise it
  // again as long as the hard limit stays.
  const rlimit small{8, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const FailureKind created = KindOf([&] { system_.CreateWhole(Path("t"), std::string(64, 'x')); });
  const FailureKind written = KindOf([&] { system_.WriteWhole(Path("w"), std::string(64, 'x')); });
  // Restored before the results are checked, since the limit also applies to a test log redirected
  // to a file.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  EXPECT_EQ(created, FailureKind::Io);
  EXPECT_EQ(written, FailureKind::Io);
}

TEST_F(PosixSystemTest, PermissionDeniedIsAccessDenied) {
  if (geteuid() == 0) GTEST_SKIP() << "root is never denied";
  system_.MakeFolders(Path("locked"));
  // Without the write bit the folder can be listed and entered, but no file can be created in it.
  // It stays empty, so it can still be deleted through its parent.
  fs::permissions(Path("locked"), fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(KindOf([&] { system_.WriteWhole(Path("locked/x"), "x"); }), FailureKind::AccessDenied);
}

TEST_F(PosixSystemTest, ProfileFolderFallsBackToThePasswordDatabase) {
  const char* saved = std::getenv("HOME");
  // Copied, because the setenv calls below may invalidate the pointer getenv returned.
  const std::string home = saved != nullptr ? saved : "";
  const passwd* entry = getpwuid(getuid());
  // Also copied at once: getpwuid may reuse its storage on the next call. With no entry, or one
  // whose folder does not exist, the expected answer is the empty string.
  const std::string database =
      entry != nullptr && fs::is_directory(entry->pw_dir) ? entry->pw_dir : "";

  setenv("HOME", root_.c_str(), 1);
  EXPECT_EQ(system_.ProfileFolder(), root_);
  // A HOME that names no existing folder counts like an unset one.
  setenv("HOME", Path("missing").c_str(), 1);
  EXPECT_EQ(system_.ProfileFolder(), database);
  unsetenv("HOME");
  EXPECT_EQ(system_.ProfileFolder(), database);
  // If HOME was unset at the start, the unsetenv above has already restored that. The checks
  // before this are all EXPECTs, which do not leave the test, so this line is reached after a
  // mismatch too.
  if (saved != nullptr) setenv("HOME", home.c_str(), 1);
}

// Puts the file on standard input, positioned at `offset`, for the life of
// the object; the test's own standard input comes back afterwards.
class StandardInputFrom {
 public:
  StandardInputFrom(const std::string& path, off_t offset) : saved_(dup(STDIN_FILENO)) {
    const int fd = open(path.c_str(), O_RDONLY);
    dup2(fd, STDIN_FILENO);
    // Descriptor 0 now refers to the same open file, so this one is no longer needed.
    close(fd);
    lseek(STDIN_FILENO, offset, SEEK_SET);
  }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;
  ~StandardInputFrom() {
    // dup2 closes the file on descriptor 0 as it puts the saved input back.
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

// Standard input from a file this large or larger is mapped.
constexpr std::size_t kMapped = std::size_t{1} << 20;

TEST_F(PosixSystemTest, StandardInputFromAFileIsTheRestOfItWithPadding) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  struct InputCase {
    const char* name;
    std::size_t size;
    off_t offset;
  };
  // The sizes sit on both sides of the point where padding fits behind the data in the last page:
  // page - kPadding bytes leave exactly kPadding, one more byte leaves too few. Offsets such as 5
  // matter because mmap takes only page-aligned ones. The mapping threshold counts what is left
  // after the offset: kMapped + 10 bytes read from 11 leave kMapped - 1, one too few.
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
      // From 1 MiB on, the file is mapped.
      {"mapped, tail just long enough", kMapped + page - kPadding, 0},
      {"mapped, tail one byte short", kMapped + page - kPadding + 1, 0},
      {"mapped from an offset inside a page", kMapped + 3 * page + 5, 5},
      {"just too short to map from its offset", kMapped + 10, 11},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string bytes(c.size, '\0');
    // A repeating alphabet shows a view that starts at the wrong byte, unless it is off by a
    // multiple of 26.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // it is opened for reading.
    std::ofstream(Path("in"), std::ios::binary) << bytes;
    const StandardInputFrom input(Path("in"), c.offset);
    const ByteBuffer buffer = system_.ReadStandardInput();
    EXPECT_TRUE(buffer.View() ==
                std::string_view(bytes).substr(static_cast<std::size_t>(c.offset)));
    // The padding can be read; reading it must not fault.
    volatile char last = 0;
    // The volatile target keeps the compiler from dropping these reads.
    for (std::size_t i = 0; i < kPadding; ++i)
      last = buffer.View().data()[buffer.View().size() + i];
    (void)last;
    // The file offset ends where reading would have left it.
    EXPECT_EQ(lseek(STDIN_FILENO, 0, SEEK_CUR), static_cast<off_t>(c.size));
  }
}

// Standard input from a pipe whose writer sends the bytes in uneven pieces:
// small inputs stay in the first read's buffer, larger ones move on to
// memory that grows. A non-blocking pipe with nothing written yet is waited
// for, as a blocking one would be.
TEST_F(PosixSystemTest, StandardInputFromAPipeIsAllOfIt) {
  // 64 KiB. The sizes below go one under, onto and one over it, where input stops fitting the
  // first buffer.
  const std::size_t kFirst = std::size_t{64} << 10;
  const std::size_t kSizes[] = {
      0, 1, 100, kFirst - 1, kFirst, kFirst + 1, (std::size_t{3} << 20) + 7};
  for (const bool nonBlocking : {false, true}) {
    for (const std::size_t size : kSizes) {
      SCOPED_TRACE(std::to_string(size) + (nonBlocking ? " bytes, non-blocking" : " bytes"));
      std::string bytes(size, '\0');
      for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      // The flag sits on the open pipe end, not the descriptor, so it carries over to standard
      // input through dup2. The write end stays blocking.
      if (nonBlocking) fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
      const int saved = dup(STDIN_FILENO);
      dup2(ends[0], STDIN_FILENO);
      // Leaves standard input as the only read end, so that restoring it below really closes the
      // pipe to the writer.
      close(ends[0]);
      std::thread writer([&bytes, fd = ends[1]] {
        std::size_t done = 0;
        // Pieces grow as 1, 4, 13, 40, 121 and so on, so reads end at uneven places.
        for (std::size_t piece = 1; done < bytes.size(); piece = piece * 3 + 1) {
          const std::size_t n = std::min(piece, bytes.size() - done);
          const ssize_t written = write(fd, bytes.data() + done, n);
          if (written <= 0) break;
          done += static_cast<std::size_t>(written);
        }
        // The reader sees the end of input only once the write end is closed; for size 0 this is
        // all the writer does.
        close(fd);
      });
      const ByteBuffer buffer = system_.ReadStandardInput();
      // The read end closes before the join, so that a writer whose reader
      // stopped early fails with EPIPE instead of waiting for ever.
      dup2(saved, STDIN_FILENO);
      close(saved);
      writer.join();
      EXPECT_TRUE(buffer.View() == bytes);
    }
  }
}

// Touching a mapped page that lies wholly past the file's new end normally raises SIGBUS. Here the
// lost part must read as zeros instead, with the view's length unchanged.
TEST_F(PosixSystemTest, StandardInputFileThatShrinksReadsAsZeros) {
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Over the threshold, so that the file is mapped, with 10 bytes in a last partial page.
  const std::string bytes(kMapped + 3 * page + 10, 'x');
  std::ofstream(Path("in"), std::ios::binary) << bytes;
  const StandardInputFrom input(Path("in"), 0);
  const ByteBuffer buffer = system_.ReadStandardInput();
  // Another process cuts the file after one page while it is mapped.
  ASSERT_EQ(truncate(Path("in").c_str(), static_cast<off_t>(page)), 0);
  // This copy is what touches the pages, so it has to come after the file is cut.
  const std::string seen(buffer.View());
  EXPECT_EQ(seen.substr(0, page), bytes.substr(0, page));
  EXPECT_EQ(seen.substr(page), std::string(bytes.size() - page, '\0'));
}

// Callers may read kPadding bytes past the end of any buffer, so a default-made and a moved-from
// one need readable memory behind their empty views too, not a null pointer.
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

TEST(ByteBufferTest, TakesATextOverWithoutCopyingIt) {
  for (const std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 20}) {
    SCOPED_TRACE(size);
    std::string text(size, 'x');
    // Makes room for the padding in the text's own block. The address is taken afterwards, as
    // reserve may move the bytes.
    text.reserve(size + kPadding);
    const char* bytes = text.data();
    ByteBuffer buffer(std::move(text));
    ByteBuffer moved(std::move(buffer));
    // The same address after two moves shows that the block itself was handed on.
    EXPECT_EQ(moved.View().data(), bytes);
    EXPECT_EQ(moved.View(), std::string(size, 'x'));
  }
}

}  // namespace
}  // namespace platform
