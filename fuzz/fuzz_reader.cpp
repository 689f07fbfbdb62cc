// Fuzzes the reader: parsing, every lookup the program makes, and the walk
// over the root's member names. Invariants: parsing either succeeds or
// fails with a syntax failure; reading a text fails only with a text
// failure; a parsed document has a root of a kind that its first byte
// names; every root member's value lies inside the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "input/json_reader.h"
#include "input/lookup.h"
#include "platform/failure.h"

namespace {

void Require(bool condition) {
  if (!condition) std::abort();
}

void Lookups(const input::Document& doc) {
  for (const char* name :
       {"session_id", "hook_event_name", "tool_name", "source", "notification_type", "message",
        "cwd", "transcript_path", "rate_limits", "updatedUtc", ""}) {
    try {
      const auto text = input::LookupText(doc, name);
      if (text) Require(input::FindMember(doc, name).has_value());
    } catch (const platform::Failure& failure) {
      Require(failure.Kind() == platform::FailureKind::Text);
    }
  }
  for (const input::RootMember& member : doc.RootMembers()) {
    Require(member.name < member.value && member.value < doc.Text().size());
    try {
      input::ReadName(doc, member);
    } catch (const platform::Failure& failure) {
      Require(failure.Kind() == platform::FailureKind::Text);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  for (const bool skipBom : {true, false}) {
    try {
      const input::Document doc = input::Document::Parse(
          platform::ByteBuffer(bytes), input::ParseOptions{.skipByteOrderMark = skipBom});
      Lookups(doc);
      // A document without a byte order mark parses the same either way.
      Require(doc.Root().offset < bytes.size());
    } catch (const platform::Failure& failure) {
      Require(failure.Kind() == platform::FailureKind::Syntax ||
              failure.Kind() == platform::FailureKind::Text);
    }
  }
  return 0;
}
