// Helpers of the reader's end-to-end tests: shell words, tmux servers of
// their own, and programs started in the background.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace sessions_e2e {

// True where the reader follows a process's parents (every build but the
// plain POSIX one), which focus needs to tell that a pane still runs the
// session.
#if defined(LANTERNFLY_E2E_PORTABLE)
inline constexpr bool kFollowsParents = false;
#else
inline constexpr bool kFollowsParents = true;
#endif
inline constexpr const char* kNoParents =
    "the plain POSIX build cannot follow a process's parents, so it focuses nothing";

// `text` as one word for the POSIX shell.
std::string ShellQuoted(const std::string& text);

// What `command`, run by /bin/sh, prints on standard output, without its
// last line ends.
std::string ShellOutput(const std::string& command);

// True when tmux can be run.
bool HaveTmux();

// The reader under test as a shell command: after the emulator when the
// build is for another processor.
std::string ReaderCommand();

// Rewrites the context file at `contextFile` so that its host is process
// `pid` (its id and start): for a session recorded by a hook that the test
// ran itself, whose pane runs that process as its agent would.
void MakeHost(const std::string& contextFile, const std::string& pid);

// A tmux server of the test's own, killed on destruction; its windows run
// the commands under test.
class TmuxServer {
 public:
  // On a socket named for this process and server (tmux -L).
  TmuxServer();
  // On the socket at `path` (tmux -S).
  explicit TmuxServer(const std::string& path);
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;
  ~TmuxServer();

  // Runs tmux with `arguments` (shell words) against this server; its
  // output without the last line ends. What it says on error is dropped.
  std::string Run(const std::string& arguments) const;
  // A new window running `command` (the default shell when empty) in the
  // session "main", which the first window starts at `columns` x `rows`;
  // later windows are selected as they come. Returns the window's pane id.
  std::string Window(const std::string& command, int columns = 160, int rows = 30);
  // `format` as tmux expands it for `target`.
  std::string Show(const std::string& format, const std::string& target = "main") const;
  // The visible text of `target`'s pane.
  std::string Screen(const std::string& target = "main") const;
  // The pane in front of the session "main".
  std::string ActivePane() const { return Show("#{pane_id}"); }
  // tmux for this server, as a shell command (to attach from another pane).
  std::string Command() const { return "tmux " + socket_; }

 private:
  std::string socket_;  // "-L NAME" or "-S PATH", quoted
  bool started_ = false;
};

// How a program is started in the background.
struct ProgramStart {
  std::vector<std::string> words;        // the program's path, then its arguments
  std::vector<std::string> environment;  // exactly these NAME=value entries
  // Files for standard output and standard error (the same path for both
  // shares one); empty: the test's own. They are made anew unless `append`.
  std::string output;
  std::string errors;
  bool append = false;
  // When not -1, standard output goes to this descriptor (a pipe's
  // writing end) instead of `output`.
  int outputDescriptor = -1;
  std::string folder;     // the working folder; empty: the test's own
  bool ownGroup = false;  // leads a process group of its own, as a job
                          // that an interactive shell starts does
};

// A program running in the background, its standard input empty. The
// destructor stops it as Stop() does, if it still runs.
class StartedProgram {
 public:
  explicit StartedProgram(const ProgramStart& start);
  StartedProgram(StartedProgram&& other) noexcept;
  StartedProgram& operator=(StartedProgram&&) = delete;
  StartedProgram(const StartedProgram&) = delete;
  StartedProgram& operator=(const StartedProgram&) = delete;
  ~StartedProgram();

  pid_t Pid() const { return pid_; }
  // True once the program has ended (it is reaped then, and Stop() has
  // nothing left to do); never waits.
  bool Ended();
  // Sends `signal` and waits for the end. Returns the exit status, or -1
  // when a signal ended it or it had been stopped or reaped already.
  int Stop(int signal = SIGTERM);

 private:
  pid_t pid_ = -1;
};

// The decision documents that --answer-hook prints, and the permission
// event that the stand-in agent host hands it (its summary holds a line end
// and an escape sequence).
inline constexpr const char* kAllowDocument =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow"}}})";
inline constexpr const char* kDenyDocument =
    R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny",)"
    R"("message":"Denied from the session reader (lanternfly-sessions --answer)."}}})";
inline constexpr const char* kPermissionEvent =
    R"({"hook_event_name":"PermissionRequest","session_id":"s-1","tool_name":"Bash",)"
    R"("tool_input":{"command":"make clean\n\u001b[2J"}})";

// The stand-in agent host asking `lanternfly-sessions --answer-hook
// --answer-wait WAIT` with `event` in the store below `home`, killing it
// after `limitMs`; the decision it read lands at `decision`.
StartedProgram PermissionHost(const std::string& home, int limitMs, const std::string& wait,
                              const std::string& decision,
                              const std::string& event = kPermissionEvent);

// The id of the one pending request file below `home`, once there is one;
// empty when none came within 20 s.
std::string PendingRequestId(const std::string& home);

}  // namespace sessions_e2e
