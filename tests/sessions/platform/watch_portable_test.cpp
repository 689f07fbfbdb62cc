/*
 * Checks the decisions a watch makes before it touches the system: which changed names concern it,
 * what keys read together mean, how long one wait may last, and which environment a started
 * command gets. Each test passes plain values to a platform function and compares the result, so
 * none needs a real folder, terminal or process. Name comparison is passed in as a function, which
 * lets the environment test apply both exact and caseless rules on any system.
 */
#include "platform/watch_portable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>
#include <vector>

namespace {

using std::chrono::milliseconds;

bool Same(std::string_view a, std::string_view b) { return a == b; }

// Where one name is wanted, only that name counts, and it counts even if it ends in .tmp.
// Otherwise the ending decides: abc.json.123.tmp is ignored, while a.tmp.json counts.
TEST(WatchPortableTest, WhichChangesConcernTheWatch) {
  struct Case {
    const char* name;
    std::string_view entry;
    std::string_view only;
    bool concerns;
  };
  const Case kCases[] = {
      {"a session file", "abc.json", "", true},
      {"a writer's temporary file", "abc.json.123.tmp", "", false},
      {"only the suffix", ".tmp", "", false},
      {"tmp inside the name", "a.tmp.json", "", true},
      {"a folder's own entry above", "sessions", "sessions", true},
      {"another entry above", "other", "sessions", false},
      {"a temporary entry above that is the one", "x.tmp", "x.tmp", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::ChangeConcerns(c.entry, c.only, Same), c.concerns);
  }
  EXPECT_TRUE(platform::IsTemporaryName(std::wstring_view(L"a.json.7.tmp")));
}

// The first byte becomes the key and the whole input is kept, so an arrow's three bytes stay
// together. A stop key anywhere overrides this: jjq gives q and drops the two j's.
TEST(WatchPortableTest, KeysThatArriveTogether) {
  struct Case {
    const char* name;
    std::string_view keys;
    char key;
    std::string all;
  };
  const Case kCases[] = {
      {"one key", "j", 'j', "j"},         {"an arrow's sequence whole", "\x1b[A", '\x1b', "\x1b[A"},
      {"q ends the watch", "q", 'q', ""}, {"Q too", "Q", 'q', ""},
      {"Ctrl-C too", "\x03", 'q', ""},    {"a stop key among others wins", "jjq", 'q', ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const platform::WatchWake wake = platform::KeysWake(c.keys);
    EXPECT_EQ(wake.what, platform::Wake::Key);
    EXPECT_EQ(wake.key, c.key);
    EXPECT_EQ(wake.keys, c.all);
  }
}

TEST(WatchPortableTest, LongWaitsGoInSlices) {
  // A fixed start takes the place of the clock, so the results are exact.
  const std::chrono::steady_clock::time_point start{};
  struct Case {
    const char* name;
    std::chrono::nanoseconds left;
    milliseconds longest;
    milliseconds slice;
  };
  // Forty days are 3,456,000,000 ms, more than a 32-bit int holds, hence the cap. Ten microseconds
  // round up to 1 ms, since a slice of 0 would make a waiting loop spin until the deadline. A
  // deadline already past gives 0, never a negative time.
  const Case kCases[] = {
      {"what is left", milliseconds{300}, platform::kLongestWait, milliseconds{300}},
      {"a part of a day", std::chrono::hours{24 * 40}, platform::kLongestWait,
       platform::kLongestWait},
      {"a shorter slice asked for", milliseconds{1000}, milliseconds{250}, milliseconds{250}},
      {"a part of a millisecond rounds up", std::chrono::microseconds{10}, platform::kLongestWait,
       milliseconds{1}},
      {"nothing left", std::chrono::nanoseconds{0}, platform::kLongestWait, milliseconds{0}},
      {"past the deadline", -milliseconds{5}, platform::kLongestWait, milliseconds{0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(platform::NextSlice(start + c.left, start, c.longest), c.slice);
  }
}

TEST(WatchPortableTest, EnvironmentOfAStartedCommand) {
  const std::vector<std::string_view> inherited = {"PATH=/bin", "HOME=/h", "LANTERNFLY_X=old",
                                                   "=C:=C:\\", "LANTERNFLY_XY=keep"};
  const std::vector<std::pair<std::string, std::string>> extra = {{"LANTERNFLY_X", "new"},
                                                                  {"EMPTY", ""}};
  // Inherited entries keep their order and the extra ones follow. LANTERNFLY_XY survives because
  // whole names are compared, not prefixes, and the entry that begins with an equals sign passes
  // through unchanged.
  const std::vector<std::string> expected = {"PATH=/bin",          "HOME=/h",          "=C:=C:\\",
                                             "LANTERNFLY_XY=keep", "LANTERNFLY_X=new", "EMPTY="};
  EXPECT_EQ(platform::MergeEnvironment(inherited, extra, Same), expected);
  // Names compared without case, as Windows compares them.
  const auto caseless = [](std::string_view a, std::string_view b) {
    // Sizes are compared first because this form of std::equal reads as many characters from b as
    // a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
             return std::toupper(static_cast<unsigned char>(x)) ==
                    std::toupper(static_cast<unsigned char>(y));
           });
  };
  const std::vector<std::string_view> windows = {"Path=C:\\", "lanternfly_x=old"};
  // The replaced variable takes the spelling of the extra one, while Path keeps its own.
  const std::vector<std::string> merged = {"Path=C:\\", "LANTERNFLY_X=new", "EMPTY="};
  EXPECT_EQ(platform::MergeEnvironment(windows, extra, caseless), merged);
}

}  // namespace
