// The portable block path: 64-byte blocks in plain 64-bit integer
// arithmetic, for any processor. It is tested against the bytewise path on
// every build but never chosen for a document: without vector registers
// its masks cost more than they save.
#include <bit>
#include <cstdint>
#include <cstring>

#include "input/json_chars.h"
#include "input/scan_blocks.h"
#include "input/scan_paths.h"

namespace input {

namespace {

// A 64-byte block's bytes in 64-bit integers. Bit i of a mask is byte i.
class PortableBlock {
 public:
  explicit PortableBlock(const char* p) noexcept {
    std::memcpy(words_, p, sizeof words_);
    if constexpr (std::endian::native == std::endian::big) {
      for (std::uint64_t& word : words_) word = __builtin_bswap64(word);
    }
  }

  std::uint64_t Equal(char c) const noexcept {
    return Gather([c](std::uint64_t w) { return ZeroBytes(w ^ (kOnes * Byte(c))); });
  }
  std::uint64_t Control() const noexcept { return Gather(ControlBytes); }
  std::uint64_t Structural() const noexcept {
    return Gather([](std::uint64_t w) {
      // '[' and ']' differ from '{' and '}' only in bit 5.
      const std::uint64_t folded = w | (kOnes * 0x20);
      return ZeroBytes(folded ^ (kOnes * '{')) | ZeroBytes(folded ^ (kOnes * '}')) |
             ZeroBytes(w ^ (kOnes * ':')) | ZeroBytes(w ^ (kOnes * ','));
    });
  }
  std::uint64_t Space() const noexcept {
    return Gather([](std::uint64_t w) {
      return ZeroBytes(w ^ (kOnes * ' ')) | ZeroBytes(w ^ (kOnes * '\t')) |
             ZeroBytes(w ^ (kOnes * '\n')) | ZeroBytes(w ^ (kOnes * '\r'));
    });
  }
  std::uint64_t Digits() const noexcept {
    // A byte below 0x80 is a digit when adding 0x50 to it reaches 0x80 and
    // adding 0x46 does not.
    return Gather([](std::uint64_t w) {
      const std::uint64_t low = w & kLows;
      return (low + kOnes * 0x50) & ~(low + kOnes * 0x46) & ~w & kHighs;
    });
  }
  // Escapes are few, so this path looks them up one at a time.
  std::uint64_t EscapeLetters(std::uint64_t at) const noexcept {
    return Select(at, [](char c) { return IsEscapeLetter(c); });
  }
  std::uint64_t HexDigits(std::uint64_t at) const noexcept {
    return Select(at, [](char c) { return IsHex(c); });
  }

 private:
  static constexpr std::uint64_t Byte(char c) { return static_cast<unsigned char>(c); }

  // The high bit of each byte that is zero, exactly (no false hits).
  static constexpr std::uint64_t ZeroBytes(std::uint64_t w) {
    return ~(((w & kLows) + kLows) | w | kLows);
  }
  // The high bit of each byte below 0x20.
  static constexpr std::uint64_t ControlBytes(std::uint64_t w) {
    return ~(((w & kLows) + kOnes * 0x60) | w) & kHighs;
  }
  // The bits of `at` whose bytes pass `test`.
  template <typename Test>
  std::uint64_t Select(std::uint64_t at, Test test) const noexcept {
    std::uint64_t hits = 0;
    for (; at != 0; at &= at - 1) {
      const int i = std::countr_zero(at);
      const auto c = static_cast<char>(words_[i / 8] >> (8 * (i % 8)));
      if (test(c)) hits |= std::uint64_t{1} << i;
    }
    return hits;
  }
  // Packs the high bits of each word's bytes into one bit per byte.
  template <typename Flags>
  std::uint64_t Gather(Flags flags) const noexcept {
    std::uint64_t mask = 0;
    for (int i = 0; i < 8; ++i) {
      const std::uint64_t bits = ((flags(words_[i]) >> 7) * 0x0102040810204080ULL) >> 56;
      mask |= bits << (8 * i);
    }
    return mask;
  }

  std::uint64_t words_[8];
};
}  // namespace

std::optional<Structure> ScanPortable(std::string_view text, std::size_t start) {
  return ScanBlocks<PortableBlock>(text, start);
}

}  // namespace input
