#include "store/session_file.h"

#include <memory>

#include "input/lookup.h"
#include "input/utf8.h"
#include "platform/failure.h"
#include "store/json_writer.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace store {

namespace {

// Removes the temporary file of this run, ignoring every failure.
void TryRemove(platform::NewFile& file) noexcept {
  try {
    file.Remove();
  } catch (...) {
    // A locked or undeletable file is left as it is.
  }
}

}  // namespace

std::string ShortenDetail(std::string_view detail) {
  std::size_t units = 0;
  std::size_t pos = 0;
  // Walk whole code points until the limit is reached.
  while (pos < detail.size()) {
    const auto lead = static_cast<unsigned char>(detail[pos]);
    // The length comes from the lead byte alone, without validation. A truncated last character
    // can carry pos past the end, hence the >= below.
    const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::size_t width = length == 4 ? 2 : 1;
    if (units + width > kDetailLimit) break;
    units += width;
    pos += length;
  }
  // Text of exactly 200 units is returned unchanged. With 199 letters and then an emoji, the walk
  // stops at 199 because 201 exceeds the limit, and U+FFFD fills the last unit.
  if (pos >= detail.size()) return std::string(detail);
  std::string cut(detail.substr(0, pos));
  // A character of two code units straddling the limit leaves its first
  // half behind, which cannot stand alone and is written as U+FFFD.
  if (units < kDetailLimit) cut += "\xEF\xBF\xBD";
  cut += "\xE2\x80\xA6";  // U+2026
  return cut;
}

bool StoredTimeIsLater(const input::Document& stored, platform::Ticks now) {
  const auto text = input::LookupText(stored, "updatedUtc");
  if (!text) return false;
  const auto ticks = ParseTimestamp(*text);
  // An equal time is not later, and an unreadable one counts as not later.
  return ticks && *ticks > now;
}

bool ExistingIsNewer(platform::System& system, const std::string& path,
                     platform::Ticks now) noexcept {
  try {
    if (!system.FileExists(path)) return false;
    const input::Document stored =
        input::Document::Parse(platform::ByteBuffer(system.ReadWhole(path)),
                               input::ParseOptions{.skipByteOrderMark = false});
    return StoredTimeIsLater(stored, now);
  } catch (...) {
    return false;
  }
}

std::string SessionDocument(const SessionUpdate& update, const input::Document& event,
                            platform::Ticks now) {
  const auto cwd = input::LookupText(event, "cwd");
  const auto transcript = input::LookupText(event, "transcript_path");
  std::optional<std::string> detail;
  if (update.detail) detail = ShortenDetail(*update.detail);

  JsonWriter writer;
  writer.MemberText("sessionId", update.sessionId);
  writer.MemberText("state", update.state);
  writer.MemberText("cwd", cwd);
  writer.MemberText("transcriptPath", transcript);
  writer.MemberText("event", update.event);
  writer.MemberText("detail", detail);
  writer.MemberText("updatedUtc", TimestampText(now));
  return writer.Finish();
}

bool WriteAtomically(platform::System& system, const std::string& path, const SessionUpdate& update,
                     const input::Document& event, const NewerRule& rule) {
  return PublishAtomically(system, path, SessionDocument(update, event, rule.now), rule);
}

bool PublishAtomically(platform::System& system, const std::string& path, std::string_view document,
                       const NewerRule& rule, Publish how) {
  const std::unique_ptr<platform::NewFile> temporary =
      system.CreateWhole(TemporaryPath(path, system.ProcessId()), document);
  for (int attempt = 0;; ++attempt) {
    try {
      {
        // Held for the check and the move only, and released before a
        // wait or the removal of the temporary file.
        const std::unique_ptr<platform::HeldLock> lock = system.TakeLock(rule.lockPath);
        if (!ExistingIsNewer(system, path, rule.now)) {
          if (how == Publish::Swap) {
            temporary->SwapOnto(path);
          } else {
            temporary->MoveOnto(path);
          }
          return true;
        }
      }
      TryRemove(*temporary);
      return false;
    } catch (const platform::Failure& failure) {
      const bool retried = failure.Kind() == platform::FailureKind::AccessDenied ||
                           failure.Kind() == platform::FailureKind::Io;
      if (!retried || attempt + 1 == kMoveAttempts) {
        TryRemove(*temporary);
        throw;
      }
    } catch (...) {
      TryRemove(*temporary);
      throw;
    }
    system.SleepFor(kRetryDelay);
  }
}

}  // namespace store
