// In-memory speed of the reader's validating pass, every path side by side.
//
//   scan_bench ROUNDS FILE...
//
// Loads each file into memory, then for each of ROUNDS rounds validates it
// once with every path this processor has (rotating their order from round
// to round) and once with memchr for a byte the text lacks, which reads the
// text at memory speed and stands for the least a pass can cost. Prints,
// per file and path, the median over the rounds in GB/s (10^9 bytes per
// second), the median ratio to memchr's time in the same round and the
// nanoseconds per token (each bracket, name, string, number and literal
// counts as one; separators do not). Exits 1 when a path disagrees with the bytewise
// path.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "input/json_reader.h"
#include "input/json_scan.h"
#include "platform/byte_buffer.h"

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 != 0 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

template <typename Work>
double SecondsOf(Work&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The tokens of a valid text, 0 for an invalid one.
std::size_t TokensOf(std::string_view text) {
  try {
    const input::Document document =
        input::Document::Parse(platform::ByteBuffer(std::string(text)));
    input::TokenWalker walker(document, document.Root());
    std::size_t count = 0;
    while (walker.Next()) ++count;
    return count;
  } catch (const std::exception&) {
    return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: scan_bench ROUNDS FILE...\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  const std::vector<input::ScanPath> paths = input::AvailableScanPaths();
  int status = 0;
  for (int f = 2; f < argc; ++f) {
    std::ifstream in(argv[f], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    // The padding that every buffer of the program has after its bytes.
    const std::string padded = bytes.str() + std::string(platform::kPadding, '\0');
    const std::string_view text(padded.data(), padded.size() - platform::kPadding);
    const auto expected = input::ScanStructure(input::ScanPath::Bytewise, text, 0);
    const std::size_t tokens = TokensOf(text);
    // Column 0 is memchr; then the paths in order.
    std::vector<std::vector<double>> seconds(paths.size() + 1), ratios(paths.size() + 1);
    const void* volatile sink = nullptr;
    for (int r = 0; r < rounds; ++r) {
      std::vector<double> round(paths.size() + 1);
      for (std::size_t k = 0; k <= paths.size(); ++k) {
        const std::size_t c = (k + static_cast<std::size_t>(r)) % (paths.size() + 1);
        if (c == 0) {
          round[c] = SecondsOf([&] { sink = std::memchr(text.data(), '\x02', text.size()); });
        } else {
          std::optional<input::Structure> result;
          round[c] = SecondsOf([&] { result = input::ScanStructure(paths[c - 1], text, 0); });
          if (result.has_value() != expected.has_value() ||
              (result && (result->root != expected->root ||
                          result->members.size() != expected->members.size()))) {
            std::fprintf(stderr, "%s: %s disagrees with bytewise\n", argv[f],
                         input::ScanPathName(paths[c - 1]));
            status = 1;
          }
        }
      }
      for (std::size_t c = 0; c <= paths.size(); ++c) {
        seconds[c].push_back(round[c]);
        ratios[c].push_back(round[c] / round[0]);
      }
    }
    (void)sink;
    for (std::size_t c = 0; c <= paths.size(); ++c) {
      const double t = Median(seconds[c]);
      std::printf("%s\t%s\t%.3f GB/s\t%.2f x memchr\t%.2f ns/token\n", argv[f],
                  c == 0 ? "memchr" : input::ScanPathName(paths[c - 1]),
                  static_cast<double>(text.size()) / t / 1e9, Median(ratios[c]),
                  tokens == 0 ? 0.0 : t * 1e9 / static_cast<double>(tokens));
    }
  }
  return status;
}
