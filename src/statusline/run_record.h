// The run record: when the status line command last ran and which root
// members its input carried.
#pragma once

#include "input/json_reader.h"
#include "platform/system.h"
#include "store/locations.h"

namespace statusline {

// The run record document: `updatedUtc`, then `fields` with the name of
// each root member in input order (empty when the root is not an object).
// Throws platform::Failure(Text) when a name cannot be decoded.
std::string RunRecordDocument(const input::Document& input, platform::Ticks now);

// Builds the run record and writes it in place at StatusLineRunPath,
// creating the store folder first. Only a regular file with a single name
// is written there: a link, a pipe or a second name of another file is
// left alone. Every failure is swallowed without a report. Returns true
// when the store folder was created or found, so that the caller need not
// create it again. Never fails.
[[nodiscard]] bool RecordRun(platform::System& system, store::IndicatorContract& contract,
                             const input::Document& input, platform::Ticks now) noexcept;

}  // namespace statusline
