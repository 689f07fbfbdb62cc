/*
 * Checks how the store's paths are built from the profile folder and how file names are derived
 * from other text. IndicatorContract asks the system for the profile once and derives its paths
 * from that answer. The remaining functions work on names alone, except TryDelete, which removes a
 * file and swallows failures.
 */
#include "store/locations.h"

#include <gtest/gtest.h>

#include "support/fake_system.h"

namespace store {
namespace {

using testing_support::FakeSystem;

// A separator is added unless the first part already ends in one, and either slash counts:
// C:/Users/ joined with a backslash stays C:/Users/x. An empty part adds nothing, and dots are not
// resolved.
TEST(JoinPathTest, Rules) {
  const struct {
    const char* first;
    const char* second;
    char separator;
    const char* joined;
  } kCases[] = {
      {"C:\\Users\\someone", ".lanternfly", '\\', "C:\\Users\\someone\\.lanternfly"},
      {"C:\\", ".lanternfly", '\\', "C:\\.lanternfly"},
      {"/", ".lanternfly", '/', "/.lanternfly"},
      {"/home/me/", "x", '/', "/home/me/x"},
      {"/home/me", "x", '/', "/home/me/x"},
      {"C:/Users/", "x", '\\', "C:/Users/x"},
      {"", ".lanternfly", '/', ".lanternfly"},
      {"a", "", '/', "a"},
      {"a/./..", "b", '/', "a/./../b"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.joined);
    EXPECT_EQ(JoinPath(c.first, c.second, c.separator), c.joined);
  }
}

TEST(IndicatorContractTest, PathsFromTheProfileFolder) {
  const struct {
    const char* profile;
    const char* sessions;
    const char* usage;
    const char* run;
  } kCases[] = {
      {"/home/someone", "/home/someone/.lanternfly/indicators/sessions",
       "/home/someone/.lanternfly/indicators/usage.json",
       "/home/someone/.lanternfly/indicators/statusline-run.json"},
      {"/", "/.lanternfly/indicators/sessions", "/.lanternfly/indicators/usage.json",
       "/.lanternfly/indicators/statusline-run.json"},
      {"", ".lanternfly/indicators/sessions", ".lanternfly/indicators/usage.json",
       ".lanternfly/indicators/statusline-run.json"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.profile);
    FakeSystem system;
    system.profile = c.profile;
    IndicatorContract contract(system);
    EXPECT_EQ(contract.SessionsDirectory(), c.sessions);
    EXPECT_EQ(contract.UsagePath(), c.usage);
    EXPECT_EQ(contract.StatusLineRunPath(), c.run);
  }
}

// TemporaryTarget is the inverse of TemporaryPath and must refuse foreign names. It wants a
// nonempty name ending in .json, then a process id in digits, then .tmp. Eleven digits are refused
// because the largest 32-bit id, 4294967295, has ten.
TEST(LocationsTest, TemporaryTargetKnowsOnlyTheNamesThatTemporaryPathGives) {
  EXPECT_EQ(TemporaryTarget(TemporaryPath("usage.json", 4294967295u)), "usage.json");
  EXPECT_EQ(TemporaryTarget(TemporaryPath("a.b.json", 7)), "a.b.json");
  for (const char* name :
       {"draft.tmp", ".json.1.tmp", "a.json.tmp", "a.json..tmp", "a.json.12a.tmp", "a.txt.1.tmp",
        "a.json.12345678901.tmp", "a.json.1.tmp~", "1.tmp", ""}) {
    EXPECT_EQ(TemporaryTarget(name), std::nullopt) << name;
  }
}

// The constructor must not query the profile. After the first read a changed profile has no
// effect, so the paths of one contract cannot point into two different stores.
TEST(IndicatorContractTest, ComputedOnceOnFirstRead) {
  FakeSystem system;
  IndicatorContract contract(system);
  EXPECT_EQ(system.profileQueries, 0);
  const std::string first = contract.UsagePath();
  system.profile = "/elsewhere";
  EXPECT_EQ(contract.UsagePath(), first);
  // A path that was not read before still comes from the old profile, so the first read fixes all
  // of the paths and not just the one asked for.
  EXPECT_EQ(contract.SessionsDirectory(), "/home/user/.lanternfly/indicators/sessions");
  EXPECT_EQ(system.profileQueries, 1);
}

// The set has 32 control characters and 9 punctuation marks, 41 in all. Each becomes one
// underscore, so the length stays the same.
TEST(SafeFileNameTest, ReplacesExactlyTheInvalidSet) {
  std::string invalid;
  for (int c = 0; c < 0x20; ++c) invalid += static_cast<char>(c);
  invalid += "\"<>|:*?\\/";
  EXPECT_EQ(invalid.size(), 41u);
  EXPECT_EQ(SafeFileName(invalid), std::string(41, '_'));

  // Every other printable character stays, and so does non-ASCII text.
  std::string kept;
  for (int c = 0x20; c < 0x7F; ++c) {
    if (invalid.find(static_cast<char>(c)) == std::string::npos) kept += static_cast<char>(c);
  }
  kept += "\xC3\xA9\xF0\x9F\x98\x80";
  EXPECT_EQ(SafeFileName(kept), kept);

  // The replacement is not reversible: different ids can end up with the same file name.
  EXPECT_EQ(SafeFileName("a:b"), SafeFileName("a?b"));
  EXPECT_EQ(SafeFileName("..."), "...");
  EXPECT_EQ(SafeFileName(" CON "), " CON ");
  // Dots stay, but with the slashes gone the result is a single name and no longer leads to
  // another folder.
  EXPECT_EQ(SafeFileName("../../etc/passwd"), ".._.._etc_passwd");
}

TEST(TemporaryPathTest, AppendsProcessId) {
  EXPECT_EQ(TemporaryPath("/s/a.json", 7), "/s/a.json.7.tmp");
  // The largest 32-bit id must be printed as unsigned; as a signed number it would read -1.
  EXPECT_EQ(TemporaryPath("/s/a.json", 4294967295u), "/s/a.json.4294967295.tmp");
}

// Either slash ends the folder part, and a bare name gives an empty folder.
TEST(FolderOfTest, Cases) {
  EXPECT_EQ(FolderOf("/a/b/usage.json"), "/a/b");
  EXPECT_EQ(FolderOf("C:\\a\\usage.json"), "C:\\a");
  EXPECT_EQ(FolderOf("usage.json"), "");
}

TEST(TryDeleteTest, IgnoresEveryFailure) {
  FakeSystem system;
  system.files["/home/user/x.json"] = "x";
  TryDelete(system, "/home/user/x.json");
  EXPECT_TRUE(system.files.empty());
  TryDelete(system, "/home/user/x.json");     // no file
  TryDelete(system, "/home/missing/x.json");  // no folder
  TryDelete(system, "/home/user");            // a folder
  // A folder at the given path must survive, since the function deletes files.
  EXPECT_EQ(system.folders.count("/home/user"), 1u);
}

}  // namespace
}  // namespace store
