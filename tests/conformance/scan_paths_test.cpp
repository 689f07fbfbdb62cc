// Runs every validating path this processor has over the same inputs and
// requires the same answer from each: the conformance corpus, the fuzz
// regression inputs, and generated texts that put quotes, backslashes,
// escapes, control characters and tokens at every offset of a block.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "input/json_scan.h"
#include "platform/byte_buffer.h"

#ifndef JSON_SUITE_DIR
#error "JSON_SUITE_DIR must name the corpus folder"
#endif
#ifndef FUZZ_REGRESSIONS_DIR
#error "FUZZ_REGRESSIONS_DIR must name the fuzz regression folder"
#endif

namespace input {
namespace {

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Bytes for the padding after a text, which a path may read but must not
// be swayed by: each could continue a number, a string, an escape or a
// literal.
constexpr std::string_view kJunk = "0\"\\e.u5-+E]}a\x01 ";

// One path's answer in a form that compares and prints. The text is copied
// into a buffer with the padding after it, filled with junk.
std::string Answer(ScanPath path, std::string_view original, std::size_t start) {
  std::string buffer(original);
  for (std::size_t i = 0; i < platform::kPadding; ++i) {
    buffer += kJunk[(original.size() + i) % kJunk.size()];
  }
  const std::string_view text(buffer.data(), original.size());
  const std::optional<Structure> structure = ScanStructure(path, text, start);
  if (!structure) return "invalid";
  std::string out = "root " + std::to_string(structure->root) + ", members";
  for (const RootMember& member : structure->members) {
    out += " " + std::to_string(member.name) + ":" + std::to_string(member.value);
  }
  return out;
}

// Every path answers as the bytewise path does, with and without a byte
// order mark skipped; returns the number of texts that disagreed.
int ExpectSameAnswers(const std::string& text, const std::string& label) {
  static const std::vector<ScanPath> paths = AvailableScanPaths();
  int disagreements = 0;
  for (const std::size_t start : {std::size_t{0}, std::size_t{3}}) {
    if (start > text.size()) continue;
    const std::string expected = Answer(ScanPath::Bytewise, text, start);
    for (const ScanPath path : paths) {
      const std::string actual = Answer(path, text, start);
      if (actual != expected) {
        ++disagreements;
        ADD_FAILURE() << ScanPathName(path) << " on " << label << " from byte " << start << ": "
                      << actual << ", bytewise: " << expected;
      }
    }
  }
  return disagreements;
}

std::vector<std::string> FilesIn(const std::filesystem::path& folder) {
  std::vector<std::string> texts;
  if (!std::filesystem::is_directory(folder)) return texts;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) texts.push_back(ReadFile(entry.path()));
  }
  return texts;
}

TEST(ScanPathsTest, ThisProcessorHasTheExpectedPaths) {
  const std::vector<ScanPath> paths = AvailableScanPaths();
  ASSERT_GE(paths.size(), 2u);
  EXPECT_EQ(paths.front(), ScanPath::Bytewise);
  EXPECT_NE(std::find(paths.begin(), paths.end(), FastestScanPath()), paths.end());
}

// Where the processor runs the AVX-512 path, documents take it; a
// processor without it, or valgrind, which emulates none of AVX-512, must
// not list it, since its instructions would fault there.
TEST(ScanPathsTest, TheAvx512PathIsChosenWhereItRuns) {
  const std::vector<ScanPath> paths = AvailableScanPaths();
  if (std::find(paths.begin(), paths.end(), ScanPath::Avx512) == paths.end()) {
    GTEST_SKIP() << "this processor (or its emulator) lacks AVX-512 BW or VBMI, or the build "
                    "is not for x86-64: the differential tests here ran without the avx512 path";
  }
  EXPECT_EQ(paths.back(), ScanPath::Avx512);
  EXPECT_EQ(FastestScanPath(), ScanPath::Avx512);
  EXPECT_STREQ(ScanPathName(ScanPath::Avx512), "avx512");
}

// The fuzz regressions live in the repository, so they always run.
TEST(ScanPathsTest, AgreeOnTheFuzzRegressions) {
  const std::vector<std::string> texts = FilesIn(FUZZ_REGRESSIONS_DIR);
  ASSERT_FALSE(texts.empty()) << "no fuzz regressions in " << FUZZ_REGRESSIONS_DIR;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (ExpectSameAnswers(texts[i], "regression " + std::to_string(i)) > 0) break;
  }
}

TEST(ScanPathsTest, AgreeOnTheCorpus) {
  const std::vector<std::string> corpus = FilesIn(JSON_SUITE_DIR);
  if (corpus.empty()) GTEST_SKIP() << "corpus not found at " << JSON_SUITE_DIR;
  for (std::size_t i = 0; i < corpus.size(); ++i) {
    if (ExpectSameAnswers(corpus[i], "file " + std::to_string(i)) > 0) break;
  }
}

// The corpus and a few realistic texts, each mutated many times: bytes
// replaced by ones that matter to the grammar, inserted and removed.
TEST(ScanPathsTest, AgreeOnRandomMutations) {
  std::vector<std::string> seeds = FilesIn(JSON_SUITE_DIR);
  seeds.push_back(R"({"session_id":"s","hook_event_name":"PostToolUse","tool_response":)"
                  R"({"content":"line \"one\"\n\ttwo \\ \u00e9 caf\u00E9","numLines":2,)"
                  R"("stats":[1.5e3,-0.25,0,true,false,null,{},[]]}})");
  seeds.push_back(std::string(70, ' ') + R"(["\\\\\"", "\\", "a\\\"b", "\/\b\f\n\r\t"])");
  const std::string interesting = "\"\\{}[]:, \t\n\r0123456789eE.+-tfnlu\x01\x1f\x7f\x80\xff";
  std::mt19937 random(20261220);
  for (std::size_t s = 0; s < seeds.size(); ++s) {
    const std::string& seed = seeds[s];
    for (int round = 0; round < 60; ++round) {
      std::string text = seed;
      const int edits = 1 + static_cast<int>(random() % 4);
      for (int e = 0; e < edits; ++e) {
        const std::size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        const char byte = random() % 4 == 0 ? static_cast<char>(random())
                                            : interesting[random() % interesting.size()];
        switch (random() % 3) {
          case 0:
            if (at < text.size()) text[at] = byte;
            break;
          case 1:
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
            break;
          default:
            if (at < text.size()) text.erase(at, 1);
            break;
        }
      }
      if (ExpectSameAnswers(text, "seed " + std::to_string(s) + " round " + std::to_string(round)) >
          0) {
        return;
      }
    }
  }
}

// Runs of backslashes and quotes, escapes, control characters, numbers,
// literals and nesting placed at every offset across two block edges.
TEST(ScanPathsTest, AgreeAtEveryOffsetOfABlock) {
  const std::vector<std::string> pieces = {
      R"(\")",    R"(\\")",   R"(\\\")", R"(\\\\")", R"(\n)",      R"(\u00e9)", R"(\uD800)",
      R"(\u12")", R"(\x)",    "\\",      "\t",       "\x01",       "\x1f",      "\x7f\x80\xff",
      "\"",       "\":1,\"",  "\"]",     "\"}",      "\",[\"",     "\":{\"",    "\" , \"",
      "\"1\"",    "\"tr\"ue", "\"\\/\"", "\"\\u\"",  "\"-0.5e+7,", "\"{\"",     "\"\\\\\"\""};
  int disagreements = 0;
  for (const std::string& piece : pieces) {
    for (std::size_t offset = 0; offset < 140 && disagreements == 0; ++offset) {
      const std::string body(offset, 'x');
      const std::string spaces(offset, ' ');
      const std::string digits = offset == 0 ? "0" : "1" + std::string(offset - 1, '2');
      const std::string texts[] = {
          "[\"" + body + piece + "\"]",
          "{\"" + body + piece + "\":\"" + body + "\"}",
          "[" + spaces + "\"" + piece + "\"" + spaces + "]",
          "{\"a\":[" + digits + "," + digits + ".5e-3, true," + spaces + "null" + piece + "]}",
          spaces + std::string(offset % 66, '[') + "\"" + piece + std::string(offset % 66, ']'),
          "[\"" + body + "\"," + spaces + digits + piece,
      };
      for (const std::string& text : texts) {
        disagreements +=
            ExpectSameAnswers(text, "piece " + piece + " at offset " + std::to_string(offset));
      }
    }
  }
}

// Every byte value as an escape letter, as a hexadecimal digit of a \u
// escape, inside a string and outside, near a block edge.
TEST(ScanPathsTest, AgreeOnEveryByteInEveryRole) {
  int disagreements = 0;
  for (int value = 0; value < 256 && disagreements == 0; ++value) {
    const std::string b(1, static_cast<char>(value));
    for (const std::size_t offset : {std::size_t{0}, std::size_t{57}, std::size_t{61}}) {
      const std::string body(offset, 'x');
      const std::string texts[] = {
          "[\"" + body + "\\" + b + "\"]",     "[\"" + body + "\\u0" + b + "a0\"]",
          "[\"" + body + "\\u00a" + b + "\"]", "[\"" + body + b + "\"]",
          "[" + body + "1" + b + "]",          "{\"" + body + "\":tru" + b + "}",
      };
      for (const std::string& text : texts) {
        disagreements += ExpectSameAnswers(
            text, "byte " + std::to_string(value) + " at " + std::to_string(offset));
      }
    }
  }
}

// Numbers in every form and literals, valid or not.
constexpr struct {
  const char* text;
  bool valid;
} kScalars[] = {
    {"0", true},          {"-0", true},       {"7", true},       {"-12", true},
    {"1234567890", true}, {"0.5", true},      {"-0.0", true},    {"10.25", true},
    {"1e5", true},        {"1E+5", true},     {"2.5e-05", true}, {"-0e0", true},
    {"0E-0", true},       {"01", false},      {"-01", false},    {"00", false},
    {"-", false},         {"--1", false},     {"+1", false},     {"1.", false},
    {".5", false},        {"-.5", false},     {"1.e5", false},   {"1e", false},
    {"1e+", false},       {"1e-+2", false},   {"1.5.6", false},  {"1e5e3", false},
    {"1e5.3", false},     {"1-2", false},     {"1+2", false},    {"0x1", false},
    {"1a", false},        {"1E", false},      {"-e5", false},    {"5e.3", false},
    {"1.5e3.2", false},   {"0.1.2e3", false}, {"true", true},    {"false", true},
    {"null", true},       {"tru", false},     {"falsey", false}, {"nul", false},
    {"x", false},         {"1E+05", true},    {"-0.0e-0", true}, {"0-1", false},
    {"-0-", false},
};

// Each scalar ending at every offset of a block: inside an array, as a
// member value and as the whole text (where it ends at the text's end,
// with junk after it).
TEST(ScanPathsTest, ScalarsAtEveryOffsetOfABlock) {
  int disagreements = 0;
  for (const auto& c : kScalars) {
    for (std::size_t offset = 0; offset < 140 && disagreements == 0; ++offset) {
      const std::string spaces(offset, ' ');
      const std::string digits = offset == 0 ? "0" : "1" + std::string(offset - 1, '2');
      const std::string texts[] = {
          "[" + spaces + c.text + "]",
          "{\"k\":" + spaces + c.text + ",\"n\":1}",
          spaces + c.text,
          "[" + digits + "," + c.text + " ]",
      };
      for (const std::string& text : texts) {
        const std::string label = std::string(c.text) + " at offset " + std::to_string(offset);
        EXPECT_EQ(Answer(ScanPath::Bytewise, text, 0) != "invalid", c.valid) << label;
        disagreements += ExpectSameAnswers(text, label);
      }
    }
  }
}

// Two scalars side by side in one block, or on both sides of its edge: a
// block checks all its numbers at once, so no number's marks may sway
// the check of its neighbour.
TEST(ScanPathsTest, PairsOfScalarsInOneBlock) {
  int disagreements = 0;
  for (const auto& a : kScalars) {
    for (const auto& b : kScalars) {
      for (const int offset : {0, 21, 55, 58, 60, 62}) {
        if (disagreements > 0) return;
        const std::string texts[] = {
            "[" + std::string(static_cast<std::size_t>(offset), ' ') + a.text + "," + b.text + "]",
            "[" + std::string(static_cast<std::size_t>(offset), ' ') + a.text + ",[" + b.text +
                "]]",
        };
        for (const std::string& text : texts) {
          const std::string label =
              std::string(a.text) + " then " + b.text + " at offset " + std::to_string(offset);
          EXPECT_EQ(Answer(ScanPath::Bytewise, text, 0) != "invalid", a.valid && b.valid) << label;
          disagreements += ExpectSameAnswers(text, label);
        }
      }
    }
  }
}

// Nesting at the limit and one level past it, with values at the innermost
// level, shifted across a block edge.
TEST(ScanPathsTest, NestingAtTheLimitAtEveryOffset) {
  int disagreements = 0;
  for (const int depth : {63, 64, 65}) {
    for (std::size_t offset = 0; offset < 70 && disagreements == 0; ++offset) {
      std::string open, close;
      for (int level = 0; level < depth; ++level) {
        open += level % 2 == 0 ? "{\"a\":" : "[";
        close.insert(0, level % 2 == 0 ? "}" : "]");
      }
      const bool innermostIsObject = depth % 2 == 1;
      const std::string inner = innermostIsObject ? "" : "-1.5e3,true,\"x\"";
      // An innermost object holds a member already, so it takes none.
      const std::string text =
          std::string(offset, ' ') + open + (innermostIsObject ? "0" : inner) + close;
      const std::string label =
          "depth " + std::to_string(depth) + " at offset " + std::to_string(offset);
      EXPECT_EQ(Answer(ScanPath::Bytewise, text, 0) != "invalid", depth <= kMaxDepth) << label;
      disagreements += ExpectSameAnswers(text, label);
    }
  }
}

// Texts dense with tokens, shaped like an edit's structured patch: hunks
// of numbers in every form, arrays of pairs, small objects and short line
// strings, with random spacing; each also mutated a few times.
std::string RandomNumber(std::mt19937& random) {
  std::string number;
  if (random() % 3 == 0) number += '-';
  number += std::to_string(random() % (random() % 2 == 0 ? 10 : 100000));
  if (random() % 3 == 0) number += "." + std::to_string(random() % 1000);
  if (random() % 4 == 0) {
    number += random() % 2 == 0 ? 'e' : 'E';
    if (random() % 2 == 0) number += random() % 2 == 0 ? '+' : '-';
    number += std::to_string(random() % 300);
  }
  return number;
}

std::string RandomPatch(std::mt19937& random, int hunks) {
  auto space = [&] { return std::string(random() % 4 == 0 ? random() % 3 : 0, ' '); };
  std::string text = "{\"hook_event_name\":\"PostToolUse\",\"structuredPatch\":[";
  for (int h = 0; h < hunks; ++h) {
    if (h > 0) text += "," + space();
    text += "{\"oldStart\":" + RandomNumber(random) + ",\"oldLines\":" + space() +
            RandomNumber(random) + ",\"newStart\":" + RandomNumber(random) +
            ",\"weight\":" + RandomNumber(random) + space() + ",\"ranges\":[";
    for (int r = 0; r < 4; ++r) {
      text += (r > 0 ? "," : "") + std::string("[") + RandomNumber(random) + "," + space() +
              RandomNumber(random) + "]";
    }
    text += "],\"meta\":{\"added\":" + RandomNumber(random) +
            ",\"moved\":" + (random() % 2 == 0 ? "true" : "false") + ",\"note\":null},\"lines\":[";
    for (int l = 0; l < 3; ++l) {
      text += (l > 0 ? "," : "") + std::string("\"+  let v = ") + RandomNumber(random) + ";\"";
    }
    text += "]}";
  }
  return text + "],\"userModified\":false}";
}

TEST(ScanPathsTest, AgreeOnRandomStructuredPatches) {
  std::mt19937 random(24);
  const std::string interesting = "0123456789-+.eE,:[]{}\" tfn";
  for (int round = 0; round < 300; ++round) {
    std::string text = RandomPatch(random, 1 + static_cast<int>(random() % 6));
    const std::string label = "patch " + std::to_string(round);
    EXPECT_NE(Answer(ScanPath::Bytewise, text, 0), "invalid") << label;
    if (ExpectSameAnswers(text, label) > 0) return;
    for (int m = 0; m < 4; ++m) {
      std::string mutated = text;
      const std::size_t at = random() % mutated.size();
      mutated[at] = interesting[random() % interesting.size()];
      if (ExpectSameAnswers(mutated, label + " mutation " + std::to_string(m)) > 0) return;
    }
  }
}

}  // namespace
}  // namespace input
