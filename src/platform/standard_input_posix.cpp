// Standard input on POSIX platforms: a large file mapped, anything else
// read into memory that grows without copying where the system can.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "platform/byte_buffer.h"
#include "platform/posix_error.h"
#include "platform/posix_io.h"
#include "platform/system_parts.h"

#if !defined(MAP_ANONYMOUS) && defined(MAP_ANON)
#define MAP_ANONYMOUS MAP_ANON
#endif

namespace platform {

namespace {

// Standard input from a file of at least this size is mapped; a smaller
// one, and the first bytes of a pipe, are read into the heap.
constexpr std::size_t kMapFrom = std::size_t{1} << 20;
constexpr std::size_t kFirstRead = std::size_t{64} << 10;

std::size_t PageSize() noexcept {
  static const std::size_t page = [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    return size > 0 ? static_cast<std::size_t>(size) : std::size_t{4096};
  }();
  return page;
}

std::size_t RoundUpToPages(std::size_t bytes) {
  const std::size_t page = PageSize();
  return (bytes + page - 1) / page * page;
}

// The mapping of a file on standard input, while there is one: the bus
// error handler's range.
std::atomic<char*> mappedStart{nullptr};
std::atomic<std::size_t> mappedLength{0};

// A file that shrinks while it is mapped makes reading its vanished pages
// raise SIGBUS. Those pages, and all after them, are replaced by zeros
// instead, which the reader rejects like any other ill-formed input, so the
// run ends as usual rather than by a signal. Any other bus error keeps its
// default action.
void OnBusError(int /*signal*/, siginfo_t* info, void* /*context*/) {
  char* const start = mappedStart.load();
  const std::size_t length = mappedLength.load();
  char* const address = static_cast<char*>(info->si_addr);
  if (start != nullptr && address >= start && address < start + length) {
    char* const page = start + static_cast<std::size_t>(address - start) / PageSize() * PageSize();
    if (::mmap(page, static_cast<std::size_t>(start + length - page), PROT_READ,
               MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED) {
      return;
    }
  }
  // Returning re-runs the access, which now ends the process.
  ::signal(SIGBUS, SIG_DFL);
}

void WatchMapping(char* start, std::size_t length) {
  mappedLength.store(length);
  mappedStart.store(start);
  struct sigaction action {};
  action.sa_sigaction = &OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

// Releases a mapping that holds standard input: `capacity` bytes from the
// start of the page that holds `data`.
void ReleaseMapping(char* data, std::size_t capacity) noexcept {
  if (data == nullptr) return;
  const auto start = reinterpret_cast<std::uintptr_t>(data) / PageSize() * PageSize();
  if (mappedStart.load() == reinterpret_cast<char*>(start)) mappedStart.store(nullptr);
  ::munmap(reinterpret_cast<void*>(start), capacity);
}

void AdviseHugePages(void* map, std::size_t capacity) {
#if defined(LANTERNFLY_HAVE_MADV_HUGEPAGE)
  constexpr std::size_t kHugePage = std::size_t{2} << 20;
  if (capacity >= kHugePage) ::madvise(map, capacity, MADV_HUGEPAGE);
#else
  (void)map;
  (void)capacity;
#endif
}

// A fresh zeroed read-write mapping of `capacity` bytes.
char* MapFresh(std::size_t capacity) {
  void* map = ::mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) throw std::bad_alloc();
  AdviseHugePages(map, capacity);
  return static_cast<char*>(map);
}

// Grows the mapping of `capacity` bytes, of which `size` are filled, to
// `grown` bytes; the old mapping is gone on success. Null on failure, with
// the old mapping kept.
char* Grow(char* data, std::size_t size, std::size_t capacity, std::size_t grown) {
#if defined(LANTERNFLY_HAVE_MREMAP)
  (void)size;
  void* moved = ::mremap(data, capacity, grown, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  AdviseHugePages(moved, grown);
  return static_cast<char*>(moved);
#else
  void* map = ::mmap(nullptr, grown, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return nullptr;
  AdviseHugePages(map, grown);
  std::memcpy(map, data, size);
  ::munmap(data, capacity);
  return static_cast<char*>(map);
#endif
}

// Reads up to `room` bytes of standard input into `data`; 0 at its end.
// A non-blocking input with no data yet is waited for, as a blocking read
// would wait, and a closed one reads as empty.
std::size_t ReadInput(char* data, std::size_t room) {
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, data, room);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int error = errno;
    if (error == EINTR) continue;
    if (WouldBlock(error)) {
      WaitUntilReady(STDIN_FILENO, POLLIN, "standard input");
      continue;
    }
    if (error == EBADF) return 0;
    ThrowErrno(error, "cannot read", "standard input");
  }
}

// Maps the rest of a regular file on standard input, `remaining` bytes
// from offset `here`, read-only: the page cache's pages are used as they
// are, with no copy and no fresh memory to clear. Beyond the end there are
// kPadding readable bytes, from the last page's tail or, when that is too
// short, from one more page of zeros mapped after the file. Leaves the
// file offset at the end, as reading would. Nothing when the file cannot
// be mapped (some special files), so that the caller reads it instead.
std::optional<ByteBuffer> MapInput(off_t here, std::size_t remaining) {
  const std::size_t page = PageSize();
  const auto lead = static_cast<std::size_t>(here) % page;
  const std::size_t fileBytes = RoundUpToPages(lead + remaining);
  const bool tailTooShort = fileBytes - (lead + remaining) < kPadding;
  const std::size_t length = tailTooShort ? fileBytes + page : fileBytes;
  // No MAP_POPULATE: filling every page table entry up front took twice
  // as long on a 64 MiB file as the faults of reading it front to back,
  // each of which maps the cached pages around it too.
  const int flags = MAP_PRIVATE;
  void* base = nullptr;
  if (tailTooShort) {
    // Reserve the whole range as zeros, then put the file over its start.
    base = ::mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return std::nullopt;
    if (::mmap(base, fileBytes, PROT_READ, flags | MAP_FIXED, STDIN_FILENO,
               here - static_cast<off_t>(lead)) == MAP_FAILED) {
      ::munmap(base, length);
      return std::nullopt;
    }
  } else {
    base = ::mmap(nullptr, length, PROT_READ, flags, STDIN_FILENO, here - static_cast<off_t>(lead));
    if (base == MAP_FAILED) return std::nullopt;
  }
  WatchMapping(static_cast<char*>(base), fileBytes);
  ::lseek(STDIN_FILENO, here + static_cast<off_t>(remaining), SEEK_SET);
  return ByteBuffer(static_cast<char*>(base) + lead, remaining, length, &ReleaseMapping);
}

// Reads standard input to its end, `expected` bytes or, when that is 0,
// an unknown amount. The first bytes go to the heap, which needs no
// system call of its own; only an input that outgrows them moves on to
// an anonymous mapping that can grow. Where the system has mremap the
// mapping grows by moving page tables instead of copying, so the memory
// held stays close to the input's size; elsewhere it grows into a new
// mapping twice the size and the bytes are copied over. Large buffers ask
// for huge pages where the system has them, which cuts page faults a
// hundredfold.
ByteBuffer ReadAll(std::size_t expected, bool pipe) {
  // One byte more than expected, so that the read that finds the end
  // needs no room of its own.
  const std::size_t first = expected != 0 && expected < kMapFrom ? expected + 1 : kFirstRead;
  std::string head(first + kPadding, '\0');
  std::size_t size = 0;
  while (size < first) {
    const std::size_t n = ReadInput(head.data() + size, first - size);
    if (n == 0) {
      head.resize(size);
      return ByteBuffer(std::move(head));
    }
    size += n;
  }
#if defined(LANTERNFLY_HAVE_F_SETPIPE_SZ)
  // A larger pipe buffer means fewer reads and fewer switches to the
  // writer.
  if (pipe) ::fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1 << 20);
#else
  (void)pipe;
#endif
  // An unknown amount starts at 1 MiB: sizes that are powers of two let
  // the grown buffer be made of whole huge pages.
  std::size_t capacity =
      expected != 0 ? RoundUpToPages(expected + 1 + kPadding) : std::size_t{1} << 20;
  char* data = MapFresh(capacity);
  std::memcpy(data, head.data(), size);
  head = std::string();
  try {
    for (;;) {
      if (capacity - size <= kPadding) {
        const std::size_t grown = capacity * 2;
        char* moved = Grow(data, size, capacity, grown);
        if (moved == nullptr) throw std::bad_alloc();
        data = moved;
        capacity = grown;
      }
      const std::size_t n = ReadInput(data + size, capacity - kPadding - size);
      if (n == 0) break;
      size += n;
    }
  } catch (...) {
    ::munmap(data, capacity);
    throw;
  }
  return ByteBuffer(data, size, capacity, &ReleaseMapping);
}

}  // namespace

ByteBuffer ReadWholeStandardInput() {
  // A file's size is known up front, a pipe's is not. Only a large file
  // is mapped: a small one costs two reads, where a mapping would cost
  // five system calls more.
  struct stat info {};
  std::size_t expected = 0;
  bool pipe = false;
  if (::fstat(STDIN_FILENO, &info) != 0) {
    // A closed standard input reads as empty.
    if (errno == EBADF) return ByteBuffer();
  } else if (S_ISREG(info.st_mode) && info.st_size >= static_cast<off_t>(kMapFrom)) {
    const off_t here = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    if (here >= 0 && info.st_size > here) {
      const auto remaining = static_cast<std::size_t>(info.st_size - here);
      if (remaining >= kMapFrom) {
        if (auto mapped = MapInput(here, remaining)) return std::move(*mapped);
      }
      expected = remaining;
    }
  } else if (S_ISREG(info.st_mode)) {
    // At most this much is left to read.
    expected = static_cast<std::size_t>(info.st_size);
  } else {
    pipe = S_ISFIFO(info.st_mode);
  }
  return ReadAll(expected, pipe);
}

}  // namespace platform
