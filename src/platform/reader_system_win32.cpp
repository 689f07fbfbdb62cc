// The reader services of Windows: folder listings, reads that share
// everything, the console, directory change notification, console control
// events and shell commands.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cwctype>
#include <string>

#include "platform/change_notes.h"
#include "platform/failure.h"
#include "platform/private_files.h"
#include "platform/reader_system.h"
#include "platform/win32_handle.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

constexpr ULONGLONG kMaxFileSize = ULONGLONG{64} << 20;

[[noreturn]] void ThrowError(DWORD error, const char* what, const std::string& path) {
  const FailureKind kind =
      error == ERROR_ACCESS_DENIED ? FailureKind::AccessDenied : FailureKind::Io;
  throw Failure(kind, std::string(what) + " '" + path + "': error " + std::to_string(error));
}

bool IsMissing(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow}};
}

HANDLE Output() { return GetStdHandle(STD_OUTPUT_HANDLE); }

// What NtQueryInformationFile tells of one end of a pipe
// (FILE_PIPE_LOCAL_INFORMATION), laid out as ntdll fills it in.
struct PipeLocalInformation {
  ULONG type;
  ULONG configuration;
  ULONG maximumInstances;
  ULONG currentInstances;
  ULONG inboundQuota;
  ULONG readDataAvailable;
  ULONG outboundQuota;
  ULONG writeQuotaAvailable;
  ULONG state;
  ULONG end;
};
struct IoStatus {
  void* status;
  ULONG_PTR information;
};
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IoStatus*, void*, ULONG, int);
constexpr int kFilePipeLocalInformation = 24;
constexpr ULONG kPipeDisconnected = 1;
constexpr ULONG kPipeClosing = 4;

// How the pipe at standard output stands.
enum class OutputPipe {
  Open,     // its other end is there
  Closed,   // its other end has gone: nothing written can arrive
  Unknown,  // not a pipe, or the system cannot tell
};

// Asks the pipe at standard output for its state, which its write end may
// do: PeekNamedPipe would need read access. Nothing is written. Never
// blocks on the pipe's reader.
OutputPipe OutputPipeState() noexcept {
  // ntdll is in every process; the function is looked up once.
  static const auto query = reinterpret_cast<QueryInformationFile>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationFile")));
  const HANDLE output = Output();
  if (query == nullptr || output == INVALID_HANDLE_VALUE || output == nullptr ||
      GetFileType(output) != FILE_TYPE_PIPE) {
    return OutputPipe::Unknown;
  }
  PipeLocalInformation info{};
  IoStatus status{};
  if (query(output, &status, &info, sizeof info, kFilePipeLocalInformation) < 0) {
    return OutputPipe::Unknown;
  }
  return info.state == kPipeClosing || info.state == kPipeDisconnected ? OutputPipe::Closed
                                                                       : OutputPipe::Open;
}

// How often a watch that prints to a pipe asks whether its reader has gone.
constexpr DWORD kOutputCheck = 250;

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

bool WriteHandle(HANDLE handle, std::string_view text) noexcept {
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return false;
  if (IsConsole(handle)) {
    // A console takes UTF-16, whatever its code page.
    const std::wstring wide = Wide(text);
    std::wstring_view rest = wide;
    while (!rest.empty()) {
      DWORD written = 0;
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 0x4000));
      if (!WriteConsoleW(handle, rest.data(), ask, &written, nullptr) || written == 0) return false;
      rest.remove_prefix(written);
    }
    return true;
  }
  while (!text.empty()) {
    DWORD written = 0;
    const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(text.size(), 0x10000000));
    if (!WriteFile(handle, text.data(), ask, &written, nullptr) || written == 0) return false;
    text.remove_prefix(written);
  }
  return true;
}

// Set by the console control handler; the watch waits on it.
HANDLE gStopEvent = nullptr;
// Set once the watch has restored the console, so that a closing console
// waits for that.
HANDLE gRestoredEvent = nullptr;

BOOL WINAPI OnControl(DWORD type) {
  if (gStopEvent == nullptr) return FALSE;
  SetEvent(gStopEvent);
  if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    // The process ends when this returns: give the watch time to restore.
    if (gRestoredEvent != nullptr) WaitForSingleObject(gRestoredEvent, 4000);
  }
  return TRUE;
}

bool IsTemporaryName(std::wstring_view name) {
  return name.size() >= 4 && name.substr(name.size() - 4) == L".tmp";
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// Which folder a handle has open: its volume and file index.
struct FolderIdentity {
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FolderIdentity&) const = default;
};

// One folder watched with ReadDirectoryChangesW.
struct FolderWatch {
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE event = nullptr;
  FolderIdentity identity;
  DWORD filter = 0;
  OVERLAPPED overlapped{};
  alignas(DWORD) char buffer[16384];

  bool Issue() {
    ResetEvent(event);
    overlapped = OVERLAPPED{};
    overlapped.hEvent = event;
    return ReadDirectoryChangesW(folder, buffer, sizeof buffer, FALSE, filter, nullptr, &overlapped,
                                 nullptr) != 0;
  }
  void Close() {
    if (folder != INVALID_HANDLE_VALUE) {
      CancelIo(folder);
      CloseHandle(folder);
    }
    if (event != nullptr) CloseHandle(event);
    folder = INVALID_HANDLE_VALUE;
    event = nullptr;
  }
};

// A watched path and the folder watched there now, if any.
struct FollowedPath {
  WatchedFolder folder;
  std::wstring only;  // folder.only, as the notifications name it
  std::unique_ptr<FolderWatch> watch;
};

class Win32Watch final : public Watch {
 public:
  Win32Watch(const std::vector<WatchedFolder>& folders, bool fullScreen) : fullScreen_(fullScreen) {
    for (const WatchedFolder& folder : folders) {
      followed_.push_back({folder, Wide(folder.only), nullptr});
    }
    // Lines go to a pipe or a file. A pipe cannot be waited on for its
    // reader to go, so it is asked every little while, which ends the
    // watch also when nothing changes.
    outputWatched_ = !fullScreen_ && OutputPipeState() != OutputPipe::Unknown;
    gStopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    gRestoredEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnControl, TRUE);
    Rearm();
    if (fullScreen_) EnterScreen();
  }
  Win32Watch(const Win32Watch&) = delete;
  Win32Watch& operator=(const Win32Watch&) = delete;

  ~Win32Watch() override {
    if (fullScreen_) LeaveScreen();
    for (auto& followed : followed_) Forget(followed);
    if (gRestoredEvent != nullptr) SetEvent(gRestoredEvent);
    SetConsoleCtrlHandler(OnControl, FALSE);
  }

  bool Notifies() const noexcept override {
    return std::any_of(followed_.begin(), followed_.end(),
                       [](const FollowedPath& followed) { return followed.watch != nullptr; });
  }

  void Rearm() noexcept override {
    attached_ = false;
    try {
      for (FollowedPath& followed : followed_) {
        // The folder at the path now; a folder that was moved away or
        // removed keeps its old handle, which no longer concerns us.
        Handle opened(CreateFileW(
            CallPath(followed.folder.path).c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
            FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr));
        BY_HANDLE_FILE_INFORMATION info{};
        if (!opened.Valid() || !GetFileInformationByHandle(opened.Get(), &info) ||
            (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
          Forget(followed);
          continue;
        }
        const FolderIdentity identity{info.dwVolumeSerialNumber, info.nFileIndexHigh,
                                      info.nFileIndexLow};
        if (followed.watch != nullptr && followed.watch->identity == identity) continue;
        Forget(followed);
        auto watch = std::make_unique<FolderWatch>();
        watch->identity = identity;
        // A folder above is asked only for entries coming and going, so
        // that a file there written all the time never wakes the watch.
        watch->filter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;
        if (followed.only.empty()) {
          watch->filter |= FILE_NOTIFY_CHANGE_LAST_WRITE | FILE_NOTIFY_CHANGE_SIZE;
        }
        watch->folder = opened.Release();
        watch->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (watch->event == nullptr || !watch->Issue()) {
          watch->Close();
          continue;
        }
        followed.watch = std::move(watch);
        attached_ = true;
      }
    } catch (...) {
      // Without memory the watch goes on with the folders it has.
    }
  }

  WatchWake Wait(std::chrono::milliseconds timeout) noexcept override {
    const ULONGLONG start = GetTickCount64();
    const auto total = static_cast<ULONGLONG>(std::max<std::int64_t>(timeout.count(), 0));
    for (;;) {
      if (outputWatched_) {
        const OutputPipe output = OutputPipeState();
        if (output == OutputPipe::Closed) return {Wake::Stop, 0};
        if (output == OutputPipe::Unknown) outputWatched_ = false;
      }
      HANDLE handles[MAXIMUM_WAIT_OBJECTS];
      std::size_t owners[MAXIMUM_WAIT_OBJECTS];
      DWORD count = 0;
      handles[count++] = gStopEvent;
      for (std::size_t i = 0; i < followed_.size(); ++i) {
        if (followed_[i].watch == nullptr) continue;
        owners[count] = i;
        handles[count++] = followed_[i].watch->event;
      }
      const DWORD firstKey = count;
      if (fullScreen_ && input_ != INVALID_HANDLE_VALUE) handles[count++] = input_;
      const ULONGLONG spent = GetTickCount64() - start;
      // A long wait goes in parts: INFINITE is one of the DWORD values.
      ULONGLONG left = spent >= total ? 0 : std::min<ULONGLONG>(total - spent, 0x7fffffff);
      if (outputWatched_) left = std::min<ULONGLONG>(left, kOutputCheck);
      const DWORD ready = WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(left));
      if (ready == WAIT_TIMEOUT) {
        if (GetTickCount64() - start < total) continue;
        return {Wake::Timeout, 0};
      }
      if (ready == WAIT_FAILED) return {Wake::Timeout, 0};
      const DWORD index = ready - WAIT_OBJECT_0;
      if (index == 0) return {Wake::Stop, 0};
      if (index < firstKey) {
        if (Drained(followed_[owners[index]])) {
          // A folder watched anew (one that appeared, or replaced the one
          // watched) may hold files written before its watch.
          Rearm();
          if (attached_) notes_.Lose();
          WatchWake wake{Wake::Changed, 0};
          notes_.TakeInto(wake);
          return wake;
        }
        continue;
      }
      INPUT_RECORD records[32];
      DWORD read = 0;
      if (!ReadConsoleInputW(input_, records, 32, &read)) return {Wake::Stop, 0};
      bool resized = false;
      for (DWORD i = 0; i < read; ++i) {
        if (records[i].EventType == WINDOW_BUFFER_SIZE_EVENT) resized = true;
        if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
        const wchar_t c = records[i].Event.KeyEvent.uChar.UnicodeChar;
        if (c == L'q' || c == L'Q' || c == 3) return {Wake::Key, 'q'};
        if (c != 0 && c < 0x80) {
          return {Wake::Key, static_cast<char>(c), std::string(1, static_cast<char>(c))};
        }
        const WORD virtualKey = records[i].Event.KeyEvent.wVirtualKeyCode;
        if (virtualKey == VK_UP) return {Wake::Key, '\x1b', "\x1b[A"};
        if (virtualKey == VK_DOWN) return {Wake::Key, '\x1b', "\x1b[B"};
      }
      if (resized) return {Wake::Resized, 0};
    }
  }

 private:
  static void Forget(FollowedPath& followed) {
    if (followed.watch == nullptr) return;
    followed.watch->Close();
    followed.watch.reset();
  }

  // Takes the finished notification of one folder and asks for the next.
  // True when it concerns what is watched: in a folder above, its own
  // entry on the way down; elsewhere a file other than a temporary file.
  bool Drained(FollowedPath& followed) {
    FolderWatch& watch = *followed.watch;
    DWORD bytes = 0;
    const bool done = GetOverlappedResult(watch.folder, &watch.overlapped, &bytes, FALSE) != 0;
    bool relevant = !done || bytes == 0;  // an overflow or error: read everything again
    if (relevant) notes_.Lose();
    if (done) {
      std::size_t at = 0;
      while (at < bytes) {
        const auto* info = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(watch.buffer + at);
        const std::wstring_view name(info->FileName, info->FileNameLength / sizeof(wchar_t));
        if (!followed.only.empty()) {
          // The way down to the store changed: whatever is there now is
          // read whole.
          if (SameName(name, followed.only)) {
            notes_.Lose();
            relevant = true;
          }
        } else {
          // A name with a tilde may be a short alias of a longer name,
          // which the store's listing would not show.
          if (name.empty() || name.find(L'~') != std::wstring_view::npos) {
            notes_.Lose();
          } else {
            try {
              notes_.Note(followed.folder.path, Narrow(name));
            } catch (...) {
              notes_.Lose();
            }
          }
          if (!IsTemporaryName(name)) relevant = true;
        }
        if (info->NextEntryOffset == 0) break;
        at += info->NextEntryOffset;
      }
    }
    if (!watch.Issue()) {
      // The folder is gone; Rearm watches it again once it is back.
      Forget(followed);
      notes_.Lose();
      relevant = true;
    }
    return relevant;
  }

  void EnterScreen() {
    input_ = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (input_ != INVALID_HANDLE_VALUE && GetConsoleMode(input_, &savedInput_)) {
      haveInput_ = true;
      // Keys one by one, Ctrl-C as a key, and resize events.
      SetConsoleMode(input_, ENABLE_WINDOW_INPUT | ENABLE_EXTENDED_FLAGS);
    }
    WriteHandle(Output(), "\x1b[?1049h\x1b[?25l\x1b[H\x1b[2J");
  }

  void LeaveScreen() {
    WriteHandle(Output(), "\x1b[0m\x1b[?25h\x1b[?1049l");
    if (haveInput_) SetConsoleMode(input_, savedInput_);
    if (input_ != INVALID_HANDLE_VALUE) CloseHandle(input_);
    input_ = INVALID_HANDLE_VALUE;
  }

  bool fullScreen_;
  bool outputWatched_ = false;  // standard output is a pipe that can be asked
  std::vector<FollowedPath> followed_;
  // What changed since the last Changed wake.
  ChangeNotes notes_;
  // The last Rearm watched a folder that had no watch before.
  bool attached_ = false;
  HANDLE input_ = INVALID_HANDLE_VALUE;
  DWORD savedInput_ = 0;
  bool haveInput_ = false;
};

// A started command, known by its process handle.
class Win32Command final : public StartedCommand {
 public:
  explicit Win32Command(HANDLE process) : process_(process) {}
  bool Ended() noexcept override { return WaitForSingleObject(process_.Get(), 0) != WAIT_TIMEOUT; }

 private:
  Handle process_;
};

class Win32ReaderSystem final : public ReaderSystem {
 public:
  Win32ReaderSystem() {
    // Escape sequences work on a console only with virtual terminal
    // processing; without it the reader treats the console as no terminal.
    const HANDLE out = Output();
    DWORD mode = 0;
    if (out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode)) {
      terminal_ = SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT |
                                          ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
    }
  }

  std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path) override {
    const DWORD attributes = GetFileAttributesW(CallPath(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      if (IsMissing(error)) return std::nullopt;
      ThrowError(error, "cannot list", path);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
      ThrowError(ERROR_DIRECTORY, "cannot list", path);
    std::string pattern = path;
    if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAW found{};
    const HANDLE search =
        FindFirstFileExW(CallPath(pattern).c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    std::vector<FolderEntry> entries;
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND) return entries;
      ThrowError(error, "cannot list", path);
    }
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      FolderEntry entry;
      entry.name = Narrow(name);
      entry.type = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? EntryType::Folder
                   : (found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0  ? EntryType::Other
                                                                            : EntryType::File;
      entries.push_back(std::move(entry));
    } while (FindNextFileW(search, &found));
    const DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) ThrowError(error, "cannot list", path);
    return entries;
  }

  std::optional<EntryType> EntryTypeNoFollow(const std::string& path) override {
    // The attributes of the entry itself: a reparse point is not followed.
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileExW(CallPath(path).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (IsMissing(error)) return std::nullopt;
      ThrowError(error, "cannot inspect", path);
    }
    FindClose(search);
    const DWORD attributes = found.dwFileAttributes;
    // Symbolic links and junctions stand for another path; other reparse
    // points (a file kept in the cloud, say) are the entry itself.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
        IsReparseTagNameSurrogate(found.dwReserved0)) {
      return EntryType::Link;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryType::Folder;
    if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryType::Other;
    return EntryType::File;
  }

  std::optional<std::string> ReadShared(const std::string& path) override {
    auto read = ReadSharedUpTo(path, static_cast<std::size_t>(kMaxFileSize));
    if (!read) return std::nullopt;
    if (read->tooLarge) throw Failure(FailureKind::Io, "file too large: '" + path + "'");
    return std::move(read->bytes);
  }

  std::optional<LimitedRead> ReadSharedUpTo(const std::string& path, std::size_t limit) override {
    // Every kind of sharing, so that a hook run may replace or delete the
    // file while it is open here. A replacement in progress can refuse the
    // open for a moment; try again a few times.
    HANDLE opened = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 5; ++attempt) {
      opened =
          CreateFileW(CallPath(path).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
      if (opened != INVALID_HANDLE_VALUE) break;
      const DWORD error = GetLastError();
      if (IsMissing(error)) return std::nullopt;
      if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
        ThrowError(error, "cannot open", path);
      }
      if (attempt == 4) ThrowError(error, "cannot open", path);
      Sleep(2);
    }
    Handle file(opened);
    LARGE_INTEGER size{};
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file.Get()) != FILE_TYPE_DISK || !GetFileSizeEx(file.Get(), &size) ||
        !GetFileInformationByHandle(file.Get(), &info)) {
      throw Failure(FailureKind::Io, "not a regular file: '" + path + "'");
    }
    LimitedRead read;
    read.identity = IdentityOf(info);
    read.modified = TicksOf(info.ftLastWriteTime);
    if (static_cast<ULONGLONG>(size.QuadPart) > limit) {
      read.tooLarge = true;
      return read;
    }
    std::string& bytes = read.bytes;
    bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    char chunk[16384];
    for (;;) {
      DWORD count = 0;
      if (!ReadFile(file.Get(), chunk, sizeof chunk, &count, nullptr)) {
        ThrowError(GetLastError(), "cannot read", path);
      }
      if (count == 0) break;
      bytes.append(chunk, count);
      // It grew past the limit while being read.
      if (bytes.size() > limit) return LimitedRead{{}, read.identity, true, read.modified};
    }
    return read;
  }

  std::optional<Ticks> ModifiedTime(const std::string& path) override {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(CallPath(path).c_str(), GetFileExInfoStandard, &data)) {
      const DWORD error = GetLastError();
      if (IsMissing(error)) return std::nullopt;
      ThrowError(error, "cannot inspect", path);
    }
    return TicksOf(data.ftLastWriteTime);
  }

  std::optional<EntryFacts> LookAt(const std::string& path) override { return LookAtEntry(path); }

  bool CreateExclusive(const std::string& path, std::string_view bytes) override {
    return CreatePrivateFile(path, bytes);
  }

  std::string RandomBytes(std::size_t count) override { return SystemRandomBytes(count); }

  Removal RemoveIfSame(const std::string& path, const FileIdentity& identity) override {
    // Opened for deletion with every kind of sharing, compared, then
    // deleted through the same handle: nothing can come in between.
    Handle file(CreateFileW(CallPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file.Valid()) {
      const DWORD error = GetLastError();
      if (IsMissing(error)) return Removal::Gone;
      ThrowError(error, "cannot remove", path);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file.Get(), &info)) {
      ThrowError(GetLastError(), "cannot inspect", path);
    }
    if (!(IdentityOf(info) == identity)) return Removal::Replaced;
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition,
                                    sizeof disposition)) {
      ThrowError(GetLastError(), "cannot remove", path);
    }
    return Removal::Removed;
  }

  bool WriteOutput(std::string_view text) noexcept override {
    try {
      if (WriteHandle(Output(), text)) return true;
      outputError_ = GetLastError();
    } catch (...) {
      outputError_ = ERROR_OUTOFMEMORY;
    }
    return false;
  }

  std::string OutputError() noexcept override {
    if (outputError_ == ERROR_BROKEN_PIPE || outputError_ == ERROR_NO_DATA) return {};
    try {
      return "error " + std::to_string(outputError_);
    } catch (...) {
      return "write failed";
    }
  }

  void WriteError(std::string_view text) noexcept override {
    try {
      WriteHandle(GetStdHandle(STD_ERROR_HANDLE), text);
    } catch (...) {
    }
  }

  bool OutputIsTerminal() noexcept override { return terminal_; }

  bool OutputClosed() noexcept override { return OutputPipeState() == OutputPipe::Closed; }

  std::optional<TerminalSize> TerminalSizeNow() noexcept override {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!terminal_ || !GetConsoleScreenBufferInfo(Output(), &info)) return std::nullopt;
    return TerminalSize{info.srWindow.Right - info.srWindow.Left + 1,
                        info.srWindow.Bottom - info.srWindow.Top + 1};
  }

  std::chrono::steady_clock::time_point SteadyNow() noexcept override {
    return std::chrono::steady_clock::now();
  }

  std::unique_ptr<Watch> StartWatch(const std::vector<WatchedFolder>& folders,
                                    bool fullScreen) noexcept override {
    try {
      return std::make_unique<Win32Watch>(folders, fullScreen);
    } catch (...) {
      return nullptr;
    }
  }

  std::unique_ptr<StartedCommand> StartShellCommand(const std::string& command,
                                                    const std::vector<EnvironmentEntry>& extra,
                                                    CommandOutput output) override {
    // The environment block: the inherited variables without those that
    // the change sets, then the change's own. Names compare without case.
    std::wstring block;
    std::vector<std::pair<std::wstring, std::wstring>> own;
    for (const auto& [name, value] : extra) own.emplace_back(Wide(name), Wide(value));
    if (wchar_t* inherited = GetEnvironmentStringsW()) {
      for (const wchar_t* entry = inherited; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring_view text = entry;
        const auto equals = text.find(L'=', 1);
        const std::wstring_view name = text.substr(0, equals);
        const bool replaced = std::any_of(
            own.begin(), own.end(), [&](const auto& item) { return SameName(item.first, name); });
        if (!replaced) {
          block.append(text);
          block.push_back(L'\0');
        }
      }
      FreeEnvironmentStringsW(inherited);
    }
    for (const auto& [name, value] : own) {
      block += name + L"=" + value;
      block.push_back(L'\0');
    }
    block.push_back(L'\0');

    // The system shell, with delayed expansion on, so that the command can
    // use the values as !NAME!: they are put in after the line is parsed.
    wchar_t shell[MAX_PATH] = L"";
    const DWORD length = GetEnvironmentVariableW(L"ComSpec", shell, MAX_PATH);
    std::wstring program = length > 0 && length < MAX_PATH ? shell : L"cmd.exe";
    std::wstring line = L"\"" + program + L"\" /d /v:on /s /c \"" + Wide(command) + L"\"";

    Handle null(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                            nullptr));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = null.Get();
    const bool quiet = output == CommandOutput::Discard;
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    startup.hStdOutput = quiet                              ? null.Get()
                         : output == CommandOutput::ToError ? error
                                                            : GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = quiet ? null.Get() : error;
    PROCESS_INFORMATION process{};
    const DWORD flags =
        CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP | (quiet ? CREATE_NO_WINDOW : 0);
    if (!StartWithStandardHandles(program.c_str(), line.data(), flags, block.data(), startup,
                                  process)) {
      ThrowError(GetLastError(), "cannot start", command);
    }
    CloseHandle(process.hThread);
    return std::make_unique<Win32Command>(process.hProcess);
  }

  // No terminal here keeps a control socket whose owner the reader checks.
  SocketFacts InspectSocket(const std::string&) noexcept override { return SocketFacts{}; }

 private:
  bool terminal_ = false;
  DWORD outputError_ = 0;  // of the last failed WriteOutput
};

}  // namespace

ReaderSystem& RealReaderSystem() {
  static Win32ReaderSystem system;
  return system;
}

}  // namespace platform
