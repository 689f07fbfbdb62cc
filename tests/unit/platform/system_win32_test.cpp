// What only the Win32 system layer has: new files held against other
// processes, no write through a second name, standard input from a file and
// a pipe, Unicode environment variables and the version resource (under wine in CI).
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/failure.h"
#include "platform/system.h"
#include "support/helpers.h"
#include "support/temporary_folder.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using testing_support::KindOf;

class Win32SystemTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return root_ + "\\" + name; }

  System& system_ = RealSystem();
  const testing_support::TemporaryFolder folder_{"lanternfly-sys"};
  // Refers into folder_, so it has to be declared after it.
  const std::string& root_ = folder_.Path();
};

TEST_F(Win32SystemTest, NewFileIsHeldAgainstOthers) {
  system_.WriteWhole(Path("b"), "another run's");
  const auto file = system_.CreateWhole(Path("t"), "mine");
  // Nobody else can remove or replace the file while this run holds it.
  EXPECT_FALSE(DeleteFileW(fs::u8path(Path("t")).wstring().c_str()));
  // Fails even though replacing is asked for, and "b" must keep its content, as checked at the
  // end.
  EXPECT_FALSE(MoveFileExW(fs::u8path(Path("b")).wstring().c_str(),
                           fs::u8path(Path("t")).wstring().c_str(), MOVEFILE_REPLACE_EXISTING));
  // The hold shuts out others only; the object can still move its own file.
  file->MoveOnto(Path("target"));
  EXPECT_EQ(system_.ReadWhole(Path("target")), "mine");
  EXPECT_EQ(system_.ReadWhole(Path("b")), "another run's");
}

// Both names link to the same victim. WriteWhole must refuse the first, and CreateWhole must put a
// new file in place of the second; neither may change the victim.
TEST_F(Win32SystemTest, NoWriteGoesThroughALink) {
  system_.WriteWhole(Path("victim"), "victim");
  const std::wstring victim = fs::u8path(Path("victim")).wstring();
  for (const char* name : {"record", "temporary"}) {
    // Creating symbolic links can need a privilege or developer mode, so a failure here skips the
    // test.
    if (!CreateSymbolicLinkW(fs::u8path(Path(name)).wstring().c_str(), victim.c_str(),
                             SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
      GTEST_SKIP() << "this system makes no symbolic links here";
    }
    const DWORD attributes = GetFileAttributesW(fs::u8path(Path(name)).wstring().c_str());
    // The attributes are those of the link itself. Without the reparse bit there is no link to
    // recognise, and the checks below would mean nothing.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      GTEST_SKIP() << "this system's symbolic links are no reparse points";
    }
  }
  EXPECT_EQ(KindOf([&] { system_.WriteWhole(Path("record"), "mine"); }), FailureKind::Io);
  // The refusal must leave the link in place, not swap it for a file.
  EXPECT_TRUE(GetFileAttributesW(fs::u8path(Path("record")).wstring().c_str()) &
              FILE_ATTRIBUTE_REPARSE_POINT);
  system_.CreateWhole(Path("temporary"), "mine")->MoveOnto(Path("target"));
  EXPECT_EQ(system_.ReadWhole(Path("target")), "mine");
  EXPECT_EQ(system_.ReadWhole(Path("victim")), "victim");
}

// A hard link is no reparse point but a second name of the same file, so writing to it would
// change the victim.
TEST_F(Win32SystemTest, WriteWholeRefusesASecondName) {
  system_.WriteWhole(Path("victim"), "victim");
  // CreateHardLinkW takes the new name first, then the existing file.
  if (!CreateHardLinkW(fs::u8path(Path("second")).wstring().c_str(),
                       fs::u8path(Path("victim")).wstring().c_str(), nullptr)) {
    GTEST_SKIP() << "this file system makes no hard links";
  }
  EXPECT_EQ(KindOf([&] { system_.WriteWhole(Path("second"), "mine"); }), FailureKind::Io);
  EXPECT_EQ(system_.ReadWhole(Path("victim")), "victim");
}

// Puts the handle on standard input for the life of the object and closes
// it afterwards; the test's own standard input comes back.
class StandardInputFrom {
 public:
  // Takes the handle over: the caller must not close it. SetStdHandle only swaps the process's
  // entry and closes nothing.
  explicit StandardInputFrom(HANDLE handle)
      : handle_(handle), saved_(GetStdHandle(STD_INPUT_HANDLE)) {
    SetStdHandle(STD_INPUT_HANDLE, handle_);
  }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;
  ~StandardInputFrom() {
    // Restored before the handle is closed, so standard input never names a closed handle.
    SetStdHandle(STD_INPUT_HANDLE, saved_);
    CloseHandle(handle_);
  }

 private:
  HANDLE handle_;
  HANDLE saved_;
};

// A repeating alphabet, so a view that starts at the wrong byte shows, unless it is off by a
// multiple of 26.
std::string Letters(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
  return bytes;
}

// Reads every padding byte, which must not fault.
void TouchPadding(const ByteBuffer& buffer) {
  volatile char last = 0;
  for (std::size_t i = 0; i < kPadding; ++i) last = buffer.View().data()[buffer.View().size() + i];
  (void)last;
}

// Sizes around a 4096-byte page test whether padding fits behind the data: 4096 - kPadding leaves
// just enough room, one byte more does not. Offsets matter because a file view can start only at a
// multiple of 65536: offset 5 lies inside the first block, 65539 three bytes into the second.
TEST_F(Win32SystemTest, StandardInputFromAFileIsTheRestOfItWithPadding) {
  const struct {
    const char* name;
    std::size_t size;
    LONGLONG offset;
  } kCases[] = {
      {"empty", 0, 0},
      {"one byte", 1, 0},
      {"tail just long enough", 4096 - kPadding, 0},
      {"tail one byte short", 4096 - kPadding + 1, 0},
      {"whole page", 4096, 0},
      {"offset inside the first view block", 65536 + 5, 5},
      {"offset past a view block", 140000, 65539},
      {"read to the end already", 100, 100},
      {"several MiB", (std::size_t{3} << 20) + 7, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Letters(c.size);
    system_.WriteWhole(Path("in"), bytes);
    const std::wstring path = fs::path(Path("in")).wstring();
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    LARGE_INTEGER offset{};
    offset.QuadPart = c.offset;
    // Reading has to start here, as if an earlier reader had taken the bytes before.
    SetFilePointerEx(file, offset, nullptr, FILE_BEGIN);
    {
      // Owns the file from here on and closes it at the end of the block, so the next case can
      // write the file again.
      const StandardInputFrom input(file);
      const ByteBuffer buffer = system_.ReadStandardInput();
      EXPECT_TRUE(buffer.View() ==
                  std::string_view(bytes).substr(static_cast<std::size_t>(c.offset)));
      TouchPadding(buffer);
      LARGE_INTEGER here{};
      // A move by zero only reports the position, which must be the end of the file as after plain
      // reads. The handle is still open at this point.
      SetFilePointerEx(file, LARGE_INTEGER{}, &here, FILE_CURRENT);
      EXPECT_EQ(here.QuadPart, static_cast<LONGLONG>(c.size));
    }
  }
}

// Feeds a pipe of unknown length from a second thread, with inputs from nothing up to 70 MiB, and
// checks that everything arrives with padding behind it.
TEST(Win32StandardInputTest, PipeInputGrowsPastItsFirstReservation) {
  const struct {
    std::size_t size;
    bool nonBlocking;  // reads return at once while the pipe is empty
  } kCases[] = {{0, false}, {5000, false}, {std::size_t{70} << 20, false}, {0, true}, {5000, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.size) + (c.nonBlocking ? " non-blocking" : ""));
    const std::string bytes = Letters(c.size);
    HANDLE reader = nullptr;
    HANDLE writer = nullptr;
    ASSERT_TRUE(CreatePipe(&reader, &writer, nullptr, 0));
    // With PIPE_NOWAIT a read of an empty pipe fails at once instead of waiting, which must not be
    // taken for the end of the input. Anonymous pipes accept this call because Windows builds them
    // on named ones.
    DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
    if (c.nonBlocking) {
      ASSERT_TRUE(SetNamedPipeHandleState(reader, &mode, nullptr, nullptr));
    }
    // A pipe holds only a limited amount, so a large input has to be written while the main thread
    // reads.
    std::thread feed([&] {
      std::size_t done = 0;
      while (done < bytes.size()) {
        DWORD written = 0;
        // At most 1 MiB is asked for at once; `written` then says how far to go on.
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 20));
        if (!WriteFile(writer, bytes.data() + done, ask, &written, nullptr)) break;
        done += written;
      }
      // Closing the write end is what ends the input for the reader.
      CloseHandle(writer);
    });
    {
      const StandardInputFrom input(reader);
      ByteBuffer buffer;
      // An exception that left this block would destroy a thread not yet joined, and that ends the
      // whole process.
      try {
        buffer = RealSystem().ReadStandardInput();
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
      feed.join();
      EXPECT_TRUE(buffer.View() == bytes);
      TouchPadding(buffer);
    }
  }
}

// A variable has three states to tell apart: a text, which comes back as UTF-8, an empty text and
// no variable at all.
TEST(Win32EnvironmentTest, ReadsVariablesAsUnicode) {
  System& system = RealSystem();
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", L"\u00e9"), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), "\xC3\xA9");
  // GetEnvironmentVariableW returns 0 for an empty variable as well as a missing one, and only the
  // last error tells them apart.
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", L""), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), "");
  // A null value deletes the variable, which also cleans up after the test.
  ASSERT_NE(SetEnvironmentVariableW(L"LANTERNFLY_TEST_VAR", nullptr), 0);
  EXPECT_EQ(system.Environment("LANTERNFLY_TEST_VAR"), std::nullopt);
}

// Reads one string from a file's version resource; a missing resource, table or name gives an
// empty string.
std::wstring VersionString(const std::wstring& file, const wchar_t* name) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
  void* value = nullptr;
  UINT length = 0;
  // The key names one language and code page, so strings stored under another pair are not found.
  const std::wstring key = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(data.data(), key.c_str(), &value, &length) || length == 0) return {};
  // The value points into `data`, so it is copied into the result before that buffer goes away.
  return static_cast<const wchar_t*>(value);
}

TEST(Win32VersionResourceTest, NamesProductAndVersion) {
  const std::filesystem::path exe = std::filesystem::u8path(LANTERNFLY_EXECUTABLE);
  EXPECT_EQ(VersionString(exe.wstring(), L"ProductName"), L"lanternfly-indicators");
  // Adjacent literals join into one, so the macro has to expand to a string literal.
  EXPECT_EQ(VersionString(exe.wstring(), L"FileVersion"), L"" LANTERNFLY_VERSION_W);
  EXPECT_FALSE(VersionString(exe.wstring(), L"FileDescription").empty());
}

}  // namespace
}  // namespace platform
