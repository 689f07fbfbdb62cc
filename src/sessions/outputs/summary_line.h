// The watch's summary: the summary line again whenever it changes.
#pragma once

#include <optional>
#include <string>

#include "platform/reader_system.h"
#include "sessions/model/ordering.h"
#include "sessions/outputs/output.h"

namespace sessions {

// Prints SummaryView at the start and after each reading of the store that
// changes it; no sessions print an empty line, so that a panel showing the
// last line clears.
class SummaryOutput final : public Output {
 public:
  SummaryOutput(platform::ReaderSystem& reader, const ViewOptions& view,
                std::optional<std::string> format)
      : reader_(reader), view_(view), format_(std::move(format)) {}
  bool Take(const WatchUpdate& update) noexcept override;

 private:
  platform::ReaderSystem& reader_;
  ViewOptions view_;
  std::optional<std::string> format_;
  std::string last_;
};

}  // namespace sessions
