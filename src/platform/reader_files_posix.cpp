// The reader's file services on POSIX: folder listings, shared reads,
// entries looked at without following links, and removals that check the
// file's identity.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/posix_error.h"
#include "platform/reader_parts.h"

namespace platform {

namespace {

// The one look at an entry itself, a link not followed: 0 with `info`
// filled in, or the errno of the failure.
int LstatEntry(const std::string& path, struct stat& info) noexcept {
  return ::lstat(path.c_str(), &info) == 0 ? 0 : errno;
}

// Nothing is at the path: no entry of that name, or a part on the way that
// is no folder.
bool IsMissing(int error) noexcept { return error == ENOENT || error == ENOTDIR; }

// The entry at `path` itself; nullopt when nothing is there. Throws when it
// cannot be inspected.
std::optional<struct stat> LookNoFollow(const std::string& path) {
  struct stat info {};
  const int error = LstatEntry(path, info);
  if (error == 0) return info;
  if (IsMissing(error)) return std::nullopt;
  ThrowErrno(error, "cannot inspect", path);
}

}  // namespace

std::optional<std::vector<FolderEntry>> ListFolderEntries(const std::string& path) {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno(errno, "cannot list", path);
  }
  std::vector<FolderEntry> entries;
  const int fd = ::dirfd(folder);
  for (;;) {
    errno = 0;
    const struct dirent* entry = ::readdir(folder);
    if (entry == nullptr) {
      const int error = errno;
      if (error != 0) {
        ::closedir(folder);
        ThrowErrno(error, "cannot list", path);
      }
      break;
    }
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry item;
    item.name = std::string(name);
    if (entry->d_type == DT_REG) {
      item.type = EntryType::File;
    } else if (entry->d_type == DT_DIR) {
      item.type = EntryType::Folder;
    } else if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      // A link counts as what it points to; some file systems give no
      // type at all.
      struct stat info {};
      // An entry removed since the listing is simply gone.
      if (::fstatat(fd, entry->d_name, &info, 0) != 0) continue;
      item.type = S_ISREG(info.st_mode)   ? EntryType::File
                  : S_ISDIR(info.st_mode) ? EntryType::Folder
                                          : EntryType::Other;
    }
    entries.push_back(std::move(item));
  }
  ::closedir(folder);
  return entries;
}

std::optional<EntryType> EntryTypeOf(const std::string& path) {
  const auto info = LookNoFollow(path);
  if (!info) return std::nullopt;
  if (S_ISLNK(info->st_mode)) return EntryType::Link;
  if (S_ISREG(info->st_mode)) return EntryType::File;
  if (S_ISDIR(info->st_mode)) return EntryType::Folder;
  return EntryType::Other;
}

std::optional<EntryFacts> LookAtEntry(const std::string& path) {
  const auto info = LookNoFollow(path);
  if (!info) return std::nullopt;
  EntryFacts facts;
  facts.kind = S_ISREG(info->st_mode)   ? EntryKind::File
               : S_ISDIR(info->st_mode) ? EntryKind::Folder
               : S_ISLNK(info->st_mode) ? EntryKind::Link
                                        : EntryKind::Other;
  facts.ownedByUser = info->st_uid == ::geteuid();
  facts.privateToUser = (info->st_mode & 077) == 0;
  facts.size = static_cast<std::uint64_t>(info->st_size);
  facts.identity = {static_cast<std::uint64_t>(info->st_dev),
                    static_cast<std::uint64_t>(info->st_ino)};
  return facts;
}

std::optional<LimitedRead> ReadUpTo(const std::string& path, std::size_t limit) {
  // Non-blocking, so that a pipe put in a file's place cannot hang the
  // reader; only regular files are read.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno(errno, "cannot open", path);
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    throw Failure(FailureKind::Io, "not a regular file: '" + path + "'");
  }
  LimitedRead read;
  read.identity = {static_cast<std::uint64_t>(info.st_dev),
                   static_cast<std::uint64_t>(info.st_ino)};
#if defined(__APPLE__)
  read.modified = TicksOf(info.st_mtimespec);
#else
  read.modified = TicksOf(info.st_mtim);
#endif
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    read.tooLarge = true;
    return read;
  }
  // One byte more than the size: a short read of a regular file is its
  // end, so a file that did not grow takes one read.
  std::string& bytes = read.bytes;
  bytes.assign(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t size = 0;
  for (;;) {
    if (size == bytes.size()) {
      if (bytes.size() > limit) {
        // It grew past the limit while being read.
        ::close(fd);
        return LimitedRead{{}, read.identity, true, read.modified};
      }
      bytes.resize(std::min(bytes.size() * 2, limit + 1));
    }
    const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      ThrowErrno(error, "cannot read", path);
    }
    size += static_cast<std::size_t>(n);
    if (n == 0 || size < bytes.size()) break;
  }
  bytes.resize(size);
  ::close(fd);
  return read;
}

std::optional<Ticks> ModifiedTimeOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowErrno(errno, "cannot inspect", path);
  }
#if defined(__APPLE__)
  return TicksOf(info.st_mtimespec);
#else
  return TicksOf(info.st_mtim);
#endif
}

Removal RemoveIfStillSame(const std::string& path, const FileIdentity& identity) {
  // A check of the path followed by an unlink of it would remove a file
  // that a hook run moves into place between the two. So the file is
  // first moved aside to a name of this process's own, which no hook run
  // writes (the temporary name of a run with this process's id), and
  // judged there: the file moved is the one that was at the path.
  const std::string aside = path + "." + std::to_string(::getpid()) + ".tmp";
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return Removal::Gone;
    ThrowErrno(errno, "cannot remove", path);
  }
  struct stat info {};
  if (::lstat(aside.c_str(), &info) != 0) ThrowErrno(errno, "cannot inspect", aside);
  if (static_cast<std::uint64_t>(info.st_dev) == identity.device &&
      static_cast<std::uint64_t>(info.st_ino) == identity.file) {
    if (::unlink(aside.c_str()) != 0 && errno != ENOENT) {
      ThrowErrno(errno, "cannot remove", aside);
    }
    return Removal::Removed;
  }
  // Another file had taken the path: it goes back, unless a file has come
  // to the path again since, which then stays, and the one moved aside is
  // left as a leftover temporary file (a later prune removes it).
  if (::link(aside.c_str(), path.c_str()) == 0) {
    ::unlink(aside.c_str());
  } else if (errno != EEXIST && ::rename(aside.c_str(), path.c_str()) != 0) {
    ThrowErrno(errno, "cannot put back", path);
  }
  return Removal::Replaced;
}

SocketFacts InspectSocketPath(const std::string& path) noexcept {
  SocketFacts facts;
  try {
    facts.told = true;
    facts.user = static_cast<std::uint32_t>(::geteuid());
    // "/" and then each longer prefix that ends before a slash, so that
    // every entry on the way is looked at by itself.
    std::vector<std::string> prefixes = {"/"};
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      prefixes.push_back(path.substr(0, slash));
    }
    if (path.size() > 1) prefixes.push_back(path);
    for (const std::string& prefix : prefixes) {
      NodeFacts node;
      node.path = prefix;
      struct stat info {};
      if (const int error = LstatEntry(prefix, info); error != 0) {
        node.kind = IsMissing(error) ? NodeKind::Missing : NodeKind::Unreadable;
        node.error = std::strerror(error);
        facts.entries.push_back(std::move(node));
        break;
      }
      node.kind = S_ISDIR(info.st_mode)    ? NodeKind::Folder
                  : S_ISSOCK(info.st_mode) ? NodeKind::Socket
                  : S_ISLNK(info.st_mode)  ? NodeKind::Link
                                           : NodeKind::Other;
      node.owner = static_cast<std::uint32_t>(info.st_uid);
      node.mode = static_cast<std::uint32_t>(info.st_mode & 07777);
      facts.entries.push_back(std::move(node));
    }
  } catch (...) {
    // Out of memory: nothing that was told can be relied on.
    facts = SocketFacts{};
  }
  return facts;
}

}  // namespace platform
