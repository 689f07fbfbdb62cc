// The AVX-512 block path: a 64-byte block is one vector register, each
// comparison gives the block's 64-bit mask at once, one lookup in a
// 128-byte table classifies every byte, and two more check the bytes of
// its numbers against their neighbours; with the check that the processor
// and the operating system run it.
#include "input/scan_paths.h"

#if defined(LANTERNFLY_X86_64)

#include <cpuid.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "input/scan_blocks.h"

namespace input {

namespace {

// AVX-512 Foundation and Byte and Word for the byte comparisons into mask
// registers, VBMI for the table lookup, and the AVX2 path's carry-less
// multiply and bit manipulation instructions; HasAvx512 asks for all of
// them.
#define LANTERNFLY_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,pclmul,bmi,bmi2")))

// The classes of the ASCII bytes, one bit each, looked up by the byte.
enum Class : std::uint8_t {
  kStructural = 0x01,    // '{', '}', '[', ']', ':' and ','
  kSpace = 0x02,         // space, tab, line feed and carriage return
  kDigit = 0x04,         // '0' to '9'
  kEscapeLetter = 0x08,  // the bytes that may follow a backslash
  kHexDigit = 0x10,      // '0' to '9', 'a' to 'f' and 'A' to 'F'
  kExponent = 0x20,      // 'e' and 'E'
};

alignas(64) constexpr auto kClasses = [] {
  std::array<std::uint8_t, 128> classes{};
  const auto mark = [&](std::string_view bytes, std::uint8_t bit) {
    for (const char c : bytes) classes[static_cast<unsigned char>(c)] |= bit;
  };
  mark("{}[]:,", kStructural);
  mark(" \t\n\r", kSpace);
  mark("0123456789", kDigit);
  mark("\"\\/bfnrtu", kEscapeLetter);
  mark("0123456789abcdefABCDEF", kHexDigit);
  mark("eE", kExponent);
  return classes;
}();

// The number check's classes of a byte: what it is in itself (bits 0 to
// 2 of its code), what it is to the byte after it (bits 3 and 4) and to the
// byte before it (bits 5 and 6). Only what some rule asks of a neighbour
// gets a value of its own: a digit to either side, an exponent letter to
// the byte after it and a sign to the byte before it. Every other byte
// codes as zero in each part. Adding kFirst to a code turns a digit into a
// first '0' and a sign into a leading '-'.
enum NumberSelf : std::uint8_t {
  kNotInNumber = 0,
  kNumberDigit = 1,
  kSign = 2,  // '-' or '+'
  kDot = 3,
  kExponentLetter = 4,
  kFirstZero = 5,
  kLeadingMinus = 6,
};
enum NumberNeighbour : std::uint8_t { kNoRule = 0, kNeighbourDigit = 1, kNeighbourMark = 2 };
constexpr std::uint8_t kFirst = kFirstZero - kNumberDigit;
static_assert(kLeadingMinus - kSign == kFirst);

// Each part's bits within a code, and the lookup index made of a byte's
// own part and its neighbours' parts.
constexpr std::uint8_t kSelfBits = 0x07;
constexpr std::uint8_t kSelfAndBeforeBits = 0x1F;
constexpr int kToNextShift = 3;
constexpr int kToPreviousShift = 5;

constexpr std::uint8_t NumberCode(NumberSelf self, NumberNeighbour toNext,
                                  NumberNeighbour toPrevious) {
  return static_cast<std::uint8_t>(self | (toNext << kToNextShift) |
                                   (toPrevious << kToPreviousShift));
}

alignas(64) constexpr auto kNumberCodes = [] {
  std::array<std::uint8_t, 128> codes{};
  const auto code = [&](std::string_view bytes, std::uint8_t value) {
    for (const char c : bytes) codes[static_cast<unsigned char>(c)] = value;
  };
  code("0123456789", NumberCode(kNumberDigit, kNeighbourDigit, kNeighbourDigit));
  code("-+", NumberCode(kSign, kNoRule, kNeighbourMark));
  code(".", NumberCode(kDot, kNoRule, kNoRule));
  code("eE", NumberCode(kExponentLetter, kNeighbourMark, kNoRule));
  return codes;
}();

// Whether a byte may stand where it does, looked up by the index of its own
// part, the part of the byte before it for it (bits 3 and 4) and the part
// of the byte after it for it (bits 5 and 6). A fault sets the top bit,
// which a mask takes without a comparison.
alignas(64) constexpr auto kNumberFaults = [] {
  std::array<std::uint8_t, 128> faults{};
  for (unsigned index = 0; index < faults.size(); ++index) {
    const unsigned before = (index >> kToNextShift) & 3;
    const unsigned after = (index >> kToPreviousShift) & 3;
    const bool digitBefore = before == kNeighbourDigit;
    const bool digitAfter = after == kNeighbourDigit;
    bool holds = false;
    switch (index & kSelfBits) {
      case kNumberDigit:
        holds = true;
        break;
      case kSign:
        holds = before == kNeighbourMark && digitAfter;
        break;
      case kDot:
        holds = digitBefore && digitAfter;
        break;
      case kExponentLetter:
        // A sign after it must be followed by a digit, which its own rule
        // sees to.
        holds = digitBefore && (digitAfter || after == kNeighbourMark);
        break;
      case kFirstZero:
        holds = !digitAfter;
        break;
      case kLeadingMinus:
        holds = digitAfter;
        break;
      default:
        break;
    }
    faults[index] = holds ? 0 : 0x80;
  }
  return faults;
}();

// The vector operands of the block step: every byte value repeated across
// a register, and the byte positions of a register one byte down and one
// byte up, for a byte's neighbours. Built in registers, each constant would
// cost two or three instructions wherever a block uses it, since the
// compiler prefers that to a load; taken from this table through a pointer
// it cannot see through, each is an operand of the instruction itself.
struct Operands {
  alignas(64) std::array<std::array<std::uint8_t, 64>, 256> splats;
  alignas(64) std::array<std::uint8_t, 64> fromPrevious;
  alignas(64) std::array<std::uint8_t, 64> fromNext;
};
alignas(64) constexpr Operands kOperands = [] {
  Operands operands{};
  for (std::size_t value = 0; value < operands.splats.size(); ++value) {
    operands.splats[value].fill(static_cast<std::uint8_t>(value));
  }
  for (std::size_t i = 0; i < 64; ++i) {
    operands.fromPrevious[i] = static_cast<std::uint8_t>(i == 0 ? 0 : i - 1);
    operands.fromNext[i] = static_cast<std::uint8_t>(i == 63 ? 63 : i + 1);
  }
  return operands;
}();

class Avx512Block {
 public:
  LANTERNFLY_AVX512 explicit Avx512Block(const char* p) noexcept
      : v_(_mm512_loadu_si512(p)), operands_(&kOperands) {
    __asm__("" : "+r"(operands_));
  }

  LANTERNFLY_AVX512 std::uint64_t Equal(char c) const noexcept {
    return _mm512_cmpeq_epi8_mask(v_, Splat(static_cast<std::uint8_t>(c)));
  }
  LANTERNFLY_AVX512 std::uint64_t Control() const noexcept {
    return _mm512_cmplt_epu8_mask(v_, Splat(0x20));
  }
  LANTERNFLY_AVX512 std::uint64_t Structural() const noexcept { return Of(kStructural); }
  LANTERNFLY_AVX512 std::uint64_t Space() const noexcept { return Of(kSpace); }
  LANTERNFLY_AVX512 std::uint64_t Digits() const noexcept { return Of(kDigit); }
  LANTERNFLY_AVX512 std::uint64_t Exponents() const noexcept { return Of(kExponent); }
  LANTERNFLY_AVX512 std::uint64_t EscapeLetters(std::uint64_t at) const noexcept {
    return at & Of(kEscapeLetter);
  }
  LANTERNFLY_AVX512 std::uint64_t HexDigits(std::uint64_t at) const noexcept {
    return at & Of(kHexDigit);
  }
  // Each byte's code with the parts of its neighbours' codes that concern
  // it, looked up once more in the table of faults: a number's local rules
  // for all 64 bytes in a few vector instructions. Bytes past `live`
  // code as nothing, and so do the neighbours outside the block.
  LANTERNFLY_AVX512 std::uint64_t NumberFaults(std::uint64_t firsts,
                                               std::uint64_t live) const noexcept {
    const __mmask64 ascii = ~_mm512_movepi8_mask(v_) & live;
    __m512i codes = _mm512_maskz_permutex2var_epi8(ascii, _mm512_load_si512(kNumberCodes.data()),
                                                   v_, _mm512_load_si512(kNumberCodes.data() + 64));
    codes = _mm512_mask_add_epi8(codes, firsts & live, codes, Splat(kFirst));
    const __m512i previous = _mm512_maskz_permutexvar_epi8(
        ~std::uint64_t{1}, _mm512_load_si512(operands_->fromPrevious.data()), codes);
    const __m512i next = _mm512_maskz_permutexvar_epi8(
        ~(std::uint64_t{1} << 63), _mm512_load_si512(operands_->fromNext.data()), codes);
    // Bits 0 to 2 from the byte itself, 3 and 4 from the one before it, 5
    // and 6 from the one after it.
    constexpr int kSelect = 0xCA;  // a ? b : c
    __m512i index = _mm512_ternarylogic_epi32(Splat(kSelfBits), codes, previous, kSelect);
    index = _mm512_ternarylogic_epi32(Splat(kSelfAndBeforeBits), index, next, kSelect);
    return _mm512_movepi8_mask(
        _mm512_permutex2var_epi8(_mm512_load_si512(kNumberFaults.data()), index,
                                 _mm512_load_si512(kNumberFaults.data() + 64)));
  }
  // Multiplying by all ones without carries makes bit i the exclusive or
  // of bits 0 to i: one instruction for the six shifts and xors.
  LANTERNFLY_AVX512 static std::uint64_t PrefixXor(std::uint64_t x) noexcept {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_set1_epi64x(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  }

 private:
  // The bytes in any of `classes`. The lookup takes the low seven bits of
  // each byte as the index into the table's two halves, and the bytes
  // from 0x80 up, in no class, get zero. The masks of one step of the
  // block share one lookup, since the compiler sees that they ask for the
  // same; a block with escapes looks up once for them and once for its
  // tokens, and a block wholly inside a string without escapes not at all.
  LANTERNFLY_AVX512 std::uint64_t Of(std::uint8_t classes) const noexcept {
    const __m512i low = _mm512_load_si512(kClasses.data());
    const __m512i high = _mm512_load_si512(kClasses.data() + 64);
    const __m512i found = _mm512_maskz_permutex2var_epi8(~_mm512_movepi8_mask(v_), low, v_, high);
    return _mm512_test_epi8_mask(found, Splat(classes));
  }

  LANTERNFLY_AVX512 __m512i Splat(std::uint8_t value) const noexcept {
    return _mm512_load_si512(operands_->splats[value].data());
  }

  __m512i v_;
  const Operands* operands_;
};

}  // namespace

// Flattened so that the block functions are inlined into the loop; the
// grammar's out-of-line calls stay calls.
LANTERNFLY_AVX512 __attribute__((flatten)) std::optional<Structure> ScanAvx512(
    std::string_view text, std::size_t start) {
  return ScanBlocks<Avx512Block>(text, start);
}

// Beyond what the AVX2 path needs: AVX-512 Foundation, Byte and Word and
// VBMI, and an operating system that saves the mask registers and the
// whole of all 32 vector registers (bits 5, 6 and 7 of XCR0).
bool HasAvx512() noexcept {
  static const bool has = [] {
    if (!HasAvx2()) return false;
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid_count(7, 0, a, b, c, d);
    constexpr unsigned kNeeded = bit_AVX512F | bit_AVX512BW;
    if ((b & kNeeded) != kNeeded || (c & bit_AVX512VBMI) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    constexpr unsigned kState = 0xE6;  // bits 1, 2, 5, 6 and 7
    return (low & kState) == kState;
  }();
  return has;
}

}  // namespace input

#endif  // LANTERNFLY_X86_64
