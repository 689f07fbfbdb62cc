// A store below a temporary home, watched over the real folders the way
// the reader's watch follows it: the folders on the way down, then the
// store and its sessions folder.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "platform/reader_system.h"
#include "support/temporary_folder.h"

namespace sessions_test {

inline void Write(const std::filesystem::path& path, const std::string& text = "{}") {
  std::ofstream(path, std::ios::binary) << text;
}

struct WatchedFolders {
  WatchedFolders() {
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
  ~WatchedFolders() { watch.reset(); }

  std::filesystem::path Home() const { return std::filesystem::path(top.Path()) / "home"; }
  std::filesystem::path Store() const { return Home() / ".lanternfly" / "indicators"; }
  std::filesystem::path Sessions() const { return Store() / "sessions"; }

  // The watch ends before its folders go.
  const testing_support::TemporaryFolder top{"lfs-watch"};
  std::unique_ptr<platform::Watch> watch;
};

}  // namespace sessions_test
