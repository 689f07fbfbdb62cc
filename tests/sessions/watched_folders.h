// A store below a temporary home, watched over the real folders the way
// the reader's watch follows it: the folders on the way down, then the
// store and its sessions folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "platform/reader_system.h"

namespace sessions_test {

inline void Write(const std::filesystem::path& path, const std::string& text = "{}") {
  std::ofstream(path, std::ios::binary) << text;
}

struct WatchedFolders {
  // `folder` is a new folder of the test's own; it goes with this.
  explicit WatchedFolders(std::filesystem::path folder) : top(std::move(folder)) {
    std::filesystem::create_directories(Sessions());
    watch =
        platform::RealReaderSystem().StartWatch({{Home().string(), ".lanternfly"},
                                                 {(Home() / ".lanternfly").string(), "indicators"},
                                                 {Store().string(), ""},
                                                 {Sessions().string(), ""}},
                                                false);
  }
  WatchedFolders(const WatchedFolders&) = delete;
  WatchedFolders& operator=(const WatchedFolders&) = delete;
  ~WatchedFolders() {
    watch.reset();
    std::error_code ignored;
    std::filesystem::remove_all(top, ignored);
  }

  std::filesystem::path Home() const { return top / "home"; }
  std::filesystem::path Store() const { return Home() / ".lanternfly" / "indicators"; }
  std::filesystem::path Sessions() const { return Store() / "sessions"; }

  std::filesystem::path top;
  std::unique_ptr<platform::Watch> watch;
};

}  // namespace sessions_test
