// What the views share: the listing order and folders as shown.
#include "sessions/model/ordering.h"

#include <gtest/gtest.h>

#include "sessions/terminals/focus.h"
#include "support/sessions/view_samples.h"

namespace sessions {
namespace {

using namespace samples;

TEST(SessionsViewsTest, OrderIsByStateThenMostRecentFirst) {
  const StoreSnapshot snapshot = Sample();
  std::vector<std::string> files;
  for (const Session* session : Ordered(snapshot)) files.push_back(session->file);
  EXPECT_EQ(files, (std::vector<std::string>{"a1.json", "w2.json", "w1.json", "s1.json", "d1.json",
                                             "z1.json"}));
}

// Sessions that need the user come in the order they asked, so that the
// first row is the one that "a" and --focus attention take.
TEST(SessionsViewsTest, AttentionComesLongestWaitingFirst) {
  StoreSnapshot snapshot;
  snapshot.sessions = {
      Make("w1.json", "working", "2026-12-20T08:00:00Z"),
      Make("a-new.json", "attention", "2026-12-20T08:59:00Z"),
      Make("a-bad.json", "attention", "yesterday"),
      Make("a-old.json", "attention", "2026-12-20T07:00:00Z"),
      Make("a-mid.json", "attention", "2026-12-20T08:00:00Z"),
      Make("w2.json", "working", "2026-12-20T08:30:00Z"),
  };
  std::vector<std::string> files;
  for (const Session* session : Ordered(snapshot)) files.push_back(session->file);
  EXPECT_EQ(files, (std::vector<std::string>{"a-old.json", "a-mid.json", "a-new.json", "a-bad.json",
                                             "w2.json", "w1.json"}));
  ASSERT_NE(FocusTarget(snapshot, "attention"), nullptr);
  EXPECT_EQ(FocusTarget(snapshot, "attention")->file, "a-old.json");
  // The first few, unsorted beyond them, are the same.
  EXPECT_EQ(Ordered(snapshot, 2).back()->file, "a-mid.json");
}

TEST(SessionsViewsTest, FoldersShowTheHomeFolderAsTilde) {
  const struct {
    const char* folder;
    const char* home;
    const char* shown;
  } kFolders[] = {{"/home/dev/src", "/home/dev", "~/src"},
                  {"/home/dev", "/home/dev/", "~"},
                  {"/home/developer", "/home/dev", "/home/developer"},
                  {"c:\\users\\Dev\\src", "C:\\Users\\dev", "~\\src"},
                  {"/x", "", "/x"}};
  for (const auto& c : kFolders) EXPECT_EQ(ShownFolder(c.folder, c.home), c.shown);
}

}  // namespace
}  // namespace sessions
