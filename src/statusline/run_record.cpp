/*
 * Records the names of the input's root members, without their values, under a time stamp, and
 * tells the caller whether the store folder is in place.
 */
#include "statusline/run_record.h"

#include "input/lookup.h"
#include "store/json_writer.h"
#include "store/timestamp.h"

namespace statusline {

std::string RunRecordDocument(const input::Document& input, platform::Ticks now) {
  store::JsonWriter writer;
  writer.MemberText("updatedUtc", store::TimestampText(now));
  writer.BeginArrayMember("fields");
  for (const input::RootMember& member : input.RootMembers()) {
    writer.ElementText(input::ReadName(input, member));
  }
  writer.EndArray();
  return writer.Finish();
}

bool RecordRun(platform::System& system, store::IndicatorContract& contract,
               const input::Document& input, platform::Ticks now) noexcept {
  bool folderMade = false;
  try {
    const std::string document = RunRecordDocument(input, now);
    const std::string& path = contract.StatusLineRunPath();
    system.MakeFolders(store::FolderOf(path));
    // Set between the two calls, so a failed write still returns true, while a failure in building
    // the document or making the folder returns false.
    folderMade = true;
    system.WriteWhole(path, document);
  } catch (...) {
    // The record is informational: a run without one goes on as usual.
  }
  return folderMade;
}

}  // namespace statusline
