// The Windows watch over real folders: it follows the store's path through
// moves and removals, and in the folders above counts only the way down.
// Directory notifications arrive a moment after the change, so a change
// that counts is waited for generously, and one that must not count is
// given a short while to show up wrongly.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/reader_system.h"
#include "support/sessions/watched_folders.h"

namespace {

namespace fs = std::filesystem;
using platform::Wake;
using sessions_test::WatchedFolders;
using sessions_test::Write;
using std::chrono::milliseconds;

constexpr milliseconds kGenerous{10000};
constexpr milliseconds kQuiet{300};

struct WatchedStore : WatchedFolders {
  // True when a change that counts arrives; the notifications that follow
  // it closely are taken with it.
  bool Changed(milliseconds within = kGenerous) const {
    if (watch->Wait(within).what != Wake::Changed) return false;
    for (int i = 0; i < 100 && watch->Wait(kQuiet).what == Wake::Changed; ++i) {
    }
    return true;
  }
};

// Every entry named by the Changed wakes of a change and those that follow
// it closely, and whether all of them could name what changed.
struct Told {
  bool named = true;
  std::vector<platform::ChangedEntry> changed;
};

Told TakeTold(const WatchedFolders& store) {
  Told told;
  milliseconds within = kGenerous;
  for (int i = 0; i < 100; ++i) {
    const platform::WatchWake wake = store.watch->Wait(within);
    if (wake.what != Wake::Changed) break;
    told.named = told.named && wake.named;
    told.changed.insert(told.changed.end(), wake.changed.begin(), wake.changed.end());
    within = kQuiet;
  }
  return told;
}

bool Holds(const Told& told, const platform::ChangedEntry& entry) {
  return std::find(told.changed.begin(), told.changed.end(), entry) != told.changed.end();
}

TEST(ReaderWatchWin32Test, AChangeNamesTheEntriesThatChanged) {
  WatchedStore store;
  const std::string sessions = store.Sessions().string();
  Write(store.Sessions() / "a.json.7.tmp");
  fs::rename(store.Sessions() / "a.json.7.tmp", store.Sessions() / "a.json");
  Told told = TakeTold(store);
  EXPECT_TRUE(told.named);
  EXPECT_TRUE(Holds(told, {sessions, "a.json"}));
  EXPECT_TRUE(Holds(told, {sessions, "a.json.7.tmp"}));

  fs::remove(store.Sessions() / "a.json");
  told = TakeTold(store);
  EXPECT_TRUE(told.named);
  EXPECT_EQ(told.changed, (std::vector<platform::ChangedEntry>{{sessions, "a.json"}}));
}

TEST(ReaderWatchWin32Test, FollowsTheStoreWhateverFolderIsAtItsPathNow) {
  WatchedStore store;
  ASSERT_TRUE(store.watch->Notifies());
  const struct {
    const char* name;
    std::function<void()> replace;
  } kCases[] = {
      {"sessions renamed away and another renamed in",
       [&] {
         fs::rename(store.Sessions(), store.Store() / "old");
         fs::create_directory(store.Store() / "new");
         fs::rename(store.Store() / "new", store.Sessions());
       }},
      {"sessions removed and made again",
       [&] {
         fs::remove_all(store.Sessions());
         fs::create_directory(store.Sessions());
       }},
      {"the whole store moved away and made again",
       [&] {
         fs::rename(store.Store(), store.Home() / "gone");
         fs::create_directories(store.Sessions());
       }},
  };
  int round = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.replace();
    EXPECT_TRUE(store.Changed());
    Write(store.Sessions() / ("a" + std::to_string(++round) + ".json"));
    EXPECT_TRUE(store.Changed()) << "a file in the new sessions folder";
  }
}

TEST(ReaderWatchWin32Test, InTheFoldersAboveOnlyTheWayDownCounts) {
  WatchedStore store;
  {
    std::ofstream log(store.Home() / "log", std::ios::app);
    for (int i = 0; i < 50; ++i) log << "line\n" << std::flush;
  }
  Write(store.Home() / ".lanternfly" / "x");
  EXPECT_FALSE(store.Changed(kQuiet));
  Write(store.Sessions() / "a.json");
  EXPECT_TRUE(store.Changed());
}

// Lines that go to a pipe nobody reads any more can never arrive: the
// wait ends by itself, with nothing written and nothing changed, whether
// the reader goes before the wait or during it.
TEST(ReaderWatchWin32Test, APipeAtTheOutputWhoseReaderHasGoneEndsTheWait) {
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, writeEnd);
  platform::ReaderSystem& reader = platform::RealReaderSystem();
  {
    WatchedStore store;
    EXPECT_FALSE(reader.OutputClosed());
    EXPECT_EQ(store.watch->Wait(kQuiet).what, Wake::Timeout);
    std::thread closer([&] {
      Sleep(200);
      CloseHandle(readEnd);
    });
    EXPECT_EQ(store.watch->Wait(kGenerous).what, Wake::Stop);
    closer.join();
    EXPECT_TRUE(reader.OutputClosed());
    EXPECT_EQ(store.watch->Wait(kGenerous).what, Wake::Stop);
  }
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  CloseHandle(writeEnd);
}

}  // namespace
