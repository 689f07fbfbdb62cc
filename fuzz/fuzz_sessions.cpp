// Fuzzes the reader command's views: arbitrary bytes as session files,
// usage.json and the run record, loaded as a store and shown as the
// listing, the full screen, the summary, the change lines and the JSON.
// Invariants: no terminal text holds a C0 control, DEL, a C1 control or a
// bidirectional control; no line is wider than the width; every JSON text
// parses.
//
// Input: the first byte gives the width (0: none), the second the rows of
// the screen; the rest is split at each "\n--\n" into usage.json, the run
// record and then one session file per piece.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "input/json_reader.h"
#include "input/utf8.h"
#include "platform/failure.h"
#include "sessions/model/changes.h"
#include "sessions/model/snapshot.h"
#include "sessions/model/text.h"
#include "sessions/sources/local_store.h"
#include "sessions/views/json_view.h"
#include "sessions/views/listing.h"
#include "sessions/views/summary.h"
#include "store/timestamp.h"
#include "support/fake_system.h"
#include "support/sessions/fake_reader_system.h"
#include "terminal_text.h"

namespace {

using fuzz::Require;
using fuzz::RequireInert;

void RequireLines(const std::vector<std::string>& lines, std::size_t width) {
  for (const std::string& line : lines) {
    RequireInert(line);
    if (width != 0) Require(sessions::DisplayWidth(line) <= width);
  }
}

void RequireJson(const std::string& text) {
  try {
    input::Document::Parse(platform::ByteBuffer(text));
  } catch (const platform::Failure&) {
    std::abort();
  }
}

std::vector<std::string> Pieces(std::string_view bytes) {
  constexpr std::string_view kCut = "\n--\n";
  std::vector<std::string> pieces;
  for (;;) {
    const std::size_t cut = bytes.find(kCut);
    pieces.emplace_back(bytes.substr(0, cut));
    if (cut == std::string_view::npos) return pieces;
    bytes.remove_prefix(cut + kCut.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t width = data[0] % 100;
  const std::size_t rows = data[1] % 40;
  const std::vector<std::string> pieces =
      Pieces(std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2));

  const std::string store = "/home/dev/.lanternfly/indicators";
  testing_support::FakeSystem system;
  system.now = *store::ParseTimestamp("2026-12-20T09:00:00Z");
  sessions_test::FakeReaderSystem reader;
  reader.AddFolder(store + "/sessions");
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const std::string name = i == 0   ? store + "/usage.json"
                             : i == 1 ? store + "/statusline-run.json"
                                      : store + "/sessions/s" + std::to_string(i) + ".json";
    reader.AddFile(name, pieces[i]);
  }
  const sessions::StoreSnapshot snapshot = sessions::LoadSnapshot(system, reader, store);

  sessions::ViewOptions view;
  view.now = system.now;
  view.width = width;
  view.home = "/home/dev";
  RequireLines(sessions::ListingLines(snapshot, view), width);
  const std::vector<std::string> screen = sessions::ScreenLines(snapshot, view, rows);
  Require(screen.size() <= rows);
  RequireLines(screen, width);
  const std::string summary = sessions::SummaryView(snapshot, view, std::nullopt);
  RequireInert(summary.empty() ? summary : summary.substr(0, summary.size() - 1));

  const sessions::StoreSnapshot empty;
  for (const auto& changes :
       {sessions::Changes(empty, snapshot), sessions::Changes(snapshot, empty)}) {
    for (const sessions::Change& change : changes) {
      const std::string line = sessions::ChangeLine(change, view);
      Require(!line.empty() && line.back() == '\n');
      RequireInert(std::string_view(line).substr(0, line.size() - 1));
      RequireJson(sessions::ChangeJson(change, view));
    }
  }
  RequireJson(sessions::JsonView(snapshot, view));
  return 0;
}
