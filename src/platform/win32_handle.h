// Small pieces that the Win32 layers share: an owned handle, the conversion
// of a FILETIME to the program's ticks, and starting a program that
// inherits its standard handles alone.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <utility>
#include <vector>

#include "platform/ticks.h"

namespace platform {

// Owns a kernel handle and closes it when it goes out of scope.
class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (Valid()) CloseHandle(handle_);
  }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE Get() const { return handle_; }
  HANDLE Release() { return std::exchange(handle_, INVALID_HANDLE_VALUE); }
  // Closes now and reports whether that worked.
  bool Close() {
    const bool closed = CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return closed;
  }

 private:
  HANDLE handle_;
};

// Ticks between 0001-01-01 and the FILETIME epoch 1601-01-01.
inline constexpr Ticks kFileTimeEpochTicks = 504911232000000000LL;

// A FILETIME (100 ns since 1601-01-01 UTC) as ticks.
inline Ticks TicksOf(const FILETIME& time) {
  ULARGE_INTEGER value{};
  value.LowPart = time.dwLowDateTime;
  value.HighPart = time.dwHighDateTime;
  return kFileTimeEpochTicks + static_cast<Ticks>(value.QuadPart);
}

// CreateProcessW for a program that inherits the standard handles of
// `startup` (STARTF_USESTDHANDLES) and no other handle: each is handed over
// as an inheritable copy made for this start alone, and those copies are
// the only handles listed to inherit. Otherwise a handle that another
// thread holds inheritable at that moment, such as the pipe of a program
// it is starting, would stay open in this program for as long as it runs.
// Returns false when the program could not be started (GetLastError()
// says why). Never throws.
inline bool StartWithStandardHandles(const wchar_t* program, wchar_t* line, DWORD flags,
                                     void* environment, STARTUPINFOW startup,
                                     PROCESS_INFORMATION& process) noexcept {
  try {
    // The copies are closed again once the program has them, or has not
    // started.
    struct Copies {
      HANDLE handles[3] = {};
      DWORD count = 0;
      ~Copies() {
        for (DWORD i = 0; i < count; ++i) CloseHandle(handles[i]);
      }
    } copies;
    for (HANDLE* standard : {&startup.hStdInput, &startup.hStdOutput, &startup.hStdError}) {
      if (*standard == nullptr || *standard == INVALID_HANDLE_VALUE) continue;
      HANDLE copy = nullptr;
      if (!DuplicateHandle(GetCurrentProcess(), *standard, GetCurrentProcess(), &copy, 0, TRUE,
                           DUPLICATE_SAME_ACCESS)) {
        // A handle that cannot be handed over leaves the program without
        // that stream, as one that is not inheritable always did.
        *standard = nullptr;
        continue;
      }
      copies.handles[copies.count++] = copy;
      *standard = copy;
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    const auto attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
    STARTUPINFOEXW extended{};
    extended.StartupInfo = startup;
    extended.StartupInfo.cb = sizeof extended;
    extended.lpAttributeList = attributes;
    const bool inherit = copies.count > 0;
    bool started = false;
    if (!inherit ||
        UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, copies.handles,
                                  copies.count * sizeof(HANDLE), nullptr, nullptr)) {
      started = CreateProcessW(program, line, nullptr, nullptr, inherit ? TRUE : FALSE,
                               flags | EXTENDED_STARTUPINFO_PRESENT, environment, nullptr,
                               &extended.StartupInfo, &process) != 0;
    }
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(attributes);
    SetLastError(error);
    return started;
  } catch (...) {
    SetLastError(ERROR_OUTOFMEMORY);
    return false;
  }
}

}  // namespace platform
