// The watch's JSON lines: one compact JSON object for each change after
// the start, for scripts.
#pragma once

#include "platform/reader_system.h"
#include "sessions/outputs/output.h"

namespace sessions {

// The hosts that came and went (HostChangeJson), then each session's
// change (ChangeJson).
class JsonLinesOutput final : public Output {
 public:
  explicit JsonLinesOutput(platform::ReaderSystem& reader) : reader_(reader) {}
  bool Take(const WatchUpdate& update) noexcept override;

 private:
  platform::ReaderSystem& reader_;
};

}  // namespace sessions
