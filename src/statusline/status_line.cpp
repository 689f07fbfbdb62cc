#include "statusline/status_line.h"

#include <memory>

#include "input/lookup.h"
#include "platform/failure.h"
#include "statusline/run_record.h"
#include "store/json_writer.h"
#include "store/locations.h"
#include "store/timestamp.h"

namespace statusline {

std::string UsageDocument(const input::Document& input, input::ValueRef rateLimits,
                          platform::Ticks now) {
  store::JsonWriter writer;
  writer.MemberText("updatedUtc", store::TimestampText(now));
  if (const auto sessionId = input::LookupText(input, "session_id")) {
    writer.MemberText("sessionId", *sessionId);
  }
  writer.MemberCopy("rateLimits", input, rateLimits);
  return writer.Finish();
}

int StatusLine::Run(platform::System& system, platform::Ticks now) noexcept {
  try {
    const input::Document input = input::Document::Parse(system.ReadStandardInput());
    store::IndicatorContract contract(system);
    const bool folderMade = RecordRun(system, contract, input, now);

    if (input.KindOf(input.Root()) != input::Kind::Object) {
      throw platform::Failure(platform::FailureKind::Other,
                              "the status line input is not a JSON object, so "
                              "rate_limits cannot be looked up");
    }
    const auto rateLimits = input::FindMember(input, "rate_limits");
    if (!rateLimits || input.KindOf(*rateLimits) != input::Kind::Object) {
      return 0;
    }
    const std::string document = UsageDocument(input, *rateLimits, now);

    // The run record and the usage snapshot share the store folder: create
    // it here only when the record could not.
    const std::string& path = contract.UsagePath();
    if (!folderMade) system.MakeFolders(store::FolderOf(path));
    const std::unique_ptr<platform::NewFile> temporary =
        system.CreateWhole(store::TemporaryPath(path, system.ProcessId()), document);
    try {
      temporary->MoveOnto(path);
    } catch (...) {
      // A lost race for the snapshot is not worth a report: the previous
      // snapshot stays. Only a temporary file that cannot be removed is.
      temporary->Remove();
    }
  } catch (...) {
    platform::ReportFailure(system);
  }
  return 0;
}

}  // namespace statusline
