// The cost of one frame of the watch's full screen, and of the whole
// listing beside it, over stores of many sessions: a frame formats only
// the rows a terminal shows, so its cost grows little with the store.
#include <benchmark/benchmark.h>

#include <string>

#include "sessions/model/snapshot.h"
#include "sessions/views/listing.h"
#include "store/timestamp.h"

namespace {

// Builds the snapshot in memory from the index alone, so equal counts give equal stores and no
// disk access enters the timings.
sessions::StoreSnapshot Store(std::size_t count) {
  static const char* const kStates[] = {"attention", "working", "done"};
  sessions::StoreSnapshot snapshot;
  snapshot.store = "/home/dev/.lanternfly/indicators";
  snapshot.storeExists = true;
  const platform::Ticks base = *store::ParseTimestamp("2026-12-20T08:00:00Z");
  for (std::size_t i = 0; i < count; ++i) {
    sessions::Session session;
    session.file = "s" + std::to_string(i) + ".json";
    // Adding the index to a twelve-digit base keeps the last group at twelve digits: 0 gives
    // 100000000000, 999 gives 100000000999.
    session.sessionId = "8f14e45f-ceea-467f-a0e6-" + std::to_string(100000000000 + i);
    session.state = kStates[i % 3];
    // 97 and 3 share no factor, so a pairing of state and folder recurs only after 291 sessions.
    session.cwd = "/home/dev/src/project-" + std::to_string(i % 97);
    session.event = "PreToolUse";
    session.detail = "Bash";
    // Sessions lie one second apart, a higher index being later: number 999 gets 08:16:39.
    session.updated = base + static_cast<platform::Ticks>(i) * store::kTicksPerSecond;
    session.updatedUtc = store::TimestampText(*session.updated);
    snapshot.sessions.push_back(std::move(session));
  }
  return snapshot;
}

// The fixed time, width and home keep the result independent of the machine and the day it runs.
sessions::ViewOptions View() {
  sessions::ViewOptions view;
  view.now = *store::ParseTimestamp("2026-12-20T12:00:00Z");
  view.width = 119;
  view.home = "/home/dev";
  return view;
}

// Store and view are built before the loop, so only ScreenLines is timed; the 50 stays constant
// while the store grows.
void BM_ScreenFrame(benchmark::State& state) {
  const sessions::StoreSnapshot snapshot = Store(static_cast<std::size_t>(state.range(0)));
  const sessions::ViewOptions view = View();
  for (auto _ : state) benchmark::DoNotOptimize(sessions::ScreenLines(snapshot, view, 50));
}

void BM_WholeListing(benchmark::State& state) {
  const sessions::StoreSnapshot snapshot = Store(static_cast<std::size_t>(state.range(0)));
  const sessions::ViewOptions view = View();
  for (auto _ : state) benchmark::DoNotOptimize(sessions::ListingLines(snapshot, view));
}

}  // namespace

// Each Arg reaches the function as state.range(0); keep both lists equal so the two results can be
// compared size by size.
BENCHMARK(BM_ScreenFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WholeListing)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
