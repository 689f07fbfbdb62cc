// The POSIX watch over real folders: it follows the store's path through
// moves and removals, and in the folders above counts only the way down.
// inotify queues a notification before the call that caused it returns, so
// a wait of no time sees exactly what has happened so far.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/reader_system.h"
#include "support/sessions/watched_folders.h"

namespace {

namespace fs = std::filesystem;
using platform::Wake;
using sessions_test::WatchedFolders;
using sessions_test::Write;
using std::chrono::milliseconds;

// A wait of this length only takes what is already queued, so the helpers below stop as soon as
// the queue is empty.
constexpr milliseconds kNoTime{0};
constexpr milliseconds kGenerous{10000};

struct WatchedStore : WatchedFolders {
  // Takes every notification so far; true when one of them counted.
  bool Drain() const {
    bool changed = false;
    // The bound keeps a watch that reports Changed without end from hanging the test; after 100
    // wakes the answer is still true.
    for (int i = 0; i < 100; ++i) {
      const Wake what = watch->Wait(kNoTime).what;
      if (what != Wake::Changed) return changed;
      changed = true;
    }
    return changed;
  }
};

// The cases run in order on one store and one watch. Each leaves a sessions folder at the store's
// path, which the next one moves or removes in turn.
TEST(ReaderWatchPosixTest, FollowsTheStoreWhateverFolderIsAtItsPathNow) {
  WatchedStore store;
  ASSERT_TRUE(store.watch->Notifies());
  const fs::path moved = store.Store() / "old";
  const struct {
    const char* name;
    std::function<void()> replace;
  } kCases[] = {
      {"sessions renamed away and another renamed in",
       [&] {
         fs::rename(store.Sessions(), moved);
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
         // No wait runs between the move and this call, so the new sessions folder already exists
         // when the test next asks the watch. It has to find both levels, not just the upper one.
         fs::create_directories(store.Sessions());
       }},
      {"the folder above the store moved away and made again",
       [&] {
         fs::rename(store.Home() / ".lanternfly", store.Home() / "gone-too");
         fs::create_directories(store.Sessions());
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.replace();
    EXPECT_TRUE(store.Drain());
    // The replacement's own notifications were taken by the Drain before this, so the next one can
    // be true only if the folder now at the path is watched.
    Write(store.Sessions() / "a.json");
    EXPECT_TRUE(store.Drain()) << "a file in the new sessions folder";
    Write(store.Store() / "usage.json");
    EXPECT_TRUE(store.Drain()) << "a file in the new store";
  }
  // The first folder moved away is not the store any more.
  Write(moved / "b.json");
  EXPECT_FALSE(store.Drain());
  // The third case moved the store here, and the folder lives on under this name. An inotify watch
  // stays with a folder through a rename, so this write would still wake a watch that had not let
  // go of it.
  Write(store.Home() / "gone" / "usage.json");
  EXPECT_FALSE(store.Drain());
}

// One store serves all the cases, and each Drain empties the queue for the next. The case that
// renames .lanternfly must stay last, because it takes away the folders the others write to.
TEST(ReaderWatchPosixTest, InTheFoldersAboveOnlyTheWayDownCounts) {
  WatchedStore store;
  const struct {
    const char* name;
    std::function<void()> act;
    bool counts;
  } kCases[] = {
      {"a log in the home folder written often",
       [&] {
         std::ofstream log(store.Home() / "log", std::ios::app);
         // The flush sends each line to the file by itself, which makes 200 writes instead of a
         // few large ones from the stream's buffer.
         for (int i = 0; i < 200; ++i) log << "line\n" << std::flush;
       },
       false},
      {"another file beside the store", [&] { Write(store.Home() / ".lanternfly" / "x"); }, false},
      {"another folder beside the store",
       [&] { fs::create_directory(store.Home() / ".lanternfly" / "y"); }, false},
      {"a temporary file in sessions", [&] { Write(store.Sessions() / "a.json.7.tmp"); }, false},
      {"a session file", [&] { Write(store.Sessions() / "a.json"); }, true},
      {"the usage snapshot", [&] { Write(store.Store() / "usage.json"); }, true},
      {"the store's entry above it renamed",
       [&] { fs::rename(store.Home() / ".lanternfly", store.Home() / ".other"); }, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.act();
    EXPECT_EQ(store.Drain(), c.counts);
  }
}

// What the Changed wakes so far say changed: every entry they name, and
// whether all of them could name what changed.
struct Told {
  bool woke = false;
  // Starts true because TakeTold only ever lowers it: one wake that cannot name its change makes
  // the whole answer false.
  bool named = true;
  std::vector<platform::ChangedEntry> changed;
};

Told TakeTold(const WatchedFolders& store) {
  Told told;
  for (int i = 0; i < 100; ++i) {
    const platform::WatchWake wake = store.watch->Wait(kNoTime);
    if (wake.what != Wake::Changed) break;
    told.woke = true;
    told.named = told.named && wake.named;
    // Entries are appended in order of arrival and duplicates stay, so a name that came with two
    // wakes would appear twice and fail the exact comparison in the test.
    told.changed.insert(told.changed.end(), wake.changed.begin(), wake.changed.end());
  }
  return told;
}

// The cases form a sequence and cannot be reordered: a.json is written by the first and removed by
// a later one, and the temporary file that wakes nothing is expected in the list of the case after
// it.
TEST(ReaderWatchPosixTest, AChangeNamesTheEntriesThatChangedOrSaysItCannot) {
  WatchedStore store;
  const std::string sessions = store.Sessions().string();
  const std::string top = store.Store().string();
  using Entries = std::vector<platform::ChangedEntry>;
  const struct {
    const char* name;
    std::function<void()> act;
    bool woke;
    bool named;
    Entries changed;
  } kCases[] = {
      {"a session file written in place",
       [&] { Write(store.Sessions() / "a.json"); },
       true,
       true,
       {{sessions, "a.json"}}},
      {"a session file published from its temporary file",
       [&] {
         // Both the write and the rename touch the temporary name, yet it is expected once, ahead
         // of b.json.
         Write(store.Sessions() / "b.json.7.tmp");
         fs::rename(store.Sessions() / "b.json.7.tmp", store.Sessions() / "b.json");
       },
       true,
       true,
       {{sessions, "b.json.7.tmp"}, {sessions, "b.json"}}},
      {"a temporary file alone wakes nothing",
       [&] { Write(store.Sessions() / "c.json.7.tmp"); },
       false,
       true,
       {}},
      {"it comes with the next change",
       [&] { Write(store.Store() / "usage.json"); },
       true,
       true,
       {{sessions, "c.json.7.tmp"}, {top, "usage.json"}}},
      {"a session file removed",
       [&] { fs::remove(store.Sessions() / "a.json"); },
       true,
       true,
       {{sessions, "a.json"}}},
      {"the sessions folder removed and made again",
       [&] {
         fs::remove_all(store.Sessions());
         // Names in the old folder say nothing about the new one, so the wake has to admit that it
         // cannot name the change. The next case checks that naming resumes.
         fs::create_directory(store.Sessions());
       },
       true,
       false,
       {}},
      {"after it, names again",
       [&] { Write(store.Sessions() / "d.json"); },
       true,
       true,
       {{sessions, "d.json"}}},
      {"the store's entry above it renamed",
       [&] { fs::rename(store.Home() / ".lanternfly", store.Home() / ".other"); },
       true,
       false,
       {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    c.act();
    const Told told = TakeTold(store);
    EXPECT_EQ(told.woke, c.woke);
    if (!told.woke) continue;
    EXPECT_EQ(told.named, c.named);
    // Without a claim to name everything, the list may be partial and is not compared.
    if (c.named) {
      EXPECT_EQ(told.changed, c.changed);
    }
  }
}

TEST(ReaderWatchPosixTest, AWaitLongerThanOnePollTakesIsNotCutShort) {
  WatchedStore store;
  // 2^32 ms and 1 ms: as an int of milliseconds, 1 ms. The wait must last
  // until the SIGTERM that a timer sends after a fifth of a second.
  struct sigevent event {};
  // The timer sends SIGTERM to this process. Its default action would end the test program, so the
  // test relies on the watch turning the signal into Wake::Stop.
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = SIGTERM;
  timer_t timer{};
  ASSERT_EQ(::timer_create(CLOCK_MONOTONIC, &event, &timer), 0);
  struct itimerspec when {};
  // The interval stays zero, so the timer fires once, after 200,000,000 ns.
  when.it_value.tv_nsec = 200 * 1000 * 1000;
  ASSERT_EQ(::timer_settime(timer, 0, &when, nullptr), 0);
  // The shift is done in 64 bits because 1 << 32 does not fit an int. Cut to 32 bits, 4294967297
  // ms would become 1 ms, and the wait would time out long before the signal.
  const Wake what = store.watch->Wait(milliseconds((std::int64_t{1} << 32) + 1)).what;
  ::timer_delete(timer);
  EXPECT_EQ(what, Wake::Stop);
}

TEST(ReaderWatchPosixTest, AStartedCommandThatEndsWakesTheWaitAndIsReaped) {
  WatchedStore store;
  auto command = platform::RealReaderSystem().StartShellCommand(
      "exit 3", {{"LANTERNFLY_STATE", "done"}}, platform::CommandOutput::Discard);
  EXPECT_EQ(store.watch->Wait(kGenerous).what, Wake::Ended);
  // By the end of this call the child's status must have been collected. The waitpid below gives 0
  // while a child still runs, its pid if it ended uncollected, and -1 when none is left. It asks
  // about every child of the process, so one left running by another test would fail it too.
  EXPECT_TRUE(command->Ended());
  // Reaped: no child is left to wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
