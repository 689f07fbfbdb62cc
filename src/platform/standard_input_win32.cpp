// Standard input on Windows: a file mapped, a pipe read into reserved
// memory that is committed as it fills.
#include "platform/win32_error.h"
// After windows.h, which win32_error.h brings.
#include <cstring>
#include <new>
#include <optional>

#include "platform/byte_buffer.h"
#include "platform/system_parts.h"

namespace platform {

namespace {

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

// Maps the rest of a file on standard input, `remaining` bytes from offset
// `here`, read-only, so that its bytes are neither copied nor put in fresh
// memory. The view ends at a page boundary and the page's tail past the
// end of the file reads as zeros; when that tail is shorter than the
// padding, nothing is mapped and the caller reads the file instead. Leaves
// the file pointer at the end, as reading would.
std::optional<ByteBuffer> MapInput(HANDLE input, LONGLONG here, std::size_t remaining) {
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
ByteBuffer ReadAll(HANDLE input, std::size_t expected) {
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

}  // namespace

ByteBuffer ReadWholeStandardInput() {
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

}  // namespace platform
