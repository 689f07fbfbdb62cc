// The one seam to the operating system: everything the program needs from it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_buffer.h"
#include "platform/ticks.h"

namespace platform {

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
  // All bytes of the file; others may only read it meanwhile.
  virtual std::string ReadWhole(const std::string& path) = 0;
  // Creates or truncates the file and writes all bytes; others may only read
  // it meanwhile.
  virtual void WriteWhole(const std::string& path, std::string_view bytes) = 0;
  // Moves a file over another one, replacing it. A missing source fails
  // with an Io failure.
  virtual void MoveReplacing(const std::string& from, const std::string& to) = 0;
  // Removes the file. A missing file in an existing folder is no failure; a
  // missing folder is an Io failure.
  virtual void RemoveFile(const std::string& path) = 0;
  // Creates the folder and every missing parent; an existing folder is fine.
  virtual void MakeFolders(const std::string& path) = 0;
};

// The real system of the platform this program was built for.
System& RealSystem();

// The command line arguments after the program's name, as UTF-8.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace platform
