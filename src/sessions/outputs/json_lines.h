// The watch's JSON lines: one compact JSON object for each change after
// the start, for scripts.
#pragma once

#include "platform/reader_system.h"
#include "sessions/model/ordering.h"
#include "sessions/outputs/output.h"

namespace sessions {

// The hosts that came and went (HostChangeJson), then each session's
// change (ChangeJson).
class JsonLinesOutput final : public Output {
 public:
  // `view` gives the stale limit; its clock is the wake's.
  JsonLinesOutput(platform::ReaderSystem& reader, const ViewOptions& view)
      : reader_(reader), view_(view) {}
  bool Take(const WatchUpdate& update) noexcept override;

 private:
  platform::ReaderSystem& reader_;
  ViewOptions view_;
};

}  // namespace sessions
