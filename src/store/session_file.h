// The session file: its staleness check and its retrying writer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "input/json_reader.h"
#include "platform/system.h"

namespace store {

inline constexpr int kMoveAttempts = 6;
inline constexpr std::chrono::milliseconds kRetryDelay{20};
inline constexpr std::size_t kDetailLimit = 200;  // UTF-16 code units

// The detail as stored: at most 200 UTF-16 code units followed by U+2026
// when it was longer. A cut through a surrogate pair keeps its first half,
// written as U+FFFD.
std::string ShortenDetail(std::string_view detail);

// True only when the last `updatedUtc` of the stored document is a string
// naming a time strictly later than `now`. Throws platform::Failure(Text)
// when that string cannot be decoded.
[[nodiscard]] bool StoredTimeIsLater(const input::Document& stored, platform::Ticks now);

// True only when the file at `path` is a JSON object (no byte order mark)
// whose last `updatedUtc` is a string naming a time strictly later than
// `now`. Every failure answers false. Never fails.
[[nodiscard]] bool ExistingIsNewer(platform::System& system, const std::string& path,
                                   platform::Ticks now) noexcept;

struct SessionUpdate {
  std::string_view sessionId;
  std::optional<std::string_view> state;
  std::optional<std::string_view> event;
  std::optional<std::string_view> detail;
};

// The seven-member session document. Throws platform::Failure(Text) when `cwd`
// or `transcript_path` of the event cannot be decoded.
std::string SessionDocument(const SessionUpdate& update, const input::Document& event,
                            platform::Ticks now);

// How a temporary file takes its target's place: NewFile::MoveOnto or
// NewFile::SwapOnto.
enum class Publish { Move, Swap };

// The newer-run rule of a replacement: a stored file that names a time
// later than `now` (ExistingIsNewer) is kept. The check and the move are
// made while this run holds the store's lock file `lockPath`, so that they
// are one step with respect to every other run that replaces a file of the
// store: of runs that overlap, the one that started last leaves its file.
struct NewerRule {
  const std::string& lockPath;
  platform::Ticks now;
};

// Replaces the file at `path` with `document` through its temporary file,
// which this run creates anew, unless the rule keeps the stored file.
// Returns true when the document was moved into place, false when the
// stored file was kept (the temporary file is then removed).
//
// The lock is taken before each check and released after each move, so it
// is never held while the run waits: the move is tried up to six times,
// with a 20 ms wait after each AccessDenied or Io failure, and the stored
// file is checked again before every try. On the last failure, or on any
// other kind, the temporary file is removed (when it is still this run's)
// and the failure rethrown. A temporary path that no longer names this
// run's file fails with Other at once, so another run's file is never
// moved into place. A failure to write the temporary file is thrown before
// any retry and leaves the temporary file as it is. A lock that cannot be
// had (System::TakeLock) is done without: the check and the move are still
// made, as two steps, rather than losing the document.
[[nodiscard]] bool PublishAtomically(platform::System& system, const std::string& path,
                                     std::string_view document, const NewerRule& rule,
                                     Publish how = Publish::Move);

// Builds the session document and publishes it at `path` as
// PublishAtomically does, with its result and failures. A failure to
// build the document is thrown before anything is written.
[[nodiscard]] bool WriteAtomically(platform::System& system, const std::string& path,
                                   const SessionUpdate& update, const input::Document& event,
                                   const NewerRule& rule);

}  // namespace store
