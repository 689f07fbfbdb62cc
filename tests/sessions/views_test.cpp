// What the views share: the listing order and folders as shown.
#include "sessions/views.h"

#include <gtest/gtest.h>

#include "sessions/view_samples.h"

namespace sessions {
namespace {

using namespace samples;

// The state decides before the time: z1.json has the latest time of all, yet its state paused
// comes last. Within working, 08:59:59.9 precedes 08:59:48 and the day before.
TEST(SessionsViewsTest, OrderIsByStateThenMostRecentFirst) {
  const StoreSnapshot snapshot = Sample();
  std::vector<std::string> files;
  for (const Session* session : Ordered(snapshot)) files.push_back(session->file);
  EXPECT_EQ(files, (std::vector<std::string>{"a1.json", "w2.json", "w1.json", "s1.json", "d1.json",
                                             "z1.json"}));
}

TEST(SessionsViewsTest, FoldersShowTheHomeFolderAsTilde) {
  // The third row shares the home folder's letters but not a whole folder name, so it stays as it
  // is; the fourth matches in spite of different letter case.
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
