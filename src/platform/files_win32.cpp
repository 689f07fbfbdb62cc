// The file services of Windows: whole reads and writes, new files held
// open and moved through their handle, folders, and the store's lock.
#include "platform/win32_error.h"
// After windows.h, which win32_error.h brings.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/system_parts.h"

namespace platform {

namespace {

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

}  // namespace

bool RegularFileAt(const std::string& path) noexcept {
  try {
    if (path.empty()) return false;
    const DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  } catch (...) {
    return false;
  }
}

std::string ReadWholeFile(const std::string& path) {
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

void WriteWholeFile(const std::string& path, std::string_view bytes) {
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

std::unique_ptr<NewFile> CreateNewFile(const std::string& path, std::string_view bytes) {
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

std::unique_ptr<HeldLock> TakeFileLock(const std::string& path) noexcept {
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
        (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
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

void RemoveFileAt(const std::string& path) {
  RequirePath(path, "delete");
  if (DeleteFileW(CallPath(path).c_str())) return;
  const DWORD error = GetLastError();
  // A missing file is fine; a missing folder (error 3) is not.
  if (error == ERROR_FILE_NOT_FOUND) return;
  ThrowError(error, "cannot delete", path);
}

void MakeFolderPath(const std::string& path) {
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

}  // namespace platform
