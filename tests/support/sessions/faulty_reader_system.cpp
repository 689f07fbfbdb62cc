/*
 * Puts a failure check in front of five store operations. The overrides here call MayFail first,
 * which counts calls of the one chosen operation and throws platform::Failure on those the fault
 * selects; the inner system is reached only when nothing was thrown.
 */
#include "support/sessions/faulty_reader_system.h"

namespace sessions_test {

void FaultyReaderSystem::MayFail(ReaderOp op) {
  if (op != fault_.op) return;
  const int call = ++calls_;
  // Outside Once, nth 2 with count 3 fails calls 2, 3 and 4, and call 5 passes again. Once ignores
  // count.
  const bool fails =
      fault_.persistence == testing_support::Persistence::Once
          ? call == fault_.nth
          : call >= fault_.nth && (fault_.count == 0 || call < fault_.nth + fault_.count);
  if (!fails) return;
  ++injected_;
  throw platform::Failure(fault_.kind, "injected failure");
}

std::optional<std::vector<platform::FolderEntry>> FaultyReaderSystem::ListFolder(
    const std::string& path) {
  MayFail(ReaderOp::ListFolder);
  return inner_.ListFolder(path);
}

std::optional<platform::EntryType> FaultyReaderSystem::EntryTypeNoFollow(const std::string& path) {
  MayFail(ReaderOp::EntryType);
  return inner_.EntryTypeNoFollow(path);
}

std::optional<std::string> FaultyReaderSystem::ReadShared(const std::string& path) {
  MayFail(ReaderOp::Read);
  return inner_.ReadShared(path);
}

std::optional<platform::LimitedRead> FaultyReaderSystem::ReadSharedUpTo(const std::string& path,
                                                                        std::size_t limit) {
  // Shares one count with ReadShared, so with nth 2 the failing call can be a limited read that
  // follows a whole one.
  MayFail(ReaderOp::Read);
  return inner_.ReadSharedUpTo(path, limit);
}

std::optional<platform::Ticks> FaultyReaderSystem::ModifiedTime(const std::string& path) {
  MayFail(ReaderOp::ModifiedTime);
  return inner_.ModifiedTime(path);
}

platform::Removal FaultyReaderSystem::RemoveIfSame(const std::string& path,
                                                   const platform::FileIdentity& identity) {
  MayFail(ReaderOp::Remove);
  return inner_.RemoveIfSame(path, identity);
}

}  // namespace sessions_test
