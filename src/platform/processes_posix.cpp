// The machine and its processes on POSIX platforms: names, the boot, and
// whether a process runs (from /proc where the build found it, otherwise
// kill(pid, 0)).
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/posix_io.h"
#include "platform/system_parts.h"

namespace platform {

namespace {

#if defined(__linux__)
constexpr char kPlatformName[] = "linux";
#elif defined(__APPLE__)
constexpr char kPlatformName[] = "macos";
#elif defined(__FreeBSD__)
constexpr char kPlatformName[] = "freebsd";
#elif defined(__OpenBSD__)
constexpr char kPlatformName[] = "openbsd";
#elif defined(__NetBSD__)
constexpr char kPlatformName[] = "netbsd";
#else
constexpr char kPlatformName[] = "posix";
#endif

// Whether a process runs, as kill(pid, 0) tells it: a process of another
// user answers EPERM, which still means it runs. Tells nothing else.
ProcessFacts ProbeProcess(std::uint32_t pid) noexcept {
  ProcessFacts facts;
  if (pid == 0 || pid > static_cast<std::uint32_t>(INT32_MAX)) return facts;
  if (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM) {
    facts.presence = ProcessPresence::Running;
  } else if (errno == ESRCH) {
    facts.presence = ProcessPresence::Absent;
  }
  return facts;
}

#if defined(LANTERNFLY_HAVE_PROC)
// The first bytes of a small file, or the empty text on any failure.
std::string ReadSmallFile(const char* path) noexcept {
  const int fd = OpenRetrying(path, O_RDONLY);
  if (fd < 0) return {};
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  ::close(fd);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// The process's name, parent and start time from /proc/PID/stat: "PID
// (NAME) STATE PPID ..." with the start time the 22nd field. The name may
// hold blanks and parentheses, so the fields are counted from its last ')'.
// Unknown when /proc cannot say, Absent when it has no such process.
ProcessFacts ReadProcessStat(std::uint32_t pid) noexcept {
  ProcessFacts facts;
  const std::string path = "/proc/" + std::to_string(pid) + "/stat";
  const int fd = OpenRetrying(path.c_str(), O_RDONLY);
  if (fd < 0) {
    // Without /proc, or with processes hidden from this user, kill() is
    // asked instead.
    return facts;
  }
  char buffer[1024];
  ssize_t n;
  do {
    n = ::read(fd, buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  const int error = errno;
  ::close(fd);
  if (n < 0) {
    // A process that ended between the open and the read.
    if (error == ESRCH) facts.presence = ProcessPresence::Absent;
    return facts;
  }
  const std::string_view stat(buffer, static_cast<std::size_t>(n));
  const auto open = stat.find('(');
  const auto close = stat.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return facts;
  }
  std::string_view rest = stat.substr(close + 1);
  std::string_view fields[20];
  std::size_t count = 0;
  while (count < 20) {
    const auto start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const auto end = rest.find(' ');
    fields[count++] = rest.substr(0, end);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (count < 20) return facts;
  // A zombie has ended; only its parent has not yet collected it.
  if (fields[0] == "Z" || fields[0] == "X") {
    facts.presence = ProcessPresence::Absent;
    return facts;
  }
  facts.presence = ProcessPresence::Running;
  facts.name = std::string(stat.substr(open + 1, close - open - 1));
  std::uint32_t parent = 0;
  for (const char c : fields[1]) {
    if (c < '0' || c > '9') {
      parent = 0;
      break;
    }
    parent = parent * 10 + static_cast<std::uint32_t>(c - '0');
  }
  facts.parent = parent;
  facts.started = std::string(fields[19]);
  return facts;
}
#endif

}  // namespace

std::string MachineNameOf() noexcept {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string BootIdentity() noexcept {
#if defined(LANTERNFLY_HAVE_PROC)
  std::string id = ReadSmallFile("/proc/sys/kernel/random/boot_id");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
#else
  return {};
#endif
}

ProcessFacts DescribeProcessById(std::uint32_t pid) noexcept {
#if defined(LANTERNFLY_HAVE_PROC)
  ProcessFacts facts = ReadProcessStat(pid);
  if (facts.presence != ProcessPresence::Unknown) return facts;
#endif
  return ProbeProcess(pid);
}

std::string PlatformNameOf() noexcept { return kPlatformName; }

}  // namespace platform
