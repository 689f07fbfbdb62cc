#include "support/fake_system.h"

#include "platform/failure.h"
#include "store/locations.h"

namespace testing_support {

using platform::Failure;
using platform::FailureKind;

FakeSystem::FakeSystem() { folders = {"/", "/home", "/home/user"}; }

std::optional<std::string> FakeSystem::Environment(const std::string& name) {
  const auto it = environment.find(name);
  if (it == environment.end()) return std::nullopt;
  return it->second;
}

std::string FakeSystem::ProfileFolder() {
  ++profileQueries;
  return profile;
}

platform::ByteBuffer FakeSystem::ReadStandardInput() { return platform::ByteBuffer(standardInput); }

void FakeSystem::WriteStandardError(std::string_view text) noexcept { standardError.append(text); }

void FakeSystem::SleepFor(std::chrono::milliseconds delay) { sleeps.push_back(delay); }

bool FakeSystem::FolderExists(const std::string& path) const {
  return path.empty() || folders.count(path) != 0;
}

bool FakeSystem::FileExists(const std::string& path) noexcept { return files.count(path) != 0; }

std::string FakeSystem::ReadWhole(const std::string& path) {
  const auto it = files.find(path);
  if (it == files.end()) throw Failure(FailureKind::Io, "no file " + path);
  return it->second;
}

void FakeSystem::WriteWhole(const std::string& path, std::string_view bytes) {
  if (path.empty()) throw Failure(FailureKind::Other, "empty path");
  if (!FolderExists(store::FolderOf(path)) || folders.count(path) != 0) {
    throw Failure(FailureKind::Io, "cannot create " + path);
  }
  files[path] = std::string(bytes);
}

void FakeSystem::MoveReplacing(const std::string& from, const std::string& to) {
  ++moves;
  const auto it = files.find(from);
  if (it == files.end()) throw Failure(FailureKind::Io, "no file " + from);
  if (folders.count(to) != 0 || !FolderExists(store::FolderOf(to))) {
    throw Failure(FailureKind::Io, "cannot move onto " + to);
  }
  files[to] = it->second;
  files.erase(from);
}

void FakeSystem::RemoveFile(const std::string& path) {
  if (!FolderExists(store::FolderOf(path))) {
    throw Failure(FailureKind::Io, "no folder for " + path);
  }
  if (folders.count(path) != 0) {
    throw Failure(FailureKind::Io, "a folder is no file: " + path);
  }
  files.erase(path);
}

void FakeSystem::MakeFolders(const std::string& path) {
  for (std::size_t pos = 0; pos != std::string::npos;) {
    pos = path.find('/', pos + 1);
    const std::string part = path.substr(0, pos);
    if (files.count(part) != 0) {
      throw Failure(FailureKind::Io, "a file blocks " + part);
    }
    folders.insert(part);
  }
}

}  // namespace testing_support
