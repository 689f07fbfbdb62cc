/*
 * Keeps files, folders, locks and processes in plain containers that tests fill and inspect
 * directly. Operations check paths against `folders` and `files` and throw platform::Failure much
 * as a disk would refuse them, and many leave an entry in `journal`, so a test can check their
 * order. CreateWhole and TakeLock hand out objects that refer back to the FakeSystem, which must
 * therefore outlive them and stay in place. Creation numbers in `created` tell a NewFile whether
 * the file at its path is still its own.
 */
#include "support/fake_system.h"

#include <utility>

#include "platform/failure.h"
#include "store/locations.h"

namespace testing_support {

using platform::Failure;
using platform::FailureKind;

// Folders below the profile do not exist yet, so code that writes there has to call MakeFolders
// first.
FakeSystem::FakeSystem() { folders = {"/", "/home", "/home/user"}; }

FakeSystem WithInput(std::string input, bool debug) {
  FakeSystem system;
  system.standardInput = std::move(input);
  if (debug) system.environment[platform::kDebugVariable] = "1";
  return system;
}

// A variable set to an empty string is returned as such; nullopt means it is not set.
std::optional<std::string> FakeSystem::Environment(const std::string& name) {
  const auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

std::string FakeSystem::ProfileFolder() {
  ++profileQueries;
  return profile;
}

// The input is not used up: a second call returns the same bytes.
platform::ByteBuffer FakeSystem::ReadStandardInput() { return platform::ByteBuffer(standardInput); }

void FakeSystem::WriteStandardError(std::string_view text) noexcept { standardError.append(text); }

// Returns at once and leaves `now` as it is, so code that waits for the clock to advance needs the
// test to move it.
void FakeSystem::SleepFor(std::chrono::milliseconds delay) {
  sleeps.push_back(delay);
  journal.push_back("sleep");
}

// The empty path counts as a folder, so a path whose FolderOf is empty can be written.
bool FakeSystem::FolderExists(const std::string& path) const {
  return path.empty() || folders.count(path) != 0;
}

bool FakeSystem::FileExists(const std::string& path) noexcept { return files.count(path) != 0; }

std::string FakeSystem::ReadWhole(const std::string& path) {
  // Noted before the lookup, so a read that fails is in the journal too.
  journal.push_back("read " + path);
  const auto it = files.find(path);
  if (it == files.end()) throw Failure(FailureKind::Io, "no file " + path);
  return it->second;
}

void FakeSystem::WriteWhole(const std::string& path, std::string_view bytes) {
  if (path.empty()) throw Failure(FailureKind::Other, "empty path");
  // Both checks come before the assignment, so a refused write leaves the old content. The parent
  // folder must exist, and a folder cannot be overwritten by a file.
  if (!FolderExists(store::FolderOf(path)) || folders.count(path) != 0) {
    throw Failure(FailureKind::Io, "cannot create " + path);
  }
  files[path] = std::string(bytes);
}

// A file that CreateWhole made; it acts while `created` says it is at its path.
class FakeSystem::File final : public platform::NewFile {
 public:
  File(FakeSystem& disk, std::string path, int number)
      : disk_(disk), path_(std::move(path)), number_(number) {}

  void MoveOnto(const std::string& target) override {
    // Attempts are counted and noted before the checks, so failed moves show up as well.
    ++disk_.moves;
    disk_.journal.push_back("move " + target);
    if (!Here()) throw Failure(FailureKind::Other, "not this run's file: " + path_);
    if (disk_.folders.count(target) != 0 || !disk_.FolderExists(store::FolderOf(target))) {
      throw Failure(FailureKind::Io, "cannot move onto " + target);
    }
    disk_.files[target] = disk_.files[path_];
    // The number moves along with the content. A NewFile that had created the target earlier no
    // longer finds its own number there and cannot remove the replacement.
    disk_.created[target] = number_;
    disk_.files.erase(path_);
    disk_.created.erase(path_);
    // Set after the last step that can fail: after a refused move Remove still deletes the file,
    // after a successful one it does nothing.
    moved_ = true;
  }

  void Remove() override {
    if (!Here()) return;
    disk_.journal.push_back("remove " + path_);
    disk_.files.erase(path_);
    disk_.created.erase(path_);
  }

 private:
  // If a path is created twice, as numbers 1 and 2, `created` holds 2, so the first object no
  // longer acts on the file.
  bool Here() const {
    const auto it = disk_.created.find(path_);
    return !moved_ && it != disk_.created.end() && it->second == number_ &&
           disk_.files.count(path_) != 0;
  }

  FakeSystem& disk_;
  std::string path_;
  int number_;
  bool moved_ = false;
};

std::unique_ptr<platform::NewFile> FakeSystem::CreateWhole(const std::string& path,
                                                           std::string_view bytes) {
  // Goes first because it may throw; then there is neither a journal entry nor a new number. An
  // existing file at the path is replaced.
  WriteWhole(path, bytes);
  journal.push_back("create " + path);
  created[path] = ++lastCreated_;
  return std::make_unique<File>(*this, path, lastCreated_);
}

void FakeSystem::RemoveFile(const std::string& path) {
  if (!FolderExists(store::FolderOf(path))) {
    throw Failure(FailureKind::Io, "no folder for " + path);
  }
  if (folders.count(path) != 0) {
    throw Failure(FailureKind::Io, "a folder is no file: " + path);
  }
  // Removing a file that does not exist is no error, as long as its folder does.
  files.erase(path);
  created.erase(path);
}

void FakeSystem::MakeFolders(const std::string& path) {
  for (std::size_t pos = 0; pos != std::string::npos;) {
    // Starting one past the last slash skips the leading one: "/a/b" adds "/a" and then, at npos,
    // the whole path. If a file blocks a later part, the folders added before it stay.
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (files.count(part) != 0) {
      throw Failure(FailureKind::Io, "a file blocks " + part);
    }
    folders.insert(part);
  }
}

// A lock that TakeLock gave; it is released when destroyed.
class FakeSystem::Lock final : public platform::HeldLock {
 public:
  Lock(FakeSystem& disk, std::string path) : disk_(disk), path_(std::move(path)) {}
  ~Lock() override {
    disk_.locks.erase(path_);
    disk_.journal.push_back("unlock " + path_);
  }

 private:
  FakeSystem& disk_;
  std::string path_;
};

std::unique_ptr<platform::HeldLock> FakeSystem::TakeLock(const std::string& path) noexcept {
  // These refusals leave no journal entry, unlike a lock that is already held.
  if (lockRefused || !FolderExists(store::FolderOf(path)) || folders.count(path) != 0) {
    return nullptr;
  }
  // A second TakeLock of a lock this run holds would wait for itself; the
  // journal shows it, and the lock is not had.
  if (!locks.insert(path).second) {
    journal.push_back("lock " + path + " (held already)");
    return nullptr;
  }
  journal.push_back("lock " + path);
  return std::make_unique<Lock>(*this, path);
}

std::string FakeSystem::MachineName() noexcept {
  ++processQueries;
  return machine;
}

std::string FakeSystem::PlatformName() noexcept {
  ++processQueries;
  return platformName;
}

std::string FakeSystem::BootId() noexcept {
  ++processQueries;
  return bootId;
}

std::uint32_t FakeSystem::ParentProcessId() noexcept {
  ++processQueries;
  return parentPid;
}

std::uint32_t FakeSystem::ProcessGroupId() noexcept {
  ++processQueries;
  return groupPid;
}

platform::ProcessFacts FakeSystem::DescribeProcess(std::uint32_t processId) noexcept {
  ++processQueries;
  const auto it = processes.find(processId);
  if (it == processes.end()) {
    // An unknown id is an answer, not an error: the facts just say Absent.
    platform::ProcessFacts absent;
    absent.presence = platform::ProcessPresence::Absent;
    return absent;
  }
  return it->second;
}

platform::ProcessFacts FakeSystem::IdentifyProcess(std::uint32_t processId) noexcept {
  // Going through DescribeProcess counts this as one process query. Presence and start time
  // remain, while name and parent are blanked, so callers cannot come to rely on them.
  platform::ProcessFacts facts = DescribeProcess(processId);
  facts.name.clear();
  facts.parent = 0;
  return facts;
}

void FakeSystem::AddProcess(std::uint32_t processId, std::uint32_t parent, std::string name,
                            std::string started) {
  // An id used before is overwritten, which lets a test give it to a new process with another
  // start time.
  processes[processId] = platform::ProcessFacts{platform::ProcessPresence::Running, parent,
                                                std::move(name), std::move(started)};
}

}  // namespace testing_support
