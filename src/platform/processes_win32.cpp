// The processes of Windows: whether one runs, when it was created, its
// parent and its executable's name.
#include "platform/win32_error.h"
// After windows.h, which win32_error.h brings.
#include <tlhelp32.h>

#include <cstdint>
#include <string>

#include "platform/system_parts.h"

namespace platform {

std::uint32_t ParentProcessIdOf() noexcept {
  const std::uint32_t parent = DescribeProcessById(GetCurrentProcessId()).parent;
  // Windows keeps the id of a parent that has ended, and a later process
  // may have it by now: a parent created after this process is not ours.
  const std::string own = IdentifyProcessById(GetCurrentProcessId()).started;
  const std::string theirs = IdentifyProcessById(parent).started;
  if (!own.empty() && !theirs.empty() &&
      (theirs.size() > own.size() || (theirs.size() == own.size() && theirs > own))) {
    return 0;
  }
  return parent;
}

ProcessFacts DescribeProcessById(std::uint32_t pid) noexcept {
  ProcessFacts facts = IdentifyProcessById(pid);
  if (facts.presence != ProcessPresence::Running) return facts;
  try {
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid()) return facts;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry)) {
      if (entry.th32ProcessID != pid) continue;
      facts.parent = entry.th32ParentProcessID;
      facts.name = Narrow(entry.szExeFile);
      break;
    }
  } catch (...) {
    // The name and parent stay unknown.
  }
  return facts;
}

ProcessFacts IdentifyProcessById(std::uint32_t pid) noexcept {
  ProcessFacts facts;
  if (pid == 0) return facts;
  const Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process.Valid()) {
    const DWORD error = GetLastError();
    // No process has that id; one of another user runs but keeps its
    // details to itself.
    if (error == ERROR_INVALID_PARAMETER) facts.presence = ProcessPresence::Absent;
    if (error == ERROR_ACCESS_DENIED) facts.presence = ProcessPresence::Running;
    return facts;
  }
  DWORD code = 0;
  if (GetExitCodeProcess(process.Get(), &code) && code != STILL_ACTIVE) {
    facts.presence = ProcessPresence::Absent;
    return facts;
  }
  facts.presence = ProcessPresence::Running;
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (GetProcessTimes(process.Get(), &created, &exited, &kernel, &user)) {
    try {
      facts.started = std::to_string(TicksOf(created));
    } catch (...) {
      // Left empty.
    }
  }
  return facts;
}

}  // namespace platform
