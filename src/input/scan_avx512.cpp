// The AVX-512 block path: a 64-byte block is one vector register, each
// comparison gives the block's 64-bit mask at once, and one lookup in a
// 128-byte table classifies every byte, with the check that the processor
// and the operating system run it.
#include "input/scan_paths.h"

#if defined(LANTERNFLY_X86_64)

#include <cpuid.h>
#include <immintrin.h>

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

class Avx512Block {
 public:
  LANTERNFLY_AVX512 explicit Avx512Block(const char* p) noexcept : v_(_mm512_loadu_si512(p)) {}

  LANTERNFLY_AVX512 std::uint64_t Equal(char c) const noexcept {
    return _mm512_cmpeq_epi8_mask(v_, _mm512_set1_epi8(c));
  }
  LANTERNFLY_AVX512 std::uint64_t Control() const noexcept {
    return _mm512_cmplt_epu8_mask(v_, _mm512_set1_epi8(0x20));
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
    return _mm512_test_epi8_mask(found, _mm512_set1_epi8(static_cast<char>(classes)));
  }

  __m512i v_;
};

}  // namespace

// Flattened so that the block functions are inlined into the loop; the
// grammar's out-of-line calls stay calls.
__attribute__((target("avx512f,avx512bw,avx512vbmi,pclmul,bmi,bmi2"), flatten))
std::optional<Structure>
ScanAvx512(std::string_view text, std::size_t start) {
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
