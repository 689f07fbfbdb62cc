// Fuzzes whole runs over the in-memory system: the first byte chooses hook
// or status line mode and a store state, the rest is standard input.
// Invariants: the exit code is 0; nothing is reported without the debug
// variable; every file left in the store is a document that parses, made
// of printable ASCII, CR and LF, and no temporary file remains.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/program.h"
#include "input/json_reader.h"
#include "platform/failure.h"
#include "support/fake_system.h"
#include "support/store_fixtures.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

const std::string kStore = testing_support::InFakeProfile(testing_support::kStore);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  testing_support::FakeSystem system;
  system.standardInput.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  const bool debug = (mode & 1) != 0;
  if (debug) system.environment[platform::kDebugVariable] = "1";
  if ((mode & 2) != 0) {
    // A store that already holds files, one of them newer than any run.
    system.MakeFolders(kStore + "/sessions");
    system.files[kStore + "/sessions/s.json"] = "{\"updatedUtc\":\"9999-01-01T00:00:00Z\"}";
    system.files[kStore + "/usage.json"] = "{}";
  }
  if ((mode & 4) != 0) system.profile = "";
  const bool statusLine = (mode & 8) != 0;
  const std::vector<std::string> arguments =
      statusLine ? std::vector<std::string>{"statusline"} : std::vector<std::string>{};
  const auto before = system.files;
  Require(app::Program::Main(system, arguments) == 0);
  if (!debug) Require(system.standardError.empty());
  for (const auto& [path, bytes] : system.files) {
    Require(path.size() < 4 || path.compare(path.size() - 4, 4, ".tmp") != 0);
    if (before.count(path) != 0 && before.at(path) == bytes) continue;
    for (const char c : bytes) Require((c >= 0x20 && c <= 0x7E) || c == '\r' || c == '\n');
    input::Document::Parse(platform::ByteBuffer(bytes));  // aborts the run if it throws
  }
  return 0;
}
