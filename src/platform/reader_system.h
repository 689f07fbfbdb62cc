// The operating system services of the reader command, beyond System.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/child_process.h"
#include "platform/ticks.h"

namespace platform {

// What a path names. Link comes only from ReaderSystem::EntryTypeNoFollow:
// a folder listing counts a link as what it points to.
enum class EntryType { File, Folder, Other, Link };

// Which file a path named when it was opened: device and inode on POSIX,
// volume serial number and file index on Windows.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t file = 0;
  bool operator==(const FileIdentity&) const = default;
};

// A file read up to a limit, with the identity of the file that was read.
struct LimitedRead {
  std::string bytes;      // empty when tooLarge
  FileIdentity identity;  // of the file that was opened
  bool tooLarge = false;  // larger than the limit: nothing of it was read
  Ticks modified = 0;     // the opened file's last modification, UTC
};

// What a removal that checks the file's identity did.
enum class Removal {
  Removed,   // the file was the one named and is gone now
  Gone,      // nothing was at the path any more
  Replaced,  // another file is at the path now; it was left alone
};

// What a path names, the last part of the path not followed.
enum class EntryKind { File, Folder, Link, Other };

// One entry as lstat(2) describes it (on Windows: a reparse point is a
// link, and the owner is the owner in the entry's security descriptor).
struct EntryFacts {
  EntryKind kind = EntryKind::Other;
  bool ownedByUser = false;    // owned by the user this process runs as
  bool privateToUser = false;  // no permission bit for the group or others
                               // (on Windows always true: access lists apply)
  std::uint64_t size = 0;
  FileIdentity identity;
};

// One entry of a folder listing.
struct FolderEntry {
  std::string name;
  EntryType type = EntryType::Other;
};

struct TerminalSize {
  int columns = 0;
  int rows = 0;
};

// What lstat tells of one entry on the way to a path, the link itself when
// the entry is one.
enum class NodeKind { Missing, Unreadable, Folder, Socket, Link, Other };

struct NodeFacts {
  std::string path;  // the path up to and including this entry
  NodeKind kind = NodeKind::Missing;
  std::uint32_t owner = 0;  // the owner's user id
  std::uint32_t mode = 0;   // the permission bits, with set-id and sticky
  std::string error;        // with Unreadable: the system's reason
};

// The entries on the way to a path that should name a terminal's control
// socket, for judging whether that socket can be trusted.
struct SocketFacts {
  bool told = false;       // false where this cannot be told (Windows)
  std::uint32_t user = 0;  // the effective user id of this process
  // "/" first, then each entry of the path in turn, ending at the first
  // that is missing or cannot be inspected.
  std::vector<NodeFacts> entries;
};

// What ended a wait of a watch.
enum class Wake {
  Timeout,  // the wait's time ran out
  Changed,  // something changed in a watched folder
  Resized,  // the terminal's size changed
  Ended,    // a started command may have ended
  Key,      // a key was pressed; see WatchWake::key
  Stop,     // Ctrl-C, or a request to end (SIGTERM, SIGHUP, a console close);
            // without the full screen also a pipe at standard output whose
            // reader has gone
  Input,    // a descriptor given to Watch::WakeOnInputs became readable
};

// An entry of a watched folder that changed: the folder's path as given to
// StartWatch, and the entry's name in it.
struct ChangedEntry {
  std::string folder;
  std::string name;
  bool operator==(const ChangedEntry&) const = default;
};

struct WatchWake {
  Wake what = Wake::Timeout;
  char key = 0;
  // With Key: every byte that arrived together, so that a key that sends
  // a sequence (an arrow key's ESC [ A) arrives whole. The arrow keys of
  // a console arrive in that form too.
  std::string keys;
  // With Changed and `named`: every entry of a watched folder that changed
  // since the last Changed wake, each once, in the order first seen; the
  // hook's temporary files among them, which wake no wait by themselves,
  // come with the next wake that does. A watched folder that came, went or
  // was replaced is named as an entry of the folder above it, or not at
  // all. Without `named` what changed cannot be told (notifications were
  // lost, a watched folder was replaced, too much changed at once):
  // everything must be read again.
  std::vector<ChangedEntry> changed = {};
  bool named = false;
};

// One folder on the way down to what is watched, followed by its path:
// whatever folder is at the path now is the one watched.
struct WatchedFolder {
  std::string path;
  // Empty: every change in the folder counts. Otherwise only a change of
  // the entry of this name (the next folder on the way down) counts, and
  // changes of file contents are not asked for at all.
  std::string only;
};

// A running watch of some folders, and of the terminal when it was started
// full screen. The destructor restores the terminal as it found it.
class Watch {
 public:
  virtual ~Watch() = default;
  // Waits until something happens or `timeout` passes (any length; a long
  // one is waited in parts). Never fails.
  virtual WatchWake Wait(std::chrono::milliseconds timeout) noexcept = 0;
  // Watches again whatever folder each watched path names now: a folder
  // that appeared, or one that replaced the folder watched before (moved
  // away, or removed and made again). Never fails.
  virtual void Rearm() noexcept = 0;
  // True when folder changes are notified; false when the caller must poll.
  virtual bool Notifies() const noexcept = 0;
  // Also ends waits with Wake::Input while one of `descriptors` (POSIX
  // file descriptors, from platform services such as the notifier or a
  // WakeSignal) is readable, in place of those given before; entries of -1
  // are left out. Ignored where there are no such descriptors.
  virtual void WakeOnInputs(const std::vector<int>& descriptors) noexcept {
    static_cast<void>(descriptors);
  }
};

// A command started by ReaderSystem::StartShellCommand. The destructor
// leaves the command running.
class StartedCommand {
 public:
  virtual ~StartedCommand() = default;
  // True once the command has ended; on POSIX its process is reaped then.
  // Never fails.
  virtual bool Ended() noexcept = 0;
};

// Where a started command's standard output and standard error go.
enum class CommandOutput {
  Inherit,  // to the reader's own
  Discard,  // nowhere
  ToError,  // both to the reader's standard error
};

// An environment variable given to a command on top of the inherited ones.
using EnvironmentEntry = std::pair<std::string, std::string>;

// How an attempt to bring a window forward ended.
enum class WindowRaise {
  Raised,   // it is the foreground window now
  Flashed,  // the system refused; it flashes in the taskbar instead
  Failed,   // no such window, or windows cannot be raised here
};

// What the reader command needs from the operating system. Failures are
// platform::Failure of kind AccessDenied, Io or Other.
class ReaderSystem {
 public:
  virtual ~ReaderSystem() = default;

  // The entries of a folder, without "." and "..". nullopt when nothing
  // exists at the path. Throws when it exists but is no folder or cannot be
  // listed.
  virtual std::optional<std::vector<FolderEntry>> ListFolder(const std::string& path) = 0;
  // What is at `path` itself, a link not followed: Link for a symbolic
  // link, and on Windows for a junction or any other reparse point that
  // stands for another path. nullopt when nothing exists there. Throws when
  // it cannot be inspected.
  virtual std::optional<EntryType> EntryTypeNoFollow(const std::string& path) = 0;
  // All bytes of the file, read with the widest sharing the platform has
  // (writers, movers and deleters are never blocked) and closed at once.
  // nullopt when the file does not exist (any more). Throws on other errors.
  virtual std::optional<std::string> ReadShared(const std::string& path) = 0;
  // Like ReadShared, but a file larger than `limit` bytes is not read
  // (tooLarge); with a limit of 0 only its identity is taken.
  virtual std::optional<LimitedRead> ReadSharedUpTo(const std::string& path, std::size_t limit) = 0;
  // The time of the file's last modification, UTC; nullopt when it does
  // not exist (any more). Throws on other errors.
  virtual std::optional<Ticks> ModifiedTime(const std::string& path) = 0;
  // Removes the file at `path` only while it is still the file with
  // `identity` (as ReadSharedUpTo gave it), so that a file a hook run has
  // put there since, even at the very moment, is kept. On POSIX the file is
  // moved aside to `path`.PID.tmp first and judged there; one that is not
  // the file goes back, or, when yet another file has come to the path
  // meanwhile, stays aside as a leftover temporary file. Throws when the
  // removal fails.
  virtual Removal RemoveIfSame(const std::string& path, const FileIdentity& identity) = 0;

  // What is at `path`, a link itself and never what it points to; nullopt
  // when nothing is there. Throws on other errors.
  virtual std::optional<EntryFacts> LookAt(const std::string& path) = 0;
  // Creates a new regular file at `path` holding `bytes`, readable and
  // writable by the user alone (0600 on POSIX). False when anything is at
  // the path already (a link included, never followed): nothing is changed
  // then. Throws on other errors; a write that fails removes the file.
  virtual bool CreateExclusive(const std::string& path, std::string_view bytes) = 0;
  // `count` bytes from the system's random generator, meant for secrets.
  // Throws platform::Failure when the generator cannot give them.
  virtual std::string RandomBytes(std::size_t count) = 0;

  // Writes bytes to standard output, UTF-8 text reaching a console as
  // such. Returns false when the output is gone (a closed pipe).
  virtual bool WriteOutput(std::string_view text) noexcept = 0;
  // Why the last WriteOutput that returned false failed: empty when the
  // output was a closed pipe (whoever read it has gone, which needs no
  // message), otherwise the system's description of the error.
  virtual std::string OutputError() noexcept = 0;
  virtual void WriteError(std::string_view text) noexcept = 0;
  // True when standard output is a terminal (a console on Windows), on
  // which escape sequences work.
  virtual bool OutputIsTerminal() noexcept = 0;
  // The size of the terminal of standard output, when it is one.
  virtual std::optional<TerminalSize> TerminalSizeNow() noexcept = 0;

  // A monotonic clock, for the watch's timers.
  virtual std::chrono::steady_clock::time_point SteadyNow() noexcept = 0;

  // Starts watching the folders, tried in the order given, so parents
  // should come first (those that do not exist yet are tried again by
  // Rearm). A change that concerns a folder's `only` entry re-arms the
  // folders below before the wait reports it. With `fullScreen`, also
  // switches the terminal to the alternate screen with the cursor hidden
  // and keys read one by one, and reports keys and resizes; the terminal is restored by the watch's
  // destructor and also when the process is ended by a signal that it
  // catches. Never fails: without change notification, Notifies() is false.
  // While the watch runs, a started command that ends wakes its wait with
  // Wake::Ended where the platform can tell (POSIX).
  virtual std::unique_ptr<Watch> StartWatch(const std::vector<WatchedFolder>& folders,
                                            bool fullScreen) noexcept = 0;

  // Starts `command` through the system shell with the extra environment
  // variables, its input empty and its output as asked. Returns at once;
  // the command's process is reaped by StartedCommand::Ended. Throws when
  // it cannot be started.
  virtual std::unique_ptr<StartedCommand> StartShellCommand(
      const std::string& command, const std::vector<EnvironmentEntry>& environment,
      CommandOutput output) = 0;

  // True when standard output is a pipe or socket whose reading end is
  // closed, so that nothing written can arrive any more; false when that
  // cannot be told. Never blocks.
  virtual bool OutputClosed() noexcept { return false; }

  // Starts a program without a shell (see StartChildProcess). Throws
  // platform::Failure when it cannot be started.
  virtual std::unique_ptr<ChildProcess> StartProcess(const std::vector<std::string>& words,
                                                     bool terminal) = 0;

  // The facts of every entry on the way to `path` (an absolute path), each
  // taken by lstat, links not followed at the path's end. Never fails: what
  // cannot be inspected is said in the facts.
  virtual SocketFacts InspectSocket(const std::string& path) noexcept = 0;

  // Windows' top-level windows, by handle as a number. Elsewhere there are
  // none: 0 and Failed. Never fail.
  // The id of the process that owns `window` (for a console window, the
  // process that the console belongs to); 0 when there is no such window.
  virtual std::uint32_t WindowProcess(std::uint64_t window) noexcept {
    static_cast<void>(window);
    return 0;
  }
  // Brings `window` forward (restoring it when minimised), or flashes it
  // where the system does not let this process raise it.
  virtual WindowRaise RaiseWindow(std::uint64_t window) noexcept {
    static_cast<void>(window);
    return WindowRaise::Failed;
  }
  // The window in the foreground now; 0 when none or unknown.
  virtual std::uint64_t ForegroundWindow() noexcept { return 0; }
};

// The reader services of the platform this program was built for.
ReaderSystem& RealReaderSystem();

}  // namespace platform
