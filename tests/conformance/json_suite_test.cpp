// Runs the public JSON parsing corpus through the reader: y_ files must be
// accepted, n_ files rejected, and i_ files follow the program's own rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "input/json_reader.h"
#include "input/lookup.h"
#include "platform/failure.h"
#include "store/json_writer.h"
#include "support/documents.h"

#ifndef JSON_SUITE_DIR
#error "JSON_SUITE_DIR must name the corpus folder"
#endif

namespace {

using testing_support::Accepts;

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The i_ files whose outcome the program's rules decide differently from
// "accepted": UTF-16 texts are not UTF-8 JSON, and 500 levels exceed the depth limit.
const std::map<std::string, bool> kImplementationDefined = {
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", false},
};

TEST(JsonSuiteTest, EveryFileGetsItsExpectedAnswer) {
  const std::filesystem::path folder = JSON_SUITE_DIR;
  if (!std::filesystem::is_directory(folder)) {
    GTEST_SKIP() << "the JSON conformance corpus is not at " << folder
                 << " (no such folder); configure with -DJSON_SUITE_DIR=<its test_parsing "
                    "folder> to run this test";
  }
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    SCOPED_TRACE(name);
    ++files;
    const std::string bytes = ReadFile(entry.path());
    const bool accepted = Accepts(bytes);
    if (name.rfind("y_", 0) == 0) {
      EXPECT_TRUE(accepted);
    } else if (name.rfind("n_", 0) == 0) {
      EXPECT_FALSE(accepted);
    } else {
      const auto it = kImplementationDefined.find(name);
      EXPECT_EQ(accepted, it == kImplementationDefined.end() || it->second);
    }
    if (!accepted) continue;
    // Whatever parses can be walked: each root member's name read, and the
    // whole root copied by the writer, unless it holds a lone surrogate.
    const input::Document doc = input::Document::Parse(platform::ByteBuffer(bytes));
    for (const auto& member : doc.RootMembers()) {
      try {
        input::ReadName(doc, member);
      } catch (const platform::Failure& failure) {
        EXPECT_EQ(failure.Kind(), platform::FailureKind::Text);
      }
    }
    store::JsonWriter writer;
    try {
      writer.MemberCopy("value", doc, doc.Root());
      const std::string out = writer.Finish();
      EXPECT_TRUE(Accepts(out));
    } catch (const platform::Failure& failure) {
      EXPECT_EQ(failure.Kind(), platform::FailureKind::Text);
    }
  }
  EXPECT_GT(files, 300);
}

}  // namespace
