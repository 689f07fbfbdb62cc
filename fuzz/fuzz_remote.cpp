// Fuzzes what the reader takes from other machines: arbitrary bytes as a
// host's answer, read, merged with a local session and shown as the
// listing, the summary and the JSON; the same bytes as LANTERNFLY_SSH and
// as one word for the remote shell. Invariants: an answer is either
// refused or gives sessions of that host; no terminal text holds a
// control; every JSON text parses; a word quoted for the remote shell
// splits back into exactly that word.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/json_reader.h"
#include "input/utf8.h"
#include "platform/failure.h"
#include "sessions/model/text.h"
#include "sessions/sources/local_store.h"
#include "sessions/sources/remote.h"
#include "sessions/sources/ssh_command.h"
#include "sessions/views/json_view.h"
#include "sessions/views/listing.h"
#include "sessions/views/summary.h"
#include "store/timestamp.h"
#include "terminal_text.h"

namespace {

using fuzz::Require;
using fuzz::RequireInert;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const platform::Ticks now = *store::ParseTimestamp("2026-12-20T09:00:00Z");

  sessions::RemoteAnswer answer = sessions::ReadRemoteAnswer(bytes, "box\x1b[2J", now);
  Require(!answer.error || answer.sessions.empty());
  for (const sessions::Session& session : answer.sessions) Require(session.remote == "box\x1b[2J");

  sessions::StoreSnapshot snapshot;
  snapshot.store = "/home/dev/.lanternfly/indicators";
  snapshot.storeExists = true;
  if (auto local = sessions::ReadSession("l.json", R"({"state":"working","cwd":"/home/dev"})")) {
    snapshot.sessions.push_back(*local);
  }
  const std::optional<sessions::HostFailure> problem =
      answer.error ? std::optional<sessions::HostFailure>(
                         sessions::HostFailure{std::string(bytes.substr(0, 200)), size % 2 == 0})
                   : std::nullopt;
  sessions::MergeRemote(snapshot, "box\x1b[2J", problem, std::move(answer));
  sessions::MergeRemote(snapshot, "gone", sessions::HostFailure{"refused\r\n\x9b"}, {});

  sessions::ViewOptions view;
  view.now = now;
  view.home = "/home/dev";
  view.width = 80;
  for (const std::string& line : sessions::ListingLines(snapshot, view)) {
    RequireInert(line);
    Require(sessions::DisplayWidth(line) <= 80);
  }
  (void)sessions::SummaryView(snapshot, view, std::nullopt);
  const std::string json = sessions::JsonView(snapshot, view);
  try {
    input::Document::Parse(platform::ByteBuffer(json));
  } catch (const platform::Failure&) {
    Require(false);
  }

  // The same bytes as the ssh command and as a remote word.
  (void)sessions::SplitCommandWords(bytes);
  (void)sessions::SplitCommandWords(bytes, false);
  if (bytes.find('\0') == std::string_view::npos) {
    const auto words = sessions::SplitCommandWords(sessions::ShellWord(bytes));
    Require(words && words->size() == 1 && words->front() == bytes);
  }
  return 0;
}
