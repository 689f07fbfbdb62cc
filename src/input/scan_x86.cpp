// The x86-64 block paths: SSE2, which every x86-64 processor has, and
// AVX2, with the check that the processor and the operating system run it.
#include "input/scan_paths.h"

#if defined(LANTERNFLY_X86_64)

#include <cpuid.h>
#include <immintrin.h>

#include <array>
#include <cstddef>
#include <cstdint>

#include "input/scan_blocks.h"

namespace input {

namespace {

class Sse2Block {
 public:
  explicit Sse2Block(const char* p) noexcept {
    for (int i = 0; i < 4; ++i) {
      v_[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
    }
  }

  std::uint64_t Equal(char c) const noexcept {
    const __m128i k = _mm_set1_epi8(c);
    return Gather([k](__m128i x) { return _mm_cmpeq_epi8(x, k); });
  }
  std::uint64_t Control() const noexcept {
    // A byte is a control character when its unsigned maximum with 0x1F
    // is 0x1F itself.
    const __m128i last = _mm_set1_epi8(0x1F);
    return Gather([last](__m128i x) { return _mm_cmpeq_epi8(_mm_max_epu8(x, last), last); });
  }
  std::uint64_t Structural() const noexcept {
    return Gather([](__m128i x) {
      const __m128i folded = _mm_or_si128(x, _mm_set1_epi8(0x20));
      return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(folded, _mm_set1_epi8('{')),
                                       _mm_cmpeq_epi8(folded, _mm_set1_epi8('}'))),
                          _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(':')),
                                       _mm_cmpeq_epi8(x, _mm_set1_epi8(','))));
    });
  }
  std::uint64_t Space() const noexcept {
    return Gather([](__m128i x) {
      return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')),
                                       _mm_cmpeq_epi8(x, _mm_set1_epi8('\t'))),
                          _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\n')),
                                       _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))));
    });
  }
  std::uint64_t Digits() const noexcept {
    return Gather([](__m128i x) { return InRange(x, '0', '9'); });
  }
  std::uint64_t EscapeLetters(std::uint64_t at) const noexcept {
    return at & Gather([](__m128i x) {
             __m128i hits = _mm_setzero_si128();
             for (const char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't', 'u'}) {
               hits = _mm_or_si128(hits, _mm_cmpeq_epi8(x, _mm_set1_epi8(c)));
             }
             return hits;
           });
  }
  std::uint64_t HexDigits(std::uint64_t at) const noexcept {
    return at & Gather([](__m128i x) {
             return _mm_or_si128(InRange(x, '0', '9'),
                                 InRange(_mm_or_si128(x, _mm_set1_epi8(0x20)), 'a', 'f'));
           });
  }

 private:
  template <typename Flags>
  std::uint64_t Gather(Flags flags) const noexcept {
    std::uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
      const auto bits = static_cast<std::uint32_t>(_mm_movemask_epi8(flags(v_[i])));
      mask |= std::uint64_t{bits} << (16 * i);
    }
    return mask;
  }

  // Bytes from `low` to `high`: those whose distance above `low`, taken
  // unsigned, is at most the width of the range.
  static __m128i InRange(__m128i x, char low, char high) noexcept {
    const __m128i above = _mm_sub_epi8(x, _mm_set1_epi8(low));
    const __m128i width = _mm_set1_epi8(static_cast<char>(high - low));
    return _mm_cmpeq_epi8(_mm_min_epu8(above, width), above);
  }

  __m128i v_[4];
};

// Every processor with AVX2 that we know of has the carry-less multiply
// and the bit manipulation instructions too (BMI1 and BMI2: `andn`,
// `blsr`, `tzcnt` and shifts by a register, which the mask arithmetic and
// the walk use at every step); HasAvx2 asks for all of them.
#define LANTERNFLY_AVX2 __attribute__((target("avx2,pclmul,bmi,bmi2")))

// Every byte value repeated across a vector. Built in registers, each
// constant costs three instructions wherever a block uses it, since the
// compiler prefers that to a load; taken from this table through a pointer
// it cannot see through, each is an operand of the comparison itself.
alignas(32) constexpr auto kSplats = [] {
  std::array<std::array<char, 32>, 256> splats{};
  for (std::size_t value = 0; value < splats.size(); ++value) {
    splats[value].fill(static_cast<char>(value));
  }
  return splats;
}();

class Avx2Block {
 public:
  LANTERNFLY_AVX2 explicit Avx2Block(const char* p) noexcept
      : low_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
        high_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))),
        splats_(kSplats.data()) {
    __asm__("" : "+r"(splats_));
  }

  LANTERNFLY_AVX2 std::uint64_t Equal(char c) const noexcept {
    const __m256i k = Splat(c);
    return Mask(_mm256_cmpeq_epi8(low_, k), _mm256_cmpeq_epi8(high_, k));
  }
  LANTERNFLY_AVX2 std::uint64_t Control() const noexcept {
    const __m256i last = Splat(0x1F);
    return Mask(_mm256_cmpeq_epi8(_mm256_max_epu8(low_, last), last),
                _mm256_cmpeq_epi8(_mm256_max_epu8(high_, last), last));
  }
  LANTERNFLY_AVX2 std::uint64_t Structural() const noexcept {
    return ~Mask(OfKinds(low_, 0x07), OfKinds(high_, 0x07));
  }
  LANTERNFLY_AVX2 std::uint64_t Space() const noexcept {
    return ~Mask(OfKinds(low_, 0x18), OfKinds(high_, 0x18));
  }
  LANTERNFLY_AVX2 std::uint64_t Exponents() const noexcept {
    // 'E' with the case bit set is 'e', and no other byte becomes 'e'.
    const __m256i fold = Splat(0x20);
    const __m256i e = Splat('e');
    return Mask(_mm256_cmpeq_epi8(_mm256_or_si256(low_, fold), e),
                _mm256_cmpeq_epi8(_mm256_or_si256(high_, fold), e));
  }
  // Multiplying by all ones without carries makes bit i the exclusive or
  // of bits 0 to i: one instruction for the six shifts and xors.
  LANTERNFLY_AVX2 static std::uint64_t PrefixXor(std::uint64_t x) noexcept {
    const __m128i product =
        _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(x)), _mm_set1_epi64x(-1), 0);
    return static_cast<std::uint64_t>(_mm_cvtsi128_si64(product));
  }
  LANTERNFLY_AVX2 std::uint64_t Digits() const noexcept {
    return Mask(ClassBits(low_), ClassBits(high_));
  }
  LANTERNFLY_AVX2 std::uint64_t EscapeLetters(std::uint64_t at) const noexcept {
    return at & ~Mask(Classes(low_, 0x0F), Classes(high_, 0x0F));
  }
  LANTERNFLY_AVX2 std::uint64_t HexDigits(std::uint64_t at) const noexcept {
    constexpr char kHex = static_cast<char>(0x80 | 0x20);
    return at & ~Mask(Classes(low_, kHex), Classes(high_, kHex));
  }

 private:
  // The structural characters (bits 0-2 of the result) and whitespace
  // (bits 3-4), looked up by nibble like Classes: bit 0 is '[', ']', '{'
  // and '}' (high nibble 5 or 7, low B or D), bit 1 ':', bit 2 ',', bit 3
  // the space, bit 4 tab, line feed and carriage return (high nibble 0,
  // low 9, A or D).
  LANTERNFLY_AVX2 __m256i Kinds(__m256i x) const noexcept {
    const __m256i byLow = _mm256_setr_epi8(0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0x10, 0x02 | 0x10, 0x01,
                                           0x04, 0x01 | 0x10, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0, 0,
                                           0x10, 0x02 | 0x10, 0x01, 0x04, 0x01 | 0x10, 0, 0);
    const __m256i byHigh =
        _mm256_setr_epi8(0x10, 0, 0x04 | 0x08, 0x02, 0, 0x01, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x10,
                         0, 0x04 | 0x08, 0x02, 0, 0x01, 0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = Splat(0x0F);
    const __m256i low = _mm256_shuffle_epi8(byLow, _mm256_and_si256(x, nibble));
    const __m256i high =
        _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
    return _mm256_and_si256(low, high);
  }
  // The bytes whose kinds share no bit of `kinds`: the complement, which
  // the callers invert as a mask, saves inverting every byte.
  LANTERNFLY_AVX2 __m256i OfKinds(__m256i x, char kinds) const noexcept {
    const __m256i shared = _mm256_and_si256(Kinds(x), Splat(kinds));
    return _mm256_cmpeq_epi8(shared, _mm256_setzero_si256());
  }
  // Byte classes looked up by nibble: a byte is in a class when the entry
  // for its low nibble and the entry for its high nibble share the class's
  // bit. Bits 0-3 mark the letters that may follow a backslash, by high
  // nibble 2, 5, 6 and 7; bit 5 the letters a-f and A-F; bit 7 the digits,
  // the bit that a mask takes as it is.
  LANTERNFLY_AVX2 __m256i ClassBits(__m256i x) const noexcept {
    constexpr auto d = [](int bits) { return static_cast<char>(0x80 | bits); };
    const __m256i byLow =
        _mm256_setr_epi8(d(0), d(0x20), d(0x0D | 0x20), d(0x20), d(0x08 | 0x20), d(0x08 | 0x20),
                         d(0x04 | 0x20), d(0), d(0), d(0), 0, 0, 0x02, 0, 0x04, 0x01, d(0), d(0x20),
                         d(0x0D | 0x20), d(0x20), d(0x08 | 0x20), d(0x08 | 0x20), d(0x04 | 0x20),
                         d(0), d(0), d(0), 0, 0, 0x02, 0, 0x04, 0x01);
    const __m256i byHigh =
        _mm256_setr_epi8(0, 0, 0x01, d(0), 0x20, 0x02, 0x04 | 0x20, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0x01, d(0), 0x20, 0x02, 0x04 | 0x20, 0x08, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = Splat(0x0F);
    const __m256i low = _mm256_shuffle_epi8(byLow, _mm256_and_si256(x, nibble));
    const __m256i high =
        _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
    return _mm256_and_si256(low, high);
  }
  // The bytes outside `classes`, like OfKinds.
  LANTERNFLY_AVX2 __m256i Classes(__m256i x, char classes) const noexcept {
    const __m256i shared = _mm256_and_si256(ClassBits(x), Splat(classes));
    return _mm256_cmpeq_epi8(shared, _mm256_setzero_si256());
  }
  LANTERNFLY_AVX2 static std::uint64_t Mask(__m256i low, __m256i high) noexcept {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
           (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32);
  }

  LANTERNFLY_AVX2 __m256i Splat(char c) const noexcept {
    return _mm256_load_si256(
        reinterpret_cast<const __m256i*>(&splats_[static_cast<unsigned char>(c)]));
  }

  __m256i low_;
  __m256i high_;
  const std::array<char, 32>* splats_;
};

}  // namespace

std::optional<Structure> ScanSse2(std::string_view text, std::size_t start) {
  return ScanBlocks<Sse2Block>(text, start);
}

// Flattened so that the AVX2 block functions are inlined into the loop;
// the grammar's out-of-line calls stay calls.
__attribute__((target("avx2,pclmul,bmi,bmi2"), flatten)) std::optional<Structure> ScanAvx2(
    std::string_view text, std::size_t start) {
  return ScanBlocks<Avx2Block>(text, start);
}

// The AVX2 path needs the instructions, the carry-less multiply, BMI1 and
// BMI2, and an operating system that saves the upper halves of the vector registers
// (bits 1 and 2 of XCR0).
bool HasAvx2() noexcept {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    if (a < 7) return false;
    __cpuid(1, a, b, c, d);
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0 || (c & bit_PCLMUL) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return false;
    __cpuid_count(7, 0, a, b, c, d);
    constexpr unsigned kNeeded = bit_AVX2 | bit_BMI | bit_BMI2;
    return (b & kNeeded) == kNeeded;
  }();
  return has;
}

}  // namespace input

#endif  // LANTERNFLY_X86_64
