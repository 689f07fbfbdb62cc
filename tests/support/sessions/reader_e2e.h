// Shared by the reader's end-to-end tests: the reader under test, hook
// runs that fill a store, and waiting for an observable condition with a
// bounded deadline.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/run_executable.h"

namespace sessions_e2e {

inline bool UnderWine() { return e2e::TargetUnderTest().UnderWine(); }

// The reader executable: the Windows one from LANTERNFLY_E2E_SESSIONS_EXE
// when the tests drive Windows executables under wine.
inline const std::string& ReaderExecutable() {
  static const std::string path = [] {
    const char* windows = std::getenv("LANTERNFLY_E2E_SESSIONS_EXE");
    return std::string(windows != nullptr && UnderWine() ? windows
                                                         : LANTERNFLY_SESSIONS_EXECUTABLE);
  }();
  return path;
}

// Runs the hook executable under test on `event` with its profile folder
// at `home`; a test failure unless it exits 0.
inline void RunHook(const std::string& home, const std::string& event,
                    const std::vector<std::string>& arguments = {}) {
  e2e::Invocation run;
  run.arguments = arguments;
  run.input = event;
  const e2e::Outcome outcome = e2e::RunExecutable(home, run);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.standardError;
}

// Polls `ready` every 20 ms until it holds or thirty seconds pass, and
// returns its last answer. The bound only ends a run that went wrong: on a
// machine busy with other builds, wine may take several seconds to draw.
inline bool Eventually(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

}  // namespace sessions_e2e
