#include "support/faulty_system.h"

namespace testing_support {

bool FaultySystem::Fails(Op op) {
  if (op != fault_.op) return false;
  const int call = ++calls_;
  if (fault_.persistence == Persistence::Once) return call == fault_.nth;
  return call >= fault_.nth && (fault_.count == 0 || call < fault_.nth + fault_.count);
}

void FaultySystem::Throw() {
  ++injected_;
  throw platform::Failure(fault_.kind, "injected failure");
}

platform::ByteBuffer FaultySystem::ReadStandardInput() {
  if (Fails(Op::ReadStdin)) Throw();
  return inner_.ReadStandardInput();
}

std::string FaultySystem::ReadWhole(const std::string& path) {
  if (Fails(Op::ReadWhole)) Throw();
  return inner_.ReadWhole(path);
}

void FaultySystem::WriteWhole(const std::string& path, std::string_view bytes) {
  if (Fails(Op::WriteWhole)) {
    if (fault_.torn) inner_.WriteWhole(path, bytes.substr(0, bytes.size() / 2));
    Throw();
  }
  inner_.WriteWhole(path, bytes);
}

void FaultySystem::MoveReplacing(const std::string& from, const std::string& to) {
  if (Fails(Op::Move)) Throw();
  inner_.MoveReplacing(from, to);
}

void FaultySystem::RemoveFile(const std::string& path) {
  if (Fails(Op::Remove)) Throw();
  inner_.RemoveFile(path);
}

void FaultySystem::MakeFolders(const std::string& path) {
  if (Fails(Op::MakeFolders)) Throw();
  inner_.MakeFolders(path);
}

}  // namespace testing_support
