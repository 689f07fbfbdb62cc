/*
 * Checks the small document that records when the status line ran and which root members its input
 * had. The first tests compare the text built from a parsed input. The last one drives RecordRun
 * through a fault-injecting system laid over an in-memory disk and looks at the answer, the disk
 * and standard error.
 */
#include "statusline/run_record.h"

#include <gtest/gtest.h>

#include "platform/failure.h"
#include "store/timestamp.h"
#include "support/documents.h"
#include "support/fake_system.h"
#include "support/faulty_system.h"
#include "support/helpers.h"
#include "support/store_fixtures.h"

namespace statusline {
namespace {

using testing_support::Crlf;
using testing_support::FakeSystem;
using testing_support::Fault;
using testing_support::FaultySystem;
using testing_support::Op;
using testing_support::Parse;

// Names keep their input order and duplicates stay, so b, a, b gives three entries. A root that is
// not an object gives an empty list instead of a failure.
TEST(RunRecordDocumentTest, NamesEveryRootMemberInOrder) {
  const platform::Ticks now = store::ParseTimestamp("2026-03-04T05:06:07.0000008Z").value();
  const struct {
    const char* input;
    std::vector<const char*> fields;  // as written between the quotes
  } kCases[] = {
      {R"({"b":1,"a":{"x":2},"b":null})", {"b", "a", "b"}},
      {R"({"":0,"\u00e9\/":1,"a\"b":2})", {"", "\\u00E9/", "a\\u0022b"}},
      {R"({})", {}},
      {R"([{"a":1}])", {}},
      {R"("text")", {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input);
    std::string expected =
        "{\n  \"updatedUtc\": \"2026-03-04T05:06:07.0000008Z\",\n  \"fields\": [";
    for (std::size_t i = 0; i < c.fields.size(); ++i) {
      expected += std::string(i == 0 ? "\n" : ",\n") + "    \"" + c.fields[i] + "\"";
    }
    // An empty list closes on the line that opened it; a filled one closes on a line of its own.
    expected += c.fields.empty() ? "]\n}" : "\n  ]\n}";
    EXPECT_EQ(RunRecordDocument(Parse(c.input), now), Crlf(expected));
  }
}

// Parse accepts the stray byte 0xFF, so the failure comes later, when the name is decoded for the
// record.
TEST(RunRecordDocumentTest, UndecodableNameFails) {
  EXPECT_EQ(testing_support::KindOf([] { RunRecordDocument(Parse("{\"\xFF\":1}"), 0); }),
            platform::FailureKind::Text);
}

// The record is informational: no failure leaves the function, none is
// reported, and a failed run leaves no record behind. The answer says
// whether the store folder exists afterwards.
TEST(RecordRunTest, NeverFails) {
  const std::string path = testing_support::InFakeProfile(testing_support::kRunRecord);
  const struct {
    const char* name;
    std::optional<Op> fault;
    std::string input;
    bool folderMade;
  } kCases[] = {
      {"folder cannot be made", Op::MakeFolders, R"({"a":1})", false},
      {"record cannot be written", Op::WriteWhole, R"({"a":1})", true},
      {"undecodable name", std::nullopt, "{\"\xFF\":1}", false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    FakeSystem disk;
    // The row without a fault still needs some operation here. ReadStdin serves because RecordRun
    // gets its input already parsed, and the count of 0 below confirms that it does not fire.
    FaultySystem faulty(disk, Fault{.op = c.fault.value_or(Op::ReadStdin)});
    store::IndicatorContract contract(faulty);
    // The undecodable name answers false although folder creation would have worked, so the names
    // must be decoded before the folder is made.
    EXPECT_EQ(RecordRun(faulty, contract, Parse(c.input), 0), c.folderMade);
    EXPECT_EQ(faulty.FaultsInjected(), c.fault ? 1 : 0);
    EXPECT_EQ(disk.files.count(path), 0u);
    EXPECT_EQ(disk.standardError, "");
  }
}

}  // namespace
}  // namespace statusline
