// The pending permission requests of the store: their folder, the request
// and answer files, and the checks that every one of them passes before it
// is believed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/json_reader.h"
#include "platform/reader_system.h"
#include "platform/system.h"
#include "platform/ticks.h"
#include "sessions/model/snapshot.h"

namespace sessions {

// The folder beside sessions/ that holds the requests, private to the user.
inline constexpr std::string_view kRequestsName = "requests";
// A request id: this many lower-case hexadecimal digits (128 random bits).
inline constexpr std::size_t kRequestIdLength = 32;
// The longest request file that is read; the waiter's own are far smaller.
inline constexpr std::size_t kMaxRequestBytes = 4096;
// The summary of the tool's input: at most this many terminal columns.
inline constexpr std::size_t kSummaryColumns = 160;
// The tool's name: at most this many terminal columns.
inline constexpr std::size_t kToolColumns = 64;
// The longest session id a request records.
inline constexpr std::size_t kMaxSessionIdBytes = 256;

// One request as its file records it.
struct PendingRequest {
  std::string requestId;
  std::string sessionId;
  std::string tool;     // one line, neutralised
  std::string summary;  // one line, neutralised
  platform::Ticks created = 0;
  std::uint32_t pid = 0;     // of the waiting process
  std::string processStart;  // of the waiting process, as the platform tells it
  bool operator==(const PendingRequest&) const = default;
};

enum class Answer { Allow, Deny };

// The exact bytes of an answer file.
std::string_view AnswerText(Answer answer);
// "allow" and "deny" as answers; nullopt for anything else.
std::optional<Answer> AnswerNamed(std::string_view text);

std::string RequestsFolder(const std::string& store, char separator);
// The request file of `requestId` in `folder`: "<id>.json".
std::string RequestPath(const std::string& folder, std::string_view requestId, char separator);
// Its answer file: "<id>.answer".
std::string AnswerPath(const std::string& folder, std::string_view requestId, char separator);

// True for kRequestIdLength lower-case hexadecimal digits.
bool IsRequestId(std::string_view text);
// A fresh request id from the system's random generator. Throws
// platform::Failure when there are no random bytes.
std::string NewRequestId(platform::ReaderSystem& reader);

// The text of a tool or a summary as requests keep it: ill-formed UTF-8
// replaced, every control character made visible (so it is one line), cut
// to `columns` on a character boundary. Never fails.
std::string OneLine(std::string_view text, std::size_t columns);

// A one-line summary of the event's tool_input: the first string member of
// command, file_path, notebook_path, url, pattern, path, query, prompt,
// description; empty when there is none. Never fails.
std::string SummaryOfEvent(const input::Document& event);

// The request file's bytes, in the store's document form.
std::string RequestDocument(const PendingRequest& request);
// The request in `bytes` when they are exactly a request file's form: an
// object with each member once and nothing else, an id of the right form, a
// session id, tool and summary within their bounds and already one line, a
// time and a process id. nullopt otherwise. Never fails.
std::optional<PendingRequest> ParseRequest(std::string_view bytes);

// Why the entry `facts` (nullopt: nothing there) cannot be believed as a
// `kind` of at most `maxSize` bytes (folders: any size, but private):
// nullopt when it can. Never fails.
std::optional<std::string> EntryProblem(const std::optional<platform::EntryFacts>& facts,
                                        platform::EntryKind kind, std::uint64_t maxSize);

// A request file read and checked.
struct RequestRead {
  std::optional<PendingRequest> request;  // when it passed every check
  std::string problem;                    // otherwise: why not, one line
  bool gone = false;                      // nothing was at the path
  platform::FileIdentity identity;
};

// Reads the request file at `path`, named `requestId`: a regular file owned
// by the user, no link, within the size bound, of the exact form, holding
// that id. A file that is gone is a problem too ("it is gone"). Never fails.
RequestRead ReadRequest(platform::ReaderSystem& reader, const std::string& path,
                        std::string_view requestId);

// True while the request's waiting process runs: its id names a running
// process with the recorded start. Never fails.
bool WaiterAlive(platform::System& system, const PendingRequest& request);

// The answer in the file at `path` when it is a regular file owned by the
// user, no link, holding exactly "allow" or "deny"; nullopt otherwise (also
// while it is being written). `identity` is set to the file read. Never
// fails.
std::optional<Answer> ReadAnswer(platform::ReaderSystem& reader, const std::string& path,
                                 platform::FileIdentity& identity);

// The requests of the store whose waiter runs, by request id; each file
// that fails a check is named in `refused` with its reason. Nothing at all
// when the folder is missing; when it is no private folder of the user,
// only `refused`. Never fails.
struct PendingList {
  std::vector<PendingRequest> requests;
  std::vector<std::string> refused;
};
PendingList PendingRequests(platform::System& system, platform::ReaderSystem& reader,
                            const std::string& store);

// The oldest of `requests` made for the session `sessionId`, as a session
// shows it; nullopt when there is none. Never fails.
std::optional<SessionRequest> OldestRequest(const std::vector<PendingRequest>& requests,
                                            const std::string& sessionId);

// Gives every session of this machine in `snapshot` its oldest request of
// `requests` (or none); the sessions of other hosts keep what their readers
// listed. Never fails.
void AttachRequests(StoreSnapshot& snapshot, const std::vector<PendingRequest>& requests);

}  // namespace sessions
