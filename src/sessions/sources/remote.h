// Sessions of other machines: the ssh command that asks them, reading
// their answers, and merging those into the local snapshot.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ticks.h"
#include "sessions/model/snapshot.h"

namespace sessions {

// What is read of one host's answer at most, and of one line of its watch.
inline constexpr std::size_t kMaxRemoteBytes = std::size_t{16} << 20;

// The words of a command line as a POSIX shell splits it, with nothing
// expanded: blanks, tabs and newlines separate words; single quotes keep
// everything up to the next one; double quotes keep everything, a
// backslash there escaping only $ ` " \ and a newline; outside quotes a
// backslash keeps the next character (and drops a newline). nullopt for an
// unterminated quote or a backslash at the very end. Without
// `backslashEscapes` (where backslashes separate folders) a backslash is an
// ordinary character everywhere.
std::optional<std::vector<std::string>> SplitCommandWords(std::string_view text,
                                                          bool backslashEscapes = true);

// The text as one word for a POSIX shell: unchanged when it holds only
// characters no shell treats specially, otherwise in single quotes.
std::string ShellWord(std::string_view text);

// The ssh command that runs `remoteWords` on `destination`: the ssh words
// (from LANTERNFLY_SSH, or just "ssh"), options that keep it from ever
// prompting, "--", the destination, and the remote command with each word
// quoted for the remote shell (a program path's leading "~/" is left to
// that shell). `terminal` asks for a terminal on the remote side, with
// ssh saying only its errors.
std::vector<std::string> SshCommand(const std::vector<std::string>& ssh,
                                    const std::string& destination,
                                    const std::vector<std::string>& remoteWords,
                                    bool terminal = false);

// One host's answer to `lanternfly-sessions --json`, read as untrusted
// input.
struct RemoteAnswer {
  std::optional<std::string> error;  // set when it is not the reader's JSON
  std::vector<Session> sessions;     // each with `remote` set
  std::string home;                  // the remote reader's home folder
};

// Reads a host's answer: a JSON object whose "sessions" member is an array
// of session objects. Each session's time is moved onto the local clock
// from its "ageSeconds" (so a remote clock that is off does not skew
// ages), taking `answered` as the moment of the answer; an age that is no
// integer, or that would put the time outside the clock's range, leaves
// the time unknown. Never throws.
RemoteAnswer ReadRemoteAnswer(std::string_view bytes, const std::string& destination,
                              platform::Ticks answered);

// Applies one line of a host's `--watch --json` stream to `sessions`, the
// host's sessions as last known (`home` being its reader's home folder): a
// line with the session as it is now ("session") replaces or adds it, one
// whose session is null removes it. The session is read as its listing's
// sessions are, `answered` being the moment the line came. False, with
// `sessions` unchanged, for a line that cannot be taken as it is: no
// JSON object, a host's news ("hostState"), a session of another host, a
// line without "session" (from an older reader) or a session that is not
// what the reader writes. The host then has to be listed again.
bool ApplyWatchLine(std::vector<Session>& sessions, std::string_view line,
                    const std::string& destination, const std::string& home,
                    platform::Ticks answered);

// Gives `session` the local time of `old`, the same session as known
// before, when its stored time did not change.
void KeepTime(const Session& old, Session& session);

// How asking one host ended, as the platform reports it.
struct HostRun {
  bool started = true;       // false: the ssh command could not be started
  bool timedOut = false;     // given up after the host timeout
  bool tooLarge = false;     // its output passed kMaxRemoteBytes
  int exitCode = 0;          // ssh's exit status (255: ssh itself failed)
  std::string output;        // its standard output
  std::string errorOutput;   // its standard error (the start of it)
  std::string startFailure;  // with !started: why
};

// Why asking a host failed.
struct HostFailure {
  std::string reason;     // one line
  bool noReader = false;  // ssh got there, but the remote shell found no reader
  bool operator==(const HostFailure&) const = default;
};

// Why a host's run failed, or nullopt when it ended well; `answer` is that
// run's output read already. A run that ssh itself ended (status 255)
// never reached the host; one whose remote shell could not find or run the
// command (status 126 or 127, or its "command not found") has no reader
// there.
std::optional<HostFailure> HostProblem(const HostRun& run, const RemoteAnswer& answer,
                                       std::int64_t timeoutSeconds);

// Adds one host's outcome to the snapshot: its status in `remotes` and,
// when it answered, its sessions.
void MergeRemote(StoreSnapshot& snapshot, const std::string& destination,
                 const std::optional<HostFailure>& problem, RemoteAnswer answer);

// The remote's status line text for listings: "box2: unreachable (why)",
// "box2: reached, but no reader there (why)", or "box2: reconnecting (why)"
// for a watch's dropped stream.
std::string UnreachableLine(const RemoteStatus& status);

// The lines (each with LF) for a watch printing lines about the hosts
// whose state changed from `before` to `after`: its UnreachableLine for
// one that failed, "box2: connected" for
// one that answers again. A host that `before` did not know yet is no news.
std::string HostChangeLines(const StoreSnapshot& before, const StoreSnapshot& after);

// The same changes as JSON lines for a watch printing JSON, one object on
// one line each: {"remote":"box2","hostState":"connected"} for a host that
// answers again, and for one that failed {"remote":"box2","hostState":S,
// "error":"why"}, S being "reconnecting" (its stream dropped; its
// sessions shown are those it last listed), "noReader" or "unreachable".
std::string HostChangeJson(const StoreSnapshot& before, const StoreSnapshot& after);

// The first line of the text that is not empty, without its line end, and
// not ssh's note that it added a host key to its known hosts.
std::string FirstLine(std::string_view text);

}  // namespace sessions
