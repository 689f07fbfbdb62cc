// The private-folder services on Windows: attributes without following a
// reparse point, the owner from the security descriptor, an exclusive
// creation, and BCryptGenRandom.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>
// Windows headers first: these need its types.
#include <aclapi.h>
#include <bcrypt.h>
#include <sddl.h>

#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/reader_parts.h"
#include "platform/win32_handle.h"
#include "platform/win32_reader.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// True when the owner of the open file is the user of this process's token.
bool OwnedByUser(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The owner SID returned here points into the descriptor, so the descriptor must outlive the
  // comparison below. An owner that cannot be read counts as not the user's.
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool same = false;
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    // Asked without a buffer, this call fails but leaves the needed length in size. If size stays
    // 0, the one-byte buffer keeps data() usable, the second call fails and the answer stays
    // false.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size == 0 ? 1 : size);
    if (GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
      same = EqualSid(owner, user->User.Sid) != 0;
    }
    CloseHandle(token);
  }
  LocalFree(descriptor);
  return same;
}

}  // namespace

std::optional<EntryFacts> LookAtEntry(const std::string& path) {
  // Backup semantics let CreateFileW open a folder as well as a file, and READ_CONTROL is what
  // OwnedByUser needs to read the owner through this handle.
  Handle file(CreateFileW(CallPath(path).c_str(), FILE_READ_ATTRIBUTES | READ_CONTROL,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                          nullptr));
  if (!file.Valid()) {
    const DWORD error = GetLastError();
    if (IsMissingError(error)) return std::nullopt;
    ThrowReaderError(error, "cannot inspect", path);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) {
    ThrowReaderError(GetLastError(), "cannot inspect", path);
  }
  EntryFacts facts;
  const DWORD attributes = info.dwFileAttributes;
  // The reparse bit is tested first because a junction or a folder link carries the directory bit
  // too and would otherwise pass for a Folder.
  facts.kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::Link
               : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? EntryKind::Folder
               : (attributes & FILE_ATTRIBUTE_DEVICE) != 0      ? EntryKind::Other
                                                                : EntryKind::File;
  facts.ownedByUser = OwnedByUser(file.Get());
  // Windows has no permission bits; the folder's access list, inherited
  // from the user's profile, decides who else may enter.
  facts.privateToUser = true;
  // The size comes in two 32-bit halves, widened before the shift so that no bits are lost: high 1
  // and low 5 give 4294967301.
  facts.size = (std::uint64_t{info.nFileSizeHigh} << 32) | std::uint64_t{info.nFileSizeLow};
  // The same volume serial and file index that ReadUpTo reports and RemoveIfStillSame compares, so
  // the identities can be matched.
  facts.identity = {info.dwVolumeSerialNumber,
                    (std::uint64_t{info.nFileIndexHigh} << 32) | std::uint64_t{info.nFileIndexLow}};
  return facts;
}

bool CreatePrivateFile(const std::string& path, std::string_view bytes) {
  // CREATE_NEW makes the existence check and the creation one step, so of two racing callers only
  // one gets the file. DELETE access is needed for the clean-up after a failed write.
  Handle file(CreateFileW(CallPath(path).c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                          nullptr));
  if (!file.Valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return false;
    ThrowReaderError(error, "cannot create", path);
  }
  DWORD written = 0;
  if (!WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ||
      written != bytes.size()) {
    // Saved before the clean-up call, which may overwrite the thread's last error.
    const DWORD error = GetLastError();
    FILE_DISPOSITION_INFO disposition{};
    // Marks the half-written file for deletion through its own handle; it disappears once the last
    // handle to it closes.
    disposition.DeleteFile = TRUE;
    SetFileInformationByHandle(file.Get(), FileDispositionInfo, &disposition, sizeof disposition);
    ThrowReaderError(error, "cannot write", path);
  }
  return true;
}

std::string SystemRandomBytes(std::size_t count) {
  std::string out(count, '\0');
  // The null algorithm handle is valid only together with this flag, and success is status 0.
  if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()), static_cast<ULONG>(count),
                      BCRYPT_USE_SYSTEM_PREFERRED_RNG) != 0) {
    throw Failure(FailureKind::Other, "no random bytes could be had");
  }
  return out;
}

}  // namespace platform
