// An in-memory ReaderSystem for the reader's unit tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/failure.h"
#include "platform/reader_system.h"

namespace sessions_test {

// What a scripted watch shares with its FakeReaderSystem.
struct WatchScript {
  // Each step may change the store, then says what woke the wait; after
  // the last step every wait ends in Stop.
  std::deque<std::function<platform::WatchWake()>> steps;
  std::vector<std::chrono::milliseconds> timeouts;  // of every wait
  std::chrono::steady_clock::time_point now{};      // the fake monotonic clock
  bool notifies = true;
  int rearms = 0;
  std::vector<int> inputs;  // the descriptors given for the last wait
};

// A watch that plays a script of wake-ups. A wait that ends in Timeout
// moves the clock on by its timeout.
class ScriptedWatch final : public platform::Watch {
 public:
  explicit ScriptedWatch(WatchScript& script) : script_(script) {}
  platform::WatchWake Wait(std::chrono::milliseconds timeout) noexcept override {
    script_.timeouts.push_back(timeout);
    if (script_.steps.empty()) return {platform::Wake::Stop, 0};
    const auto step = std::move(script_.steps.front());
    script_.steps.pop_front();
    const platform::WatchWake wake = step();
    if (wake.what == platform::Wake::Timeout) script_.now += timeout;
    return wake;
  }
  void WakeOnInputs(const std::vector<int>& descriptors) noexcept override {
    script_.inputs = descriptors;
  }
  void Rearm() noexcept override { ++script_.rearms; }
  bool Notifies() const noexcept override { return script_.notifies; }

 private:
  WatchScript& script_;
};

// A command that has ended once its flag is set.
class FakeCommand final : public platform::StartedCommand {
 public:
  explicit FakeCommand(std::shared_ptr<bool> ended) : ended_(std::move(ended)) {}
  bool Ended() noexcept override { return *ended_; }

 private:
  std::shared_ptr<bool> ended_;
};

// Holds the programs given it running until the test opens it: a program
// that hangs, however long it is read. Shared between the test's thread and
// the one that reads the program.
class ProgramGate {
 public:
  // Lets every program held here, and every later one, go on.
  void Open() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  // Waits at most `most` until a program is held here; true then. What
  // the reading thread did before it reached the gate is seen after it.
  bool AwaitHeld(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, most, [this] { return held_ > 0; });
  }
  // A program's read: waits at most `most` for the gate to open; true
  // once it is open.
  bool Pass(std::chrono::milliseconds most) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++held_;
    changed_.notify_all();
    return changed_.wait_for(lock, most, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int held_ = 0;
};

// What a program that the fake starts does: its exit status and output,
// given once `gate` (when set) opens.
struct ProgramOutcome {
  int exitCode = 0;
  std::string output;
  std::string error;
  std::shared_ptr<ProgramGate> gate;
};

// A started program that gives its whole output at once, then ends; one
// behind a gate gives nothing (Timeout) until the gate opens.
class ScriptedChild final : public platform::ChildProcess {
 public:
  explicit ScriptedChild(ProgramOutcome outcome) : outcome_(std::move(outcome)) {}
  platform::ChildRead Read(std::string& output, std::chrono::milliseconds most) noexcept override {
    if (given_) return platform::ChildRead::Ended;
    if (outcome_.gate && !outcome_.gate->Pass(most)) return platform::ChildRead::Timeout;
    given_ = true;
    output += outcome_.output;
    return platform::ChildRead::Data;
  }
  const std::string& ErrorOutput() const noexcept override { return outcome_.error; }
  int Wait() noexcept override { return outcome_.exitCode; }

 private:
  ProgramOutcome outcome_;
  bool given_ = false;
};

class FakeReaderSystem final : public platform::ReaderSystem {
 public:
  // Adds a file with its modification time; its folders appear with it.
  // Each file added gets an identity of its own, as a file moved into
  // place by a hook run does.
  void AddFile(const std::string& path, std::string bytes, platform::Ticks modified = 0) {
    files_[path] = {std::move(bytes), modified, ++lastIdentity_};
    AddFolder(Parent(path));
  }
  void AddFolder(const std::string& path) {
    if (path.empty()) return;
    folders_.insert(path);
    if (!Parent(path).empty()) AddFolder(Parent(path));
  }
  // The folder at `path` is a link: it lists and reads as its target does,
  // and EntryTypeNoFollow says Link.
  void MakeLink(const std::string& path) {
    AddFolder(path);
    links_.insert(path);
  }
  // Listing or reading this path fails with AccessDenied.
  void Deny(const std::string& path) { denied_.insert(path); }
  void Allow(const std::string& path) { denied_.erase(path); }
  // The file is listed but gone when read.
  void Vanish(const std::string& path) { vanishing_.insert(path); }
  // Removing this path fails with AccessDenied; reading it still works.
  void DenyRemoval(const std::string& path) { removalDenied_.insert(path); }
  // `change` runs once, just before the nth read of `path` (counting from 1).
  void BeforeRead(const std::string& path, int nth, std::function<void()> change) {
    beforeRead_[path] = {nth, std::move(change)};
  }
  // `change` runs once, just before the nth listing or read of any path
  // (counting from 1 over the fake's life, as `calls` does): another
  // program's step between two of a snapshot's reads. Several for one call
  // run in the order they were added.
  void BeforeCall(int nth, std::function<void()> change) {
    beforeCall_.emplace(nth, std::move(change));
  }
  // `change` runs once, just before a removal of `path` compares identities.
  void BeforeRemoval(const std::string& path, std::function<void()> change) {
    beforeRemoval_[path] = std::move(change);
  }

  std::optional<std::vector<platform::FolderEntry>> ListFolder(const std::string& path) override {
    CountCall();
    if (denied_.count(path)) Fail(path);
    if (!folders_.count(path)) {
      if (files_.count(path)) throw platform::Failure(platform::FailureKind::Io, "no folder");
      return std::nullopt;
    }
    std::vector<platform::FolderEntry> entries;
    for (const auto& [file, content] : files_) {
      if (Parent(file) == path) {
        entries.push_back({file.substr(path.size() + 1), platform::EntryType::File});
      }
    }
    for (const std::string& folder : folders_) {
      if (Parent(folder) == path) {
        entries.push_back({folder.substr(path.size() + 1), platform::EntryType::Folder});
      }
    }
    return entries;
  }
  std::optional<platform::EntryType> EntryTypeNoFollow(const std::string& path) override {
    if (denied_.count(path)) Fail(path);
    if (links_.count(path)) return platform::EntryType::Link;
    if (folders_.count(path)) return platform::EntryType::Folder;
    if (files_.count(path)) return platform::EntryType::File;
    return std::nullopt;
  }
  std::optional<std::string> ReadShared(const std::string& path) override {
    auto read = ReadSharedUpTo(path, std::string::npos);
    if (!read) return std::nullopt;
    return std::move(read->bytes);
  }
  std::optional<platform::LimitedRead> ReadSharedUpTo(const std::string& path,
                                                      std::size_t limit) override {
    CountCall();
    reads.push_back(path);
    if (const auto hook = beforeRead_.find(path); hook != beforeRead_.end()) {
      if (--hook->second.first == 0) {
        const auto change = std::move(hook->second.second);
        beforeRead_.erase(hook);
        change();
      }
    }
    if (denied_.count(path)) Fail(path);
    if (vanishing_.count(path)) return std::nullopt;
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    platform::LimitedRead read;
    read.identity = {1, it->second.identity};
    read.modified = it->second.modified;
    if (it->second.bytes.size() > limit) {
      read.tooLarge = true;
    } else {
      read.bytes = it->second.bytes;
    }
    return read;
  }
  std::optional<platform::Ticks> ModifiedTime(const std::string& path) override {
    CountCall();
    if (denied_.count(path)) Fail(path);
    const auto it = files_.find(path);
    if (it == files_.end()) return std::nullopt;
    return it->second.modified;
  }
  platform::Removal RemoveIfSame(const std::string& path,
                                 const platform::FileIdentity& identity) override {
    if (const auto hook = beforeRemoval_.find(path); hook != beforeRemoval_.end()) {
      const auto change = std::move(hook->second);
      beforeRemoval_.erase(hook);
      change();
    }
    if (denied_.count(path) || removalDenied_.count(path)) Fail(path);
    const auto it = files_.find(path);
    if (it == files_.end()) return platform::Removal::Gone;
    if (!(platform::FileIdentity{1, it->second.identity} == identity)) {
      return platform::Removal::Replaced;
    }
    files_.erase(it);
    removed.push_back(path);
    return platform::Removal::Removed;
  }
  // What LookAt says of `path` from now on, in place of what the fake holds.
  void SetFacts(const std::string& path, platform::EntryFacts facts) { facts_[path] = facts; }
  std::optional<platform::EntryFacts> LookAt(const std::string& path) override {
    if (denied_.count(path)) Fail(path);
    if (const auto it = facts_.find(path); it != facts_.end()) return it->second;
    platform::EntryFacts facts;
    facts.ownedByUser = true;
    facts.privateToUser = true;
    if (const auto it = files_.find(path); it != files_.end()) {
      facts.kind = platform::EntryKind::File;
      facts.size = it->second.bytes.size();
      facts.identity = {1, it->second.identity};
      return facts;
    }
    if (folders_.count(path)) {
      facts.kind = platform::EntryKind::Folder;
      return facts;
    }
    return std::nullopt;
  }
  bool CreateExclusive(const std::string& path, std::string_view bytes) override {
    if (denied_.count(path)) Fail(path);
    if (files_.count(path) || folders_.count(path) || facts_.count(path)) return false;
    AddFile(path, std::string(bytes));
    created.push_back(path);
    return true;
  }
  std::string RandomBytes(std::size_t count) override {
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(++lastRandom_);
    return bytes;
  }
  std::string Bytes(const std::string& path) const { return files_.at(path).bytes; }
  // Removes a file as another program would.
  void RemoveFile(const std::string& path) { files_.erase(path); }
  bool WriteOutput(std::string_view text) noexcept override {
    if (outputFailure) return false;
    output += text;
    return true;
  }
  std::string OutputError() noexcept override { return *outputFailure; }
  void WriteError(std::string_view text) noexcept override { error += text; }
  bool OutputIsTerminal() noexcept override { return outputIsTerminal; }
  std::optional<platform::TerminalSize> TerminalSizeNow() noexcept override { return terminalSize; }
  // The watch's clock, or `steadyClock` where a test gives one (for clocks
  // read on other threads).
  std::chrono::steady_clock::time_point SteadyNow() noexcept override {
    return steadyClock ? steadyClock() : watch.now;
  }
  std::unique_ptr<platform::Watch> StartWatch(const std::vector<platform::WatchedFolder>& folders,
                                              bool fullScreen) noexcept override {
    watched = folders;
    watchedFullScreen = fullScreen;
    return std::make_unique<ScriptedWatch>(watch);
  }
  std::unique_ptr<platform::StartedCommand> StartShellCommand(
      const std::string& command, const std::vector<platform::EnvironmentEntry>& environment,
      platform::CommandOutput commandOutput) override {
    if (refuseCommands) throw platform::Failure(platform::FailureKind::Io, "cannot start");
    commands.push_back({command, environment, commandOutput, std::make_shared<bool>(false)});
    return std::make_unique<FakeCommand>(commands.back().ended);
  }

  // A program run: recorded, and it gives the next of programResults.
  std::unique_ptr<platform::ChildProcess> StartProcess(const std::vector<std::string>& words,
                                                       bool terminal) override {
    if (startProgram) {
      if (auto child = startProgram(words)) return child;
    }
    programs.push_back(words);
    if (!programsRun) throw platform::Failure(platform::FailureKind::Io, "no such program");
    ProgramOutcome outcome;
    if (!programResults.empty()) {
      outcome = programResults.front();
      programResults.pop_front();
    }
    (void)terminal;
    return std::make_unique<ScriptedChild>(std::move(outcome));
  }

  // The facts of a path as socketFacts gives them; a path not given there
  // is a socket of this user in a folder of its own, below folders of root
  // that only root may write to (or /tmp, sticky).
  platform::SocketFacts InspectSocket(const std::string& path) noexcept override {
    inspectedSockets.push_back(path);
    if (const auto given = socketFacts.find(path); given != socketFacts.end()) return given->second;
    return OwnSocketFacts(path, kUser);
  }
  // An owned socket's facts, as the real system would tell them to `user`.
  static platform::SocketFacts OwnSocketFacts(const std::string& path, std::uint32_t user) {
    platform::SocketFacts facts;
    facts.told = true;
    facts.user = user;
    facts.entries.push_back({"/", platform::NodeKind::Folder, 0, 0755, {}});
    for (auto slash = path.find('/', 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      facts.entries.push_back(
          {folder, platform::NodeKind::Folder, 0, folder == "/tmp" ? 01777u : 0755u, {}});
    }
    facts.entries.back().owner = user;
    facts.entries.back().mode = 0700;
    facts.entries.push_back({path, platform::NodeKind::Socket, user, 0777, {}});
    return facts;
  }
  static constexpr std::uint32_t kUser = 1000;

  // Windows' windows: the owner of each, the answer to a raise, and the
  // window in front; every window raised.
  std::uint32_t WindowProcess(std::uint64_t window) noexcept override {
    const auto found = windowOwners.find(window);
    return found == windowOwners.end() ? 0 : found->second;
  }
  platform::WindowRaise RaiseWindow(std::uint64_t window) noexcept override {
    raisedWindows.push_back(window);
    return raise;
  }
  std::uint64_t ForegroundWindow() noexcept override { return foregroundWindow; }
  std::map<std::uint64_t, std::uint32_t> windowOwners;
  platform::WindowRaise raise = platform::WindowRaise::Raised;
  std::uint64_t foregroundWindow = 0;
  std::vector<std::uint64_t> raisedWindows;

  bool Has(const std::string& path) const { return files_.count(path) != 0; }

  int calls = 0;                   // the listings and reads so far
  std::vector<std::string> reads;  // every path read, in order
  std::string output;
  std::string error;
  // When set, every write to the output fails with this reason (empty: a
  // closed pipe).
  std::optional<std::string> outputFailure;
  std::vector<std::string> removed;
  // What InspectSocket tells of these paths, and every path it was asked.
  std::map<std::string, platform::SocketFacts> socketFacts;
  std::vector<std::string> inspectedSockets;
  std::vector<std::string> created;  // by CreateExclusive

  bool outputIsTerminal = false;
  std::optional<platform::TerminalSize> terminalSize;
  WatchScript watch;
  std::vector<platform::WatchedFolder> watched;
  bool watchedFullScreen = false;
  struct Command {
    std::string command;
    std::vector<platform::EnvironmentEntry> environment;
    platform::CommandOutput output;
    std::shared_ptr<bool> ended;  // set it to end the command
  };
  std::vector<Command> commands;
  bool refuseCommands = false;
  // The programs run, with their arguments, and what the next runs give;
  // once these are used up a run succeeds with no output, or, when
  // `programsRun` is false, fails as a missing program.
  std::vector<std::vector<std::string>> programs;
  std::deque<ProgramOutcome> programResults;
  bool programsRun = true;
  // When set, asked first for every program run: a child it returns is
  // started in place of the scripted one (it is called from the thread
  // that starts the program).
  std::function<std::unique_ptr<platform::ChildProcess>(const std::vector<std::string>& words)>
      startProgram;
  std::function<std::chrono::steady_clock::time_point()> steadyClock;

 private:
  static std::string Parent(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string() : path.substr(0, slash);
  }
  void CountCall() {
    ++calls;
    const auto [first, last] = beforeCall_.equal_range(calls);
    std::vector<std::function<void()>> changes;
    for (auto it = first; it != last; ++it) changes.push_back(std::move(it->second));
    beforeCall_.erase(first, last);
    for (const auto& change : changes) change();
  }
  [[noreturn]] static void Fail(const std::string& path) {
    throw platform::Failure(platform::FailureKind::AccessDenied, "denied: " + path);
  }

  struct File {
    std::string bytes;
    platform::Ticks modified = 0;
    std::uint64_t identity = 0;
  };
  std::map<std::string, File> files_;
  std::uint64_t lastIdentity_ = 0;
  std::set<std::string> removalDenied_;
  std::map<std::string, std::pair<int, std::function<void()>>> beforeRead_;
  std::map<std::string, std::function<void()>> beforeRemoval_;
  std::multimap<int, std::function<void()>> beforeCall_;
  std::set<std::string> folders_;
  std::set<std::string> denied_;
  std::set<std::string> links_;
  std::set<std::string> vanishing_;
  std::map<std::string, platform::EntryFacts> facts_;
  unsigned char lastRandom_ = 0;
};

}  // namespace sessions_test
