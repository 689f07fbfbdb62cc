// The one seam to the operating system: everything the program needs from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/ticks.h"

namespace platform {

// A file that this run created and wrote, held open until it is moved into
// place or removed. It acts only on the file this run wrote: when another
// process has removed or replaced it at its path, nothing of the other's is
// moved or removed.
class NewFile {
 public:
  // Closes the file and leaves it where it is.
  virtual ~NewFile() = default;
  // Moves the file onto `target`, replacing what is there (a link itself,
  // never the file it points to). When the path no longer names the file
  // this run wrote, fails with Other and moves nothing; a move that the
  // system refuses fails with AccessDenied or Io and may be tried again.
  virtual void MoveOnto(const std::string& target) = 0;
  // Puts the file at `target` as MoveOnto does, failing in the same ways.
  // Where the system swaps two names in one step and `target` exists, the
  // two are swapped and the old file is then removed: readers still see
  // the old file or the new one and never neither, and file systems that
  // flush a file's data before a move replaces another (ext4) skip that
  // flush, so a crash right after may leave the target empty. Elsewhere
  // it is MoveOnto.
  virtual void SwapOnto(const std::string& target) { MoveOnto(target); }
  // Removes the file from its path. Does nothing when the file was moved
  // or the path no longer names it.
  virtual void Remove() = 0;
};

// An exclusive advisory lock on a file, held until this is destroyed. It
// keeps out only other holders of the same lock, never readers or writers
// of any file.
class HeldLock {
 public:
  virtual ~HeldLock() = default;
};

// How long TakeLock waits for another holder before it gives up.
inline constexpr std::chrono::milliseconds kLockWait{2000};

// Whether a process with a given id is running.
enum class ProcessPresence { Running, Absent, Unknown };

// What can be told of one process. `started` tells this process apart from
// an earlier or later one with the same id (on Linux its start time in
// clock ticks after boot, on Windows its creation time); it is empty where
// the platform cannot tell, as are `name` (the executable's file name, such
// as "bash" or "cmd.exe") and `parent` (0).
struct ProcessFacts {
  ProcessPresence presence = ProcessPresence::Unknown;
  std::uint32_t parent = 0;
  std::string name;
  std::string started;
};

// Every operating system service the program uses. File operations fail
// with platform::Failure of kind AccessDenied, Io or Other; nothing else in the
// program looks at errno or system error codes.
class System {
 public:
  virtual ~System() = default;

  // The current UTC time at 100 ns resolution.
  virtual Ticks UtcNow() = 0;
  virtual std::uint32_t ProcessId() = 0;
  // The value of an environment variable, or nullopt when it is not set.
  virtual std::optional<std::string> Environment(const std::string& name) = 0;
  // The current user's profile folder, or the empty text when unavailable.
  virtual std::string ProfileFolder() = 0;
  // The directory separator of this platform's paths.
  virtual char Separator() = 0;
  // Standard input read to its end as raw bytes.
  virtual ByteBuffer ReadStandardInput() = 0;
  // Writes bytes to standard error; failures are ignored.
  virtual void WriteStandardError(std::string_view text) noexcept = 0;
  virtual void SleepFor(std::chrono::milliseconds delay) = 0;

  // True when a regular file exists at the path; a folder is no file.
  // Never fails: an error while testing counts as no file.
  [[nodiscard]] virtual bool FileExists(const std::string& path) noexcept = 0;
  // All bytes of the regular file at the path (a link is followed); others
  // may only read it meanwhile. Anything but a regular file fails with an
  // Io failure, and the open never waits for a writer.
  virtual std::string ReadWhole(const std::string& path) = 0;
  // Writes all bytes into the file at the path in place, creating it when
  // missing; others may only read it meanwhile. Only a regular file with a
  // single name is written: a link, a folder, a pipe, a socket, a device or
  // a file with a second name fails with an Io failure before anything is
  // changed, and no open waits for a reader.
  virtual void WriteWhole(const std::string& path, std::string_view bytes) = 0;
  // Creates a new file at the path and writes all bytes; others may only
  // read it meanwhile. The file is always created by this call, never
  // opened: whatever is at the path already (a leftover of an earlier run,
  // a link, a pipe) is removed first and the creation tried again. A write
  // that fails leaves the partial file at the path.
  virtual std::unique_ptr<NewFile> CreateWhole(const std::string& path, std::string_view bytes) = 0;
  // Removes the file. A missing file in an existing folder is no failure; a
  // missing folder is an Io failure.
  virtual void RemoveFile(const std::string& path) = 0;
  // Creates the folder and every missing parent; an existing folder is fine
  // and left as it is. Folders created here are private to the user (on
  // POSIX mode 0700, whatever the umask).
  virtual void MakeFolders(const std::string& path) = 0;
  // Takes the exclusive lock of the lock file at `path`, creating it empty
  // and private to the user (on POSIX mode 0600) when it is missing, in a
  // folder that exists. Waits while another process holds it, at most
  // kLockWait. Null when the lock cannot be had: a link, a folder or
  // anything but a regular file at the path, a refusal of the system, or a
  // wait that ran out. The file is only opened, never written or removed.
  // Never fails.
  [[nodiscard]] virtual std::unique_ptr<HeldLock> TakeLock(const std::string& path) noexcept = 0;

  // The machine and its processes. None of these fail: what cannot be
  // found out is empty, 0 or Unknown.

  // The machine's name as gethostname gives it.
  virtual std::string MachineName() noexcept = 0;
  // The platform's short name: "linux", "windows", "macos", "freebsd", ...
  virtual std::string PlatformName() noexcept = 0;
  // What tells this boot of the machine from the others, where the
  // platform has such a thing (Linux's boot id).
  virtual std::string BootId() noexcept = 0;
  // The id of this process's parent.
  virtual std::uint32_t ParentProcessId() noexcept = 0;
  // The id of this process's process group (its leader's id) where the
  // platform has process groups; 0 elsewhere.
  virtual std::uint32_t ProcessGroupId() noexcept = 0;
  // Whether process `pid` runs, with its name, parent and start where the
  // platform tells them.
  virtual ProcessFacts DescribeProcess(std::uint32_t pid) noexcept = 0;
  // Whether process `pid` runs, and its start: DescribeProcess without the
  // name and the parent, which cost more to find on some platforms.
  virtual ProcessFacts IdentifyProcess(std::uint32_t pid) noexcept = 0;
  // The handle of the window of the console this process is attached to,
  // as a number (Windows' GetConsoleWindow); 0 where there is none or the
  // platform has no such thing.
  virtual std::uint64_t ConsoleWindow() noexcept = 0;
};

// The real system of the platform this program was built for.
System& RealSystem();

// The command line arguments after the program's name, as UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace platform
