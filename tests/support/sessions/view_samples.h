// Sessions and snapshots shared by the tests of the views.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "sessions/model/ordering.h"
#include "sessions/model/snapshot.h"
#include "sessions/sources/local_store.h"
#include "store/timestamp.h"

namespace sessions::samples {

inline const platform::Ticks kNow = *store::ParseTimestamp("2026-12-20T09:00:00Z");

// A session file as the hook writes it, with the members given.
inline Session Make(const std::string& file, const std::string& state, const std::string& updated,
                    const std::string& cwd = "/home/dev/src/app",
                    const std::string& detail = "Bash") {
  const std::string json = R"({"sessionId":")" + file.substr(0, file.size() - 5) +
                           R"(","state":")" + state + R"(","cwd":")" + cwd +
                           R"(","transcriptPath":null,"event":"PreToolUse","detail":")" + detail +
                           R"(","updatedUtc":")" + updated + R"("})";
  auto session = ReadSession(file, json);
  EXPECT_TRUE(session.has_value()) << json;
  return *session;
}

inline ViewOptions Options(std::size_t width = 0) {
  ViewOptions options;
  options.now = kNow;
  options.width = width;
  options.home = "/home/dev";
  return options;
}

// Sessions of every state, one of them stale and one in the future, and an unreadable file.
inline StoreSnapshot Sample() {
  StoreSnapshot snapshot;
  snapshot.store = "/home/dev/.lanternfly/indicators";
  snapshot.storeExists = true;
  snapshot.sessions = {
      Make("d1.json", "done", "2026-12-20T08:58:00Z", "/home/dev/old", "Finished"),
      Make("w1.json", "working", "2026-12-20T08:59:48Z"),
      Make("a1.json", "attention", "2026-12-20T06:00:00Z", "/srv/x", "Permission: Bash"),
      Make("w2.json", "working", "2026-12-20T08:59:59.9Z", "/home/dev", ""),
      Make("z1.json", "paused", "2026-12-20T09:00:05Z", "/tmp", "future"),
      Make("s1.json", "working", "2026-12-19T09:00:00Z", "/home/dev/gone", "Read"),
  };
  snapshot.unreadable = {"broken.json"};
  return snapshot;
}

}  // namespace sessions::samples
