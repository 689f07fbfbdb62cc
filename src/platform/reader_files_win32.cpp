// The reader's file services on Windows: folder listings, reads that
// share everything, entries looked at without following reparse points,
// and removals that check the file's identity.
#include "platform/win32_reader.h"
// After windows.h, which win32_reader.h brings.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/reader_parts.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber,
          (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow}};
}

}  // namespace

std::optional<std::vector<FolderEntry>> ListFolderEntries(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(CallPath(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return std::nullopt;
    ThrowReaderError(error, "cannot list", path);
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    ThrowReaderError(ERROR_DIRECTORY, "cannot list", path);
  std::string pattern = path;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(CallPath(pattern).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  std::vector<FolderEntry> entries;
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return entries;
    ThrowReaderError(error, "cannot list", path);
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
  if (error != ERROR_NO_MORE_FILES) ThrowReaderError(error, "cannot list", path);
  return entries;
}

std::optional<EntryType> EntryTypeOf(const std::string& path) {
  // The attributes of the entry itself: a reparse point is not followed.
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(CallPath(path).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return std::nullopt;
    ThrowReaderError(error, "cannot inspect", path);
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

std::optional<LimitedRead> ReadUpTo(const std::string& path, std::size_t limit) {
  // Every kind of sharing, so that a hook run may replace or delete the
  // file while it is open here. A replacement in progress can refuse the
  // open for a moment; try again a few times.
  HANDLE opened = INVALID_HANDLE_VALUE;
  for (int attempt = 0; attempt < 5; ++attempt) {
    opened = CreateFileW(CallPath(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (opened != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return std::nullopt;
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) {
      ThrowReaderError(error, "cannot open", path);
    }
    if (attempt == 4) ThrowReaderError(error, "cannot open", path);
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
      ThrowReaderError(GetLastError(), "cannot read", path);
    }
    if (count == 0) break;
    bytes.append(chunk, count);
    // It grew past the limit while being read.
    if (bytes.size() > limit) return LimitedRead{{}, read.identity, true, read.modified};
  }
  return read;
}

std::optional<Ticks> ModifiedTimeOf(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(CallPath(path).c_str(), GetFileExInfoStandard, &data)) {
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return std::nullopt;
    ThrowReaderError(error, "cannot inspect", path);
  }
  return TicksOf(data.ftLastWriteTime);
}

Removal RemoveIfStillSame(const std::string& path, const FileIdentity& identity) {
  // Opened for deletion with every kind of sharing, compared, then
  // deleted through the same handle: nothing can come in between.
  Handle file(CreateFileW(CallPath(path).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) {
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return Removal::Gone;
    ThrowReaderError(error, "cannot remove", path);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) {
    ThrowReaderError(GetLastError(), "cannot inspect", path);
  }
  if (!(IdentityOf(info) == identity)) return Removal::Replaced;
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  if (!SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition,
                                  sizeof disposition)) {
    ThrowReaderError(GetLastError(), "cannot remove", path);
  }
  return Removal::Removed;
}

// No terminal here keeps a control socket whose owner the reader checks.
SocketFacts InspectSocketPath(const std::string&) noexcept { return SocketFacts{}; }

}  // namespace platform
