// The places of the indicator store and the file names of session files.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/system.h"

namespace store {

// Joins two path components: an empty one is skipped, and `separator` is
// put between them unless the first already ends in '\' or '/'. Nothing
// else is changed.
std::string JoinPath(std::string_view first, std::string_view second, char separator);

// The names inside a store folder: the folder of session files, the usage
// snapshot, the run record of the status line, the folder of the
// sessions' context files and the lock file that runs hold while they
// check a stored file and replace it.
inline constexpr std::string_view kSessionsName = "sessions";
inline constexpr std::string_view kUsageName = "usage.json";
inline constexpr std::string_view kRunRecordName = "statusline-run.json";
inline constexpr std::string_view kContextName = "context";
inline constexpr std::string_view kLockName = ".lock";

// The places of a store whose folder is `folder`.
struct StorePaths {
  std::string folder;
  std::string sessions;
  std::string usage;
  std::string statusLineRun;
  std::string context;
  std::string lock;
};
StorePaths StorePathsIn(std::string_view folder, char separator);

// The places of the store, all derived from the profile folder
// `<profile>/.lanternfly/indicators`. They are computed together on the
// first read and kept, so a later change of the profile folder is not seen.
class IndicatorContract {
 public:
  explicit IndicatorContract(platform::System& system) : system_(system) {}

  const std::string& StoreFolder() { return Computed().folder; }
  const std::string& SessionsDirectory() { return Computed().sessions; }
  const std::string& UsagePath() { return Computed().usage; }
  const std::string& StatusLineRunPath() { return Computed().statusLineRun; }
  // The folder of the sessions' context files, beside the sessions folder.
  const std::string& ContextDirectory() { return Computed().context; }
  // The lock file of the store, in the store folder itself.
  const std::string& LockPath() { return Computed().lock; }

 private:
  const StorePaths& Computed();

  platform::System& system_;
  std::optional<StorePaths> paths_;
};

// The session id with each code unit that a file name cannot hold (U+0000
// to U+001F, " < > | : * ? \ /) replaced by '_'. Everything else, the
// length included, stays as it is. These characters are all ASCII, so the
// replacement works on UTF-8 bytes directly.
std::string SafeFileName(std::string_view sessionId);

// Deletes the file at `path`, ignoring every failure. Never fails.
void TryDelete(platform::System& system, const std::string& path) noexcept;

// The folder part of a path: everything before its last '\' or '/', or
// the empty text when it has none.
std::string FolderOf(std::string_view path);

// The temporary path of `target` for this process: target + "." + pid +
// ".tmp", beside the target.
std::string TemporaryPath(const std::string& target, std::uint32_t processId);

// The target's file name when `name` is the name of a temporary file that
// TemporaryPath gives for a ".json" target (as in "a.json.4711.tmp");
// nullopt for any other name.
std::optional<std::string_view> TemporaryTarget(std::string_view name);

}  // namespace store
