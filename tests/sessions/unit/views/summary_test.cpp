// The summary line, plain and from a template.
#include "sessions/views/summary.h"

#include <gtest/gtest.h>

#include "support/sessions/view_samples.h"

namespace sessions {
namespace {

using namespace samples;

// Checks the counts of SummaryView, with and without a template, and which templates CheckTemplate
// refuses.
TEST(SessionsSummaryTest, CountsByStateWithStaleApartAndIsEmptyWithoutSessions) {
  const StoreSnapshot snapshot = Sample();
  // A stale session counts as stale and not under its state: 1 + 2 + 1 + 1 + 1 gives the total of
  // 6.
  const struct {
    std::optional<std::string> format;
    std::string line;
  } kCases[] = {
      {std::nullopt, "1 attention, 2 working, 1 done, 1 other, 1 stale\n"},
      {"{attention}!{working}~{done} {other}/{stale}={total}", "1!2~1 1/1=6\n"},
      {"{unknown} {total", "{unknown} {total\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(SummaryView(snapshot, Options(), c.format), c.line);
  }
  // No value means accepted. Braces around something other than a single word pass as plain text.
  EXPECT_EQ(CheckTemplate("{attention} {x y} {}"), std::nullopt);
  EXPECT_NE(CheckTemplate("{atention}"), std::nullopt);

  StoreSnapshot missing;
  missing.store = "/home/dev/.lanternfly/indicators";
  // Not even a line end is printed, and a template does not change that.
  EXPECT_EQ(SummaryView(missing, Options(), std::nullopt), "");
  EXPECT_EQ(SummaryView(missing, Options(), std::string("{total}")), "");
}

}  // namespace
}  // namespace sessions
