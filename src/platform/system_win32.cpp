// The System of Windows.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// After windows.h, which they build on.
#include <knownfolders.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/command_line.h"
#include "platform/failure.h"
#include "platform/system.h"
#include "platform/win32_handle.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

FailureKind KindOfError(DWORD error) {
  switch (error) {
    case ERROR_ACCESS_DENIED:
      return FailureKind::AccessDenied;
    case ERROR_OPERATION_ABORTED:
      return FailureKind::Other;
    default:
      return FailureKind::Io;
  }
}

[[noreturn]] void ThrowError(DWORD error, const char* what, const std::string& path) {
  std::string message = what;
  message += " '";
  message += path;
  message += "': ";
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (length > 0 && text != nullptr) {
    std::wstring_view view(text, length);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L' ')) {
      view.remove_suffix(1);
    }
    message += Narrow(view);
    message += " ";
  }
  if (text != nullptr) LocalFree(text);
  message += "(error ";
  message += std::to_string(error);
  message += ")";
  throw Failure(KindOfError(error), message);
}

[[noreturn]] void ThrowLastError(const char* what, const std::string& path) {
  ThrowError(GetLastError(), what, path);
}

void RequirePath(const std::string& path, const char* what) {
  if (path.empty()) throw Failure(FailureKind::Other, std::string(what) + ": empty path");
}

DWORD Attributes(const std::string& path) { return GetFileAttributesW(CallPath(path).c_str()); }

bool IsFolder(const std::string& path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

void WriteAll(HANDLE file, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    DWORD written = 0;
    const DWORD ask = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
    if (!WriteFile(file, bytes.data(), ask, &written, nullptr)) {
      ThrowLastError("cannot write", path);
    }
    bytes.remove_prefix(written);
  }
}

[[noreturn]] void ThrowNotRegular(const std::string& path) {
  throw Failure(FailureKind::Io,
                "cannot write '" + path + "': not a regular file with a single name");
}

// How often a new file's creation is tried when its name keeps being taken.
constexpr int kCreateAttempts = 3;

// A lock that TakeLock took: closing the handle releases it.
class Win32Lock final : public HeldLock {
 public:
  explicit Win32Lock(HANDLE handle) : file_(handle) {}

 private:
  Handle file_;
};

// How long a wait for a lock held by another process pauses between tries.
constexpr DWORD kLockRetryMilliseconds = 1;

// A file that CreateWhole made, held open without delete sharing, so that
// no other process can remove, rename or replace it at its path meanwhile.
// It is moved and removed through its handle, so the call acts on this file
// and no other.
class Win32NewFile final : public NewFile {
 public:
  Win32NewFile(HANDLE handle, std::string path) : file_(handle), path_(std::move(path)) {}

  void MoveOnto(const std::string& target) override {
    RequirePath(target, "move");
    if (!file_.Valid()) {
      throw Failure(FailureKind::Other, "cannot move '" + path_ + "': it was moved already");
    }
    // The call takes the system's own form of a path, in which the
    // extended-length prefix reads "\??\" instead of "\\?\".
    std::wstring name = CallPath(target);
    if (name.size() >= 4 && name.compare(0, 4, L"\\\\?\\") == 0) name[1] = L'?';
    const std::size_t nameBytes = name.size() * sizeof(wchar_t);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + nameBytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(nameBytes);
    std::memcpy(info->FileName, name.data(), nameBytes);
    if (!SetFileInformationByHandle(file_.Get(), FileRenameInfo, info,
                                    static_cast<DWORD>(buffer.size()))) {
      ThrowLastError("cannot move onto", target);
    }
    file_.Close();
  }

  void Remove() override {
    if (!file_.Valid()) return;
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file_.Get(), FileDispositionInfo, &info, sizeof info)) {
      ThrowLastError("cannot delete", path_);
    }
    file_.Close();
  }

 private:
  Handle file_;
  std::string path_;
};

// Standard input from a pipe grows in reserved address space that is
// committed as it fills. The first reservation is modest, since address
// space costs bookkeeping even where nothing is committed; an input that
// outgrows it moves to a reservation four times as large. Commits start
// small and double, so that a small input commits little. Input of known
// size gets a reservation of just that size.
constexpr std::size_t kFirstReserve = std::size_t{64} << 20;
constexpr std::size_t kFirstCommit = std::size_t{64} << 10;

void ReleaseReserved(char* data, std::size_t /*capacity*/) noexcept {
  if (data != nullptr) VirtualFree(data, 0, MEM_RELEASE);
}

void ReleaseView(char* data, std::size_t /*capacity*/) noexcept {
  if (data == nullptr) return;
  // The view starts at an allocation granularity boundary at or before the
  // input's first byte.
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const auto start = reinterpret_cast<std::uintptr_t>(data) / system.dwAllocationGranularity *
                     system.dwAllocationGranularity;
  UnmapViewOfFile(reinterpret_cast<void*>(start));
}

// True for a pipe whose reads return at once when it holds no data.
bool IsNonBlockingPipe(HANDLE input) {
  DWORD state = 0;
  return GetNamedPipeHandleStateW(input, &state, nullptr, nullptr, nullptr, nullptr, 0) &&
         (state & PIPE_NOWAIT) != 0;
}

// Owns reserved address space until it is handed to a ByteBuffer.
struct Reservation {
  Reservation() = default;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() { ReleaseReserved(data, 0); }
  char* Release() { return std::exchange(data, nullptr); }
  char* data = nullptr;
  std::size_t reserved = 0;   // bytes of address space
  std::size_t committed = 0;  // bytes usable from the start
  // The least size of the next reservation: modest for input of unknown
  // size, nothing beyond the size wanted for input of known size.
  std::size_t next = kFirstReserve;
};

// Makes at least `wanted` bytes usable from the start of the reservation,
// committing twice as much as before (or what is wanted, when more) or
// moving the `filled` bytes so far into a larger reservation.
void Commit(Reservation& space, std::size_t wanted, std::size_t filled) {
  if (wanted <= space.committed) return;
  constexpr std::size_t kStep = std::size_t{64} << 10;
  std::size_t commit = wanted > space.committed * 2 ? wanted : space.committed * 2;
  commit = (commit + kStep - 1) / kStep * kStep;
  if (commit > space.reserved) {
    const std::size_t reserve = commit > space.next ? commit : space.next;
    char* const larger =
        static_cast<char*>(VirtualAlloc(nullptr, reserve, MEM_RESERVE, PAGE_NOACCESS));
    if (larger == nullptr) throw std::bad_alloc();
    if (VirtualAlloc(larger, commit, MEM_COMMIT, PAGE_READWRITE) == nullptr) {
      ReleaseReserved(larger, 0);
      throw std::bad_alloc();
    }
    if (filled > 0) std::memcpy(larger, space.data, filled);
    ReleaseReserved(std::exchange(space.data, larger), 0);
    space.reserved = reserve;
    space.committed = commit;
    space.next = reserve * 4;
    return;
  }
  if (VirtualAlloc(space.data + space.committed, commit - space.committed, MEM_COMMIT,
                   PAGE_READWRITE) == nullptr) {
    throw std::bad_alloc();
  }
  space.committed = commit;
}

using GetKnownFolderPath = HRESULT(WINAPI*)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR*);
using FreeTaskMemory = void(WINAPI*)(LPVOID);

class Win32System final : public System {
 public:
  Ticks UtcNow() override {
    FILETIME now{};
    GetSystemTimePreciseAsFileTime(&now);
    return TicksOf(now);
  }

  std::uint32_t ProcessId() override { return GetCurrentProcessId(); }

  std::optional<std::string> Environment(const std::string& name) override {
    const std::wstring wideName = Wide(name);
    SetLastError(ERROR_SUCCESS);
    DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    std::wstring value(size, L'\0');
    size = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
    value.resize(size);
    return Narrow(value);
  }

  std::string ProfileFolder() override {
    // Loaded only when asked for, from the system folder alone, so runs that
    // never need the store do not pay for the shell library.
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    HMODULE ole = LoadLibraryExW(L"ole32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    std::string folder;
    if (shell != nullptr && ole != nullptr) {
      const auto get = reinterpret_cast<GetKnownFolderPath>(
          reinterpret_cast<void*>(GetProcAddress(shell, "SHGetKnownFolderPath")));
      const auto release = reinterpret_cast<FreeTaskMemory>(
          reinterpret_cast<void*>(GetProcAddress(ole, "CoTaskMemFree")));
      PWSTR path = nullptr;
      if (get != nullptr && SUCCEEDED(get(FOLDERID_Profile, 0, nullptr, &path)) &&
          path != nullptr) {
        folder = Narrow(path);
      }
      if (path != nullptr && release != nullptr) release(path);
    }
    return folder;
  }

  char Separator() override { return '\\'; }

  ByteBuffer ReadStandardInput() override {
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    if (input == INVALID_HANDLE_VALUE || input == nullptr) return ByteBuffer();
    std::size_t expected = 0;
    if (GetFileType(input) == FILE_TYPE_DISK) {
      LARGE_INTEGER size{};
      LARGE_INTEGER here{};
      if (GetFileSizeEx(input, &size) &&
          SetFilePointerEx(input, LARGE_INTEGER{}, &here, FILE_CURRENT) &&
          size.QuadPart > here.QuadPart) {
        const auto remaining = static_cast<std::size_t>(size.QuadPart - here.QuadPart);
        if (auto mapped = MapInput(input, here.QuadPart, remaining)) return std::move(*mapped);
        expected = remaining + 1;
      }
    }
    return ReadAll(input, expected);
  }

  void WriteStandardError(std::string_view text) noexcept override {
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (error == INVALID_HANDLE_VALUE || error == nullptr) return;
    while (!text.empty()) {
      DWORD written = 0;
      const DWORD ask = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
      if (!WriteFile(error, text.data(), ask, &written, nullptr) || written == 0) return;
      text.remove_prefix(written);
    }
  }

  void SleepFor(std::chrono::milliseconds delay) override {
    Sleep(static_cast<DWORD>(delay.count()));
  }

  bool FileExists(const std::string& path) noexcept override {
    try {
      if (path.empty()) return false;
      const DWORD attributes = Attributes(path);
      return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    } catch (...) {
      return false;
    }
  }

  std::string ReadWhole(const std::string& path) override {
    RequirePath(path, "read");
    Handle file(CreateFileW(CallPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) ThrowLastError("cannot open", path);
    // Room for the whole file and the padding that a ByteBuffer made from
    // it adds, so that the text never grows and copies itself.
    std::string bytes;
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0) {
      bytes.reserve(static_cast<std::size_t>(size.QuadPart) + kPadding);
    }
    char chunk[65536];
    for (;;) {
      DWORD read = 0;
      if (!ReadFile(file.Get(), chunk, sizeof chunk, &read, nullptr)) {
        ThrowLastError("cannot read", path);
      }
      if (read == 0) break;
      bytes.append(chunk, read);
    }
    return bytes;
  }

  void WriteWhole(const std::string& path, std::string_view bytes) override {
    RequirePath(path, "write");
    // A reparse point (a link) is refused before the open, and opened as
    // itself, never followed, should one appear meanwhile; the open file
    // must be a file with a single name on disk, and only then is it
    // truncated.
    const std::wstring name = CallPath(path);
    const DWORD found = GetFileAttributesW(name.c_str());
    if (found != INVALID_FILE_ATTRIBUTES &&
        (found & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      ThrowNotRegular(path);
    }
    Handle file(CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) ThrowLastError("cannot create", path);
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) ThrowLastError("cannot look at", path);
    if (GetFileType(file.Get()) != FILE_TYPE_DISK ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0 ||
        info.nNumberOfLinks != 1) {
      ThrowNotRegular(path);
    }
    if (!SetEndOfFile(file.Get())) ThrowLastError("cannot truncate", path);
    WriteAll(file.Get(), bytes, path);
    if (!file.Close()) ThrowLastError("cannot close", path);
  }

  std::unique_ptr<NewFile> CreateWhole(const std::string& path, std::string_view bytes) override {
    RequirePath(path, "create");
    const std::wstring name = CallPath(path);
    HANDLE created = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < kCreateAttempts; ++attempt) {
      // DELETE access lets the file be moved and removed through this
      // handle; without delete sharing nobody else can do either.
      created =
          CreateFileW(name.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
      if (created != INVALID_HANDLE_VALUE) break;
      const DWORD error = GetLastError();
      if (error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) {
        ThrowError(error, "cannot create", path);
      }
      // A leftover of that name goes: a link itself, never what it points to.
      if (!DeleteFileW(name.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        ThrowLastError("cannot remove what is in the way at", path);
      }
    }
    if (created == INVALID_HANDLE_VALUE) ThrowError(ERROR_FILE_EXISTS, "cannot create", path);
    Handle file(created);
    WriteAll(file.Get(), bytes, path);
    return std::make_unique<Win32NewFile>(file.Release(), path);
  }

  std::unique_ptr<HeldLock> TakeLock(const std::string& path) noexcept override {
    try {
      if (path.empty()) return nullptr;
      // Opened for reading, as the lock needs no more, sharing everything,
      // and as itself when it is a reparse point, which is then refused.
      Handle file(CreateFileW(CallPath(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                              nullptr));
      if (!file.Valid()) return nullptr;
      BY_HANDLE_FILE_INFORMATION info{};
      if (GetFileType(file.Get()) != FILE_TYPE_DISK ||
          !GetFileInformationByHandle(file.Get(), &info) ||
          (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) !=
              0) {
        return nullptr;
      }
      // A waiting LockFileEx on a handle without overlapped input and
      // output cannot be bounded, so a lock held by another process is
      // tried again until the wait runs out.
      const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(kLockWait.count());
      for (;;) {
        OVERLAPPED start{};
        if (LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                       &start)) {
          break;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION || GetTickCount64() >= deadline) return nullptr;
        Sleep(kLockRetryMilliseconds);
      }
      auto lock = std::make_unique<Win32Lock>(file.Get());
      file.Release();
      return lock;
    } catch (...) {
      return nullptr;
    }
  }

  void RemoveFile(const std::string& path) override {
    RequirePath(path, "delete");
    if (DeleteFileW(CallPath(path).c_str())) return;
    const DWORD error = GetLastError();
    // A missing file is fine; a missing folder (error 3) is not.
    if (error == ERROR_FILE_NOT_FOUND) return;
    ThrowError(error, "cannot delete", path);
  }

  void MakeFolders(const std::string& path) override {
    RequirePath(path, "create folder");
    if (IsFolder(path)) return;
    // Create each missing component from the top down, starting after the
    // root of the path (a drive, a share, or an extended-length prefix).
    std::size_t start = 0;
    if (path.size() >= 4 && path[0] == '\\' && path[1] == '\\' &&
        (path[2] == '?' || path[2] == '.') && path[3] == '\\') {
      start = 4;
    }
    if (path.size() >= start + 2 && path[start + 1] == ':') {
      start += 2;
    } else if (start == 0 && path.size() >= 2 && path[0] == '\\' && path[1] == '\\') {
      // \\server\share: skip both names.
      start = path.find_first_of("\\/", 2);
      start = start == std::string::npos ? path.size() : path.find_first_of("\\/", start + 1);
      if (start == std::string::npos) start = path.size();
    }
    std::size_t pos = start;
    while (pos < path.size()) {
      pos = path.find_first_of("\\/", pos + 1);
      const std::string part = path.substr(0, pos);
      if (pos == std::string::npos) pos = path.size();
      if (part.size() <= start || IsFolder(part)) continue;
      if (CreateDirectoryW(CallPath(part).c_str(), nullptr)) continue;
      const DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS && IsFolder(part)) continue;
      ThrowError(error, "cannot create folder", part);
    }
  }

  std::string MachineName() noexcept override {
    try {
      wchar_t name[256] = {};
      DWORD size = 256;
      if (!GetComputerNameExW(ComputerNameDnsHostname, name, &size)) return {};
      return Narrow(std::wstring_view(name, size));
    } catch (...) {
      return {};
    }
  }

  std::string PlatformName() noexcept override { return "windows"; }

  // A creation time tells processes apart across restarts too.
  std::string BootId() noexcept override { return {}; }

  std::uint32_t ParentProcessId() noexcept override {
    const std::uint32_t parent = DescribeProcess(GetCurrentProcessId()).parent;
    // Windows keeps the id of a parent that has ended, and a later process
    // may have it by now: a parent created after this process is not ours.
    const std::string own = IdentifyProcess(GetCurrentProcessId()).started;
    const std::string theirs = IdentifyProcess(parent).started;
    if (!own.empty() && !theirs.empty() &&
        (theirs.size() > own.size() || (theirs.size() == own.size() && theirs > own))) {
      return 0;
    }
    return parent;
  }

  std::uint32_t ProcessGroupId() noexcept override { return 0; }

  std::uint64_t ConsoleWindow() noexcept override {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(GetConsoleWindow()));
  }

  ProcessFacts DescribeProcess(std::uint32_t pid) noexcept override {
    ProcessFacts facts = IdentifyProcess(pid);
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

  ProcessFacts IdentifyProcess(std::uint32_t pid) noexcept override {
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

 private:
  // Maps the rest of a file on standard input, `remaining` bytes from offset
  // `here`, read-only, so that its bytes are neither copied nor put in fresh
  // memory. The view ends at a page boundary and the page's tail past the
  // end of the file reads as zeros; when that tail is shorter than the
  // padding, nothing is mapped and the caller reads the file instead. Leaves
  // the file pointer at the end, as reading would.
  static std::optional<ByteBuffer> MapInput(HANDLE input, LONGLONG here, std::size_t remaining) {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const auto lead = static_cast<std::size_t>(here % system.dwAllocationGranularity);
    const std::size_t page = system.dwPageSize;
    const std::size_t end = lead + remaining;
    if ((end + page - 1) / page * page - end < kPadding) return std::nullopt;
    Handle mapping(CreateFileMappingW(input, nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping.Valid()) return std::nullopt;
    const auto start = static_cast<ULONGLONG>(here) - lead;
    void* view = MapViewOfFile(mapping.Get(), FILE_MAP_READ, static_cast<DWORD>(start >> 32),
                               static_cast<DWORD>(start & 0xFFFFFFFFu), end);
    if (view == nullptr) return std::nullopt;
    LARGE_INTEGER last{};
    last.QuadPart = here + static_cast<LONGLONG>(remaining);
    SetFilePointerEx(input, last, nullptr, FILE_BEGIN);
    return ByteBuffer(static_cast<char*>(view) + lead, remaining, end, &ReleaseView);
  }

  // Reads standard input to its end into committed memory with room for
  // `expected` bytes (or a first step, when nothing is known) and the
  // padding after them.
  static ByteBuffer ReadAll(HANDLE input, std::size_t expected) {
    Reservation space;
    if (expected != 0) space.next = 0;
    Commit(space, (expected == 0 ? kFirstCommit - kPadding : expected) + kPadding, 0);
    std::size_t size = 0;
    for (;;) {
      if (space.committed - size <= kPadding) Commit(space, space.committed * 2, size);
      const std::size_t room = space.committed - kPadding - size;
      const DWORD ask = room > 0x40000000 ? 0x40000000 : static_cast<DWORD>(room);
      DWORD read = 0;
      if (!ReadFile(input, space.data + size, ask, &read, nullptr)) {
        const DWORD error = GetLastError();
        if (error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF) break;
        if (error == ERROR_NO_DATA && IsNonBlockingPipe(input)) {
          // A pipe in non-blocking mode with nothing written yet: wait a
          // moment and read again, as a blocking read would wait.
          Sleep(1);
          continue;
        }
        ThrowError(error, "cannot read", "standard input");
      }
      if (read == 0) break;
      size += read;
    }
    const std::size_t reserved = space.reserved;
    return ByteBuffer(space.Release(), size, reserved, &ReleaseReserved);
  }
};

}  // namespace

System& RealSystem() {
  static Win32System system;
  return system;
}

std::vector<std::string> CommandLineArguments(int /*argc*/, char** /*argv*/) {
  // The narrow arguments went through the ANSI code page; split the wide
  // command line instead, so every argument arrives exactly.
  return SplitWindowsCommandLine(Narrow(GetCommandLineW()));
}

}  // namespace platform
