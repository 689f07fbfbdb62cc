// The watch on Windows: directory change notification, console control
// events, and the console's full screen and keys.
#include "platform/win32_reader.h"
// After windows.h, which win32_reader.h brings.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/change_notes.h"
#include "platform/reader_parts.h"
#include "platform/watch_portable.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// How often a watch that prints to a pipe asks whether its reader has gone.
constexpr std::chrono::milliseconds kOutputCheck{250};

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
    const SlicedWait wait(timeout);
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
      // A long wait goes in parts: INFINITE is one of the DWORD values.
      const auto slice = wait.Next(outputWatched_ ? kOutputCheck : kLongestWait);
      const DWORD ready =
          WaitForMultipleObjects(count, handles, FALSE, static_cast<DWORD>(slice.count()));
      if (ready == WAIT_TIMEOUT) {
        if (!wait.Over()) continue;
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
        // A console gives keys as characters and the arrows as virtual
        // keys; they are reported as a terminal sends them.
        const wchar_t c = records[i].Event.KeyEvent.uChar.UnicodeChar;
        if (c != 0 && c < 0x80) return KeysWake(std::string(1, static_cast<char>(c)));
        const WORD virtualKey = records[i].Event.KeyEvent.wVirtualKeyCode;
        if (virtualKey == VK_UP) return KeysWake("\x1b[A");
        if (virtualKey == VK_DOWN) return KeysWake("\x1b[B");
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
          if (SameNameCaseless(name, followed.only)) {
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
          if (ChangeConcerns(name, std::wstring_view(followed.only), SameNameCaseless)) {
            relevant = true;
          }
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
    WriteHandle(OutputHandle(), kEnterScreen);
  }

  void LeaveScreen() {
    WriteHandle(OutputHandle(), kLeaveScreen);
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

}  // namespace

std::unique_ptr<Watch> StartFolderWatch(const std::vector<WatchedFolder>& folders,
                                        bool fullScreen) {
  return std::make_unique<Win32Watch>(folders, fullScreen);
}

}  // namespace platform
