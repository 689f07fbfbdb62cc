// The watch's lines: one line for each change after the start.
#pragma once

#include <functional>
#include <string>

#include "platform/reader_system.h"
#include "sessions/model/ordering.h"
#include "sessions/outputs/output.h"

namespace sessions {

// Writes the hosts' news, then one line for each change; false once
// standard output cannot be written. Shared by the plain and JSON lines.
[[nodiscard]] bool WriteChanges(platform::ReaderSystem& reader, const std::string& hostNews,
                                const WatchUpdate& update,
                                const std::function<std::string(const Change&)>& lineOf);

// A line for each change, for a reader that is no terminal: the hosts
// that came and went, then each session's change (ChangeLine).
class LinesOutput final : public Output {
 public:
  // `view` gives the home folder and colour; its clock is the wake's.
  LinesOutput(platform::ReaderSystem& reader, const ViewOptions& view)
      : reader_(reader), view_(view) {}
  bool Take(const WatchUpdate& update) noexcept override;

 private:
  platform::ReaderSystem& reader_;
  ViewOptions view_;
};

}  // namespace sessions
