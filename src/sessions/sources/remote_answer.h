// Another machine's answers read as untrusted input: its listing, and the
// lines of its watch applied to its sessions as last known.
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

}  // namespace sessions
