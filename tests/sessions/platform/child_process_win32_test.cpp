// The programs that the Windows reader starts, ssh and --on-change
// commands alike, inherit their own standard streams and no other handle.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>

#include "platform/child_process.h"
#include "platform/reader_system.h"

namespace {

// A pipe whose write end is inheritable while the programs start, as the
// pipe of a program that another thread is starting at that moment is.
// Once it is closed here, the pipe has ended only if none of them holds
// it, although they still run.
TEST(ChildProcessWin32Test, StartedProgramsKeepNoOtherInheritableHandleOpen) {
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &inheritable, 0));
  const auto program = platform::StartChildProcess({"ping", "-n", "30", "127.0.0.1"}, false);
  const auto command = platform::RealReaderSystem().StartShellCommand(
      "ping -n 3 127.0.0.1", {}, platform::CommandOutput::Discard);
  CloseHandle(writeEnd);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr))
      << "a started program holds the pipe";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
  EXPECT_FALSE(command->Ended());
  CloseHandle(readEnd);
}

// What a started program writes still arrives, and its end and status.
TEST(ChildProcessWin32Test, AStartedProgramsOutputErrorAndStatusArrive) {
  const auto program =
      platform::StartChildProcess({"cmd", "/d", "/c", "echo out& echo err 1>&2& exit 3"}, false);
  std::string output;
  while (program->Read(output, std::chrono::seconds(10)) == platform::ChildRead::Data) {
  }
  EXPECT_EQ(output, "out\r\n");
  EXPECT_EQ(program->ErrorOutput(), "err \r\n");
  EXPECT_EQ(program->Wait(), 3);
}

}  // namespace
