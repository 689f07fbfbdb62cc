// The lines, JSON lines and summary outputs alone, fed snapshots and
// changes.
#include "sessions/outputs/lines.h"

#include <gtest/gtest.h>

#include "sessions/outputs/json_lines.h"
#include "sessions/outputs/summary_line.h"
#include "store/timestamp.h"
#include "support/sessions/fake_reader_system.h"

namespace sessions {
namespace {

// Text and parsed time must agree, so the time is parsed from the text. It lies one minute before
// the "now" of the tests below, which keeps the sessions' ages fixed.
Session InState(const std::string& id, const std::string& state) {
  Session session;
  session.file = id + ".json";
  session.sessionId = id;
  session.state = state;
  session.updatedUtc = "2026-12-20T08:59:00Z";
  session.updated = store::ParseTimestamp(*session.updatedUtc);
  return session;
}

TEST(SessionsLinesTest, EachLineOutputWritesItsChangesOnlyAfterAReload) {
  StoreSnapshot before;
  before.sessions = {InState("a", "working")};
  StoreSnapshot after;
  after.sessions = {InState("a", "done")};
  // Comparing the two snapshots gives the change of session a from "working" to "done", which both
  // cases write in their own form.
  const std::vector<Change> changes = Changes(before, after);
  const platform::Ticks now = *store::ParseTimestamp("2026-12-20T09:00:00Z");
  const struct {
    const char* name;
    std::function<std::unique_ptr<Output>(platform::ReaderSystem&)> make;
    std::string written;
  } kCases[] = {
      {"lines",
       [](platform::ReaderSystem& reader) {
         return std::make_unique<LinesOutput>(reader, ViewOptions{});
       },
       "done  a  (was working)\n"},
      {"JSON lines",
       [](platform::ReaderSystem& reader) {
         // The output is built with default options, yet the expected text below uses the time of
         // the wake: that time has to come from Take.
         return std::make_unique<JsonLinesOutput>(reader, ViewOptions{});
       },
       ChangeJson(changes[0], ViewOptions{now})},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    sessions_test::FakeReaderSystem reader;
    const std::unique_ptr<Output> output = c.make(reader);
    // The start and a wake without a reading are no news.
    EXPECT_TRUE(output->Take({before, nullptr, {}, true, now}));
    EXPECT_TRUE(output->Take({before, nullptr, {}, false, now}));
    EXPECT_EQ(reader.output, "");
    // The output is compared as a whole, so this also shows that the two calls before it left
    // nothing behind.
    EXPECT_TRUE(output->Take({after, &before, changes, true, now}));
    EXPECT_EQ(reader.output, c.written);
    // An output that cannot be written ends the watch.
    reader.outputFailure = "No space left on device";
    EXPECT_FALSE(output->Take({after, &before, changes, true, now}));
  }
}

TEST(SessionsLinesTest, TheSummaryIsWrittenAtTheStartAndWhenAReadingChangesIt) {
  sessions_test::FakeReaderSystem reader;
  SummaryOutput summary(reader, ViewOptions{}, std::nullopt);
  StoreSnapshot working;
  working.sessions = {InState("a", "working")};
  StoreSnapshot done;
  done.sessions = {InState("a", "done")};
  const StoreSnapshot empty;
  const platform::Ticks now = *store::ParseTimestamp("2026-12-20T09:00:00Z");
  // No earlier snapshot, but a reading: the start writes "1 working".
  EXPECT_TRUE(summary.Take({working, nullptr, {}, true, now}));
  // A reading that gives the same summary writes nothing.
  EXPECT_TRUE(summary.Take({working, &working, {}, true, now}));
  // The summary would now differ, but without a reading it stays unwritten until the next call
  // brings the same snapshot with one.
  EXPECT_TRUE(summary.Take({done, nullptr, {}, false, now}));
  EXPECT_TRUE(summary.Take({done, &working, {}, true, now}));
  // An emptied store gives an empty line rather than silence, so that whoever shows the last line
  // does not keep "1 done".
  EXPECT_TRUE(summary.Take({empty, &done, {}, true, now}));
  // Five calls, three lines: the first, the fourth and the fifth, the last one empty.
  EXPECT_EQ(reader.output, "1 working\n1 done\n\n");
}

}  // namespace
}  // namespace sessions
