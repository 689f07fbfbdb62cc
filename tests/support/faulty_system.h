// A System wrapper that fails chosen calls of one operation.
#pragma once

#include <memory>
#include <utility>

#include "platform/failure.h"
#include "platform/system.h"

namespace testing_support {

// Move counts the moves of the files that CreateWhole returns; Remove counts
// their removals and the calls of RemoveFile alike.
enum class Op {
  ReadStdin,
  FileExists,
  ReadWhole,
  WriteWhole,
  CreateWhole,
  Move,
  Remove,
  MakeFolders
};

enum class Persistence { Once, FromThenOn };

struct Fault {
  Op op;
  int nth = 1;  // the first call that fails, counting from 1
  Persistence persistence = Persistence::Once;
  platform::FailureKind kind = platform::FailureKind::Io;
  // How many calls fail in all when FromThenOn; 0 means every later one.
  int count = 0;
};

class FaultySystem : public platform::System {
 public:
  FaultySystem(platform::System& inner, Fault fault) : inner_(inner), fault_(fault) {}

  int FaultsInjected() const { return injected_; }

  platform::Ticks UtcNow() override { return inner_.UtcNow(); }
  std::uint32_t ProcessId() override { return inner_.ProcessId(); }
  std::optional<std::string> Environment(const std::string& name) override {
    return inner_.Environment(name);
  }
  std::string ProfileFolder() override { return inner_.ProfileFolder(); }
  char Separator() override { return inner_.Separator(); }
  platform::ByteBuffer ReadStandardInput() override {
    Maybe(Op::ReadStdin);
    return inner_.ReadStandardInput();
  }
  void WriteStandardError(std::string_view text) noexcept override {
    inner_.WriteStandardError(text);
  }
  void SleepFor(std::chrono::milliseconds delay) override { inner_.SleepFor(delay); }
  bool FileExists(const std::string& path) noexcept override { return inner_.FileExists(path); }
  std::string ReadWhole(const std::string& path) override {
    Maybe(Op::ReadWhole);
    return inner_.ReadWhole(path);
  }
  void WriteWhole(const std::string& path, std::string_view bytes) override {
    Maybe(Op::WriteWhole);
    inner_.WriteWhole(path, bytes);
  }
  std::unique_ptr<platform::NewFile> CreateWhole(const std::string& path,
                                                 std::string_view bytes) override {
    Maybe(Op::CreateWhole);
    return std::make_unique<File>(*this, inner_.CreateWhole(path, bytes));
  }
  void RemoveFile(const std::string& path) override {
    Maybe(Op::Remove);
    inner_.RemoveFile(path);
  }
  void MakeFolders(const std::string& path) override {
    Maybe(Op::MakeFolders);
    inner_.MakeFolders(path);
  }

 private:
  class File final : public platform::NewFile {
   public:
    File(FaultySystem& owner, std::unique_ptr<platform::NewFile> inner)
        : owner_(owner), inner_(std::move(inner)) {}
    void MoveOnto(const std::string& target) override {
      owner_.Maybe(Op::Move);
      inner_->MoveOnto(target);
    }
    void Remove() override {
      owner_.Maybe(Op::Remove);
      inner_->Remove();
    }

   private:
    FaultySystem& owner_;
    std::unique_ptr<platform::NewFile> inner_;
  };

  void Maybe(Op op) {
    if (op != fault_.op) return;
    const int call = ++calls_;
    bool fails = call == fault_.nth;
    if (fault_.persistence == Persistence::FromThenOn) {
      fails = call >= fault_.nth && (fault_.count == 0 || call < fault_.nth + fault_.count);
    }
    if (!fails) return;
    ++injected_;
    throw platform::Failure(fault_.kind, "injected failure");
  }

  platform::System& inner_;
  Fault fault_;
  int calls_ = 0;
  int injected_ = 0;
};

}  // namespace testing_support
