/*
 * Passes each call on to the wrapped system unless the fault's plan picks it to fail. Every
 * operation that can fail first asks Fails(), which keeps the count, and then either ends in
 * Throw() or reaches the inner system. Files from CreateWhole report back to the same object, so
 * their moves and removals use the same fault and counters.
 */
#include "support/faulty_system.h"

#include <utility>

namespace testing_support {

// Counts only calls of the chosen operation, so other calls never shift `nth`. With nth 2 and
// count 3 under FromThenOn, calls 2, 3 and 4 fail and call 5 works again.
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
    // The half must be written before Throw(), which does not return; 5 bytes leave 2.
    if (fault_.torn) inner_.WriteWhole(path, bytes.substr(0, bytes.size() / 2));
    Throw();
  }
  inner_.WriteWhole(path, bytes);
}

// A file of the inner system whose moves and removals may fail.
class FaultySystem::File final : public platform::NewFile {
 public:
  File(FaultySystem& owner, std::unique_ptr<platform::NewFile> inner)
      : owner_(owner), inner_(std::move(inner)) {}
  void MoveOnto(const std::string& target) override {
    if (owner_.Fails(Op::Move)) owner_.Throw();
    inner_->MoveOnto(target);
  }
  void Remove() override {
    if (owner_.Fails(Op::Remove)) owner_.Throw();
    inner_->Remove();
  }

 private:
  // The system must outlive the files it hands out.
  FaultySystem& owner_;
  std::unique_ptr<platform::NewFile> inner_;
};

std::unique_ptr<platform::NewFile> FaultySystem::CreateWhole(const std::string& path,
                                                             std::string_view bytes) {
  if (Fails(Op::CreateWhole)) {
    // A torn write leaves its partial file behind, as a real one does.
    if (fault_.torn) inner_.CreateWhole(path, bytes.substr(0, bytes.size() / 2));
    Throw();
  }
  return std::make_unique<File>(*this, inner_.CreateWhole(path, bytes));
}

void FaultySystem::RemoveFile(const std::string& path) {
  if (Fails(Op::Remove)) Throw();
  inner_.RemoveFile(path);
}

void FaultySystem::MakeFolders(const std::string& path) {
  if (Fails(Op::MakeFolders)) Throw();
  inner_.MakeFolders(path);
}

std::unique_ptr<platform::HeldLock> FaultySystem::TakeLock(const std::string& path) noexcept {
  if (Fails(Op::Lock)) {
    // Counted here because a noexcept method cannot go through Throw().
    ++injected_;
    return nullptr;
  }
  return inner_.TakeLock(path);
}

}  // namespace testing_support
