// Waiting for an observable condition with a bounded deadline.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace sessions_e2e {

// Polls `ready` every 20 ms until it holds or ten seconds pass; returns
// its last answer.
inline bool Eventually(const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return ready();
}

}  // namespace sessions_e2e
