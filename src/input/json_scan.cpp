#include "input/json_scan.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/failure.h"

#if defined(__x86_64__) || defined(_M_X64)
#define LANTERNFLY_X86_64 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace input {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
constexpr std::uint64_t kLows = 0x7F7F7F7F7F7F7F7FULL;

// Nonzero when some byte of `word` is zero.
constexpr std::uint64_t HasZeroByte(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }

// Nonzero when some byte of `word` is a quotation mark, a backslash or a
// control character; may flag a byte after a true hit, never miss one.
inline std::uint64_t HasStringStop(std::uint64_t word) {
  return HasZeroByte(word ^ (kOnes * '"')) | HasZeroByte(word ^ (kOnes * '\\')) |
         ((word - kOnes * 0x20) & ~word & kHighs);
}

// ---------------------------------------------------------------------------
// The Bytewise path: a recursive-descent reading of one byte at a time that
// names the first error. The block paths only say yes or no; when they say
// no, this path runs to say why.

class BytewiseParser {
 public:
  BytewiseParser(std::string_view text, std::size_t start)
      : begin_(text.data()), p_(text.data() + start), end_(text.data() + text.size()) {}

  Structure Run() {
    Structure out;
    SkipSpace();
    if (p_ == end_) Fail("the input holds no JSON value");
    out.root = Offset();
    const bool rootIsObject = *p_ == '{';
    int depth = 0;
    std::uint64_t objects = 0;  // bit d set: the level opened at depth d is an object

    // `state` says what the grammar expects next.
    enum { kValue, kAfterValue, kName } state = kValue;
    for (;;) {
      if (state == kName) {
        if (p_ == end_ || *p_ != '"') Fail("expected a member name");
        const std::size_t name = Offset();
        ScanString();
        SkipSpace();
        if (p_ == end_ || *p_ != ':') Fail("expected ':' after a member name");
        ++p_;
        SkipSpace();
        if (depth == 1 && rootIsObject) out.members.push_back({name, Offset()});
        state = kValue;
        continue;
      }
      if (state == kValue) {
        if (p_ == end_) Fail("the input ends where a value was expected");
        switch (*p_) {
          case '{':
          case '[': {
            if (depth == kMaxDepth) {
              Fail("arrays and objects nest more than 64 levels deep");
            }
            const bool isObject = *p_ == '{';
            if (isObject)
              objects |= std::uint64_t{1} << depth;
            else
              objects &= ~(std::uint64_t{1} << depth);
            ++depth;
            ++p_;
            SkipSpace();
            if (p_ != end_ && *p_ == (isObject ? '}' : ']')) {
              ++p_;
              --depth;
              state = kAfterValue;
            } else {
              state = isObject ? kName : kValue;
            }
            continue;
          }
          case '"':
            ScanString();
            break;
          case 't':
            ScanLiteral("true");
            break;
          case 'f':
            ScanLiteral("false");
            break;
          case 'n':
            ScanLiteral("null");
            break;
          default:
            ScanNumber();
            break;
        }
        state = kAfterValue;
        continue;
      }
      // kAfterValue
      SkipSpace();
      if (depth == 0) break;
      const bool inObject = ((objects >> (depth - 1)) & 1) != 0;
      if (p_ == end_) Fail("the input ends inside an array or object");
      if (*p_ == ',') {
        ++p_;
        SkipSpace();
        state = inObject ? kName : kValue;
      } else if (*p_ == (inObject ? '}' : ']')) {
        ++p_;
        --depth;
      } else {
        Fail(inObject ? "expected ',' or '}'" : "expected ',' or ']'");
      }
    }
    if (p_ != end_) Fail("the input holds more than one JSON value");
    return out;
  }

 private:
  std::size_t Offset() const { return static_cast<std::size_t>(p_ - begin_); }

  [[noreturn]] void Fail(const char* what) const {
    throw platform::Failure(
        platform::FailureKind::Syntax,
        std::string("invalid JSON at byte ") + std::to_string(Offset()) + ": " + what);
  }

  void SkipSpace() {
    while (p_ != end_ && IsSpace(*p_)) ++p_;
  }

  void ScanString() {
    ++p_;  // the opening quote
    for (;;) {
      p_ = SkipPlainText(p_, end_);
      if (p_ == end_) Fail("a string is not closed");
      const char c = *p_;
      if (c == '"') {
        ++p_;
        return;
      }
      if (c != '\\') Fail("a string holds an unescaped control character");
      if (end_ - p_ < 2) Fail("a string is not closed");
      switch (p_[1]) {
        case '"':
        case '\\':
        case '/':
        case 'b':
        case 'f':
        case 'n':
        case 'r':
        case 't':
          p_ += 2;
          break;
        case 'u':
          if (end_ - p_ < 6 || !IsHex(p_[2]) || !IsHex(p_[3]) || !IsHex(p_[4]) || !IsHex(p_[5])) {
            Fail("a \\u escape needs four hexadecimal digits");
          }
          p_ += 6;
          break;
        default:
          Fail("a string holds an unknown escape");
      }
    }
  }

  void ScanLiteral(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      Fail("unknown literal");
    }
    p_ += word.size();
  }

  void ScanNumber() {
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !IsDigit(*p_)) Fail("unexpected character");
    if (*p_ == '0') {
      ++p_;
    } else {
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ != end_ && *p_ == '.') {
      ++p_;
      if (p_ == end_ || !IsDigit(*p_)) Fail("a fraction needs digits");
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
    if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
      ++p_;
      if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      if (p_ == end_ || !IsDigit(*p_)) Fail("an exponent needs digits");
      while (p_ != end_ && IsDigit(*p_)) ++p_;
    }
  }

  const char* begin_;
  const char* p_;
  const char* end_;
};

// ---------------------------------------------------------------------------
// The block paths work in two steps. The first looks at 64 bytes at a time
// and turns them into bit masks (bit i for byte i): which bytes are
// quotation marks, backslashes, control characters, structural characters
// and whitespace. From those it works out, without looking at the bytes one
// by one, which bytes lie inside strings, checks that no string holds a
// control character, and finds the tokens: structural characters outside
// strings, opening quotes, and the first byte of every run of other bytes
// outside strings (a number or literal, or an error). The second step,
// Grammar below, takes the tokens in order and checks the grammar on them
// alone, reading bytes only to check numbers, literals and escapes.

// What may follow a backslash; 'u' also needs four hexadecimal digits.
constexpr bool IsEscapeLetter(char c) {
  return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' ||
         c == 't' || c == 'u';
}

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

#if defined(LANTERNFLY_X86_64)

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

#define LANTERNFLY_AVX2 __attribute__((target("avx2")))

class Avx2Block {
 public:
  LANTERNFLY_AVX2 explicit Avx2Block(const char* p) noexcept
      : low_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
        high_(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))) {}

  LANTERNFLY_AVX2 std::uint64_t Equal(char c) const noexcept {
    const __m256i k = _mm256_set1_epi8(c);
    return Mask(_mm256_cmpeq_epi8(low_, k), _mm256_cmpeq_epi8(high_, k));
  }
  LANTERNFLY_AVX2 std::uint64_t Control() const noexcept {
    const __m256i last = _mm256_set1_epi8(0x1F);
    return Mask(_mm256_cmpeq_epi8(_mm256_max_epu8(low_, last), last),
                _mm256_cmpeq_epi8(_mm256_max_epu8(high_, last), last));
  }
  LANTERNFLY_AVX2 std::uint64_t Structural() const noexcept {
    return Mask(StructuralBytes(low_), StructuralBytes(high_));
  }
  LANTERNFLY_AVX2 std::uint64_t Space() const noexcept {
    return Mask(SpaceBytes(low_), SpaceBytes(high_));
  }
  LANTERNFLY_AVX2 std::uint64_t EscapeLetters(std::uint64_t at) const noexcept {
    return at & Mask(Classes(low_, 0x0F), Classes(high_, 0x0F));
  }
  LANTERNFLY_AVX2 std::uint64_t HexDigits(std::uint64_t at) const noexcept {
    return at & Mask(Classes(low_, 0x30), Classes(high_, 0x30));
  }

 private:
  LANTERNFLY_AVX2 static __m256i StructuralBytes(__m256i x) noexcept {
    const __m256i folded = _mm256_or_si256(x, _mm256_set1_epi8(0x20));
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(folded, _mm256_set1_epi8('{')),
                                           _mm256_cmpeq_epi8(folded, _mm256_set1_epi8('}'))),
                           _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(':')),
                                           _mm256_cmpeq_epi8(x, _mm256_set1_epi8(','))));
  }
  LANTERNFLY_AVX2 static __m256i SpaceBytes(__m256i x) noexcept {
    return _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(' ')),
                                           _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\t'))),
                           _mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('\n')),
                                           _mm256_cmpeq_epi8(x, _mm256_set1_epi8('\r'))));
  }
  // Byte classes looked up by nibble: a byte is in a class when the entry
  // for its low nibble and the entry for its high nibble share a bit of
  // `classes`. Bits 0-3 mark the letters that may follow a backslash, by
  // high nibble 2, 5, 6 and 7; bit 4 the digits; bit 5 the letters a-f and
  // A-F.
  LANTERNFLY_AVX2 static __m256i Classes(__m256i x, char classes) noexcept {
    const __m256i byLow = _mm256_setr_epi8(
        0x10, 0x30, 0x0D | 0x30, 0x10 | 0x20, 0x18 | 0x20, 0x18 | 0x20, 0x14 | 0x20, 0x10, 0x10,
        0x10, 0, 0, 0x02, 0, 0x04, 0x01, 0x10, 0x30, 0x0D | 0x30, 0x10 | 0x20, 0x18 | 0x20,
        0x18 | 0x20, 0x14 | 0x20, 0x10, 0x10, 0x10, 0, 0, 0x02, 0, 0x04, 0x01);
    const __m256i byHigh =
        _mm256_setr_epi8(0, 0, 0x01, 0x10, 0x20, 0x02, 0x04 | 0x20, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                         0, 0x01, 0x10, 0x20, 0x02, 0x04 | 0x20, 0x08, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_shuffle_epi8(byLow, _mm256_and_si256(x, nibble));
    const __m256i high =
        _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(x, 4), nibble));
    const __m256i shared = _mm256_and_si256(_mm256_and_si256(low, high), _mm256_set1_epi8(classes));
    return _mm256_xor_si256(_mm256_cmpeq_epi8(shared, _mm256_setzero_si256()),
                            _mm256_set1_epi8(-1));
  }
  LANTERNFLY_AVX2 static std::uint64_t Mask(__m256i low, __m256i high) noexcept {
    return std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(low))} |
           (std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(high))} << 32);
  }

  __m256i low_;
  __m256i high_;
};

#endif  // LANTERNFLY_X86_64

// Bit i set when an odd number of bits at or below i are set: with the
// quotes of a block, the bytes from an opening quote up to (not including)
// its closing quote.
constexpr std::uint64_t PrefixXor(std::uint64_t x) {
  x ^= x << 1;
  x ^= x << 2;
  x ^= x << 4;
  x ^= x << 8;
  x ^= x << 16;
  x ^= x << 32;
  return x;
}

// The bytes that may follow a number or literal.
constexpr auto kEndsToken = [] {
  std::array<bool, 256> ends{};
  for (const char c : {' ', '\t', '\n', '\r', '"', ',', ':', '[', ']', '{', '}'}) {
    ends[static_cast<unsigned char>(c)] = true;
  }
  return ends;
}();

// Checks the grammar on the tokens that the block step finds, in order.
class Grammar {
 public:
  Grammar(std::string_view text, Structure& out) noexcept : text_(text), out_(out) {}

  // Takes the token at `pos`: a structural character, an opening quote or
  // the first byte of a run outside strings. False when it breaks the rules.
  bool Take(std::size_t pos) {
    const char c = text_[pos];
    switch (expect_) {
      case Expect::Root:
        out_.root = pos;
        rootIsObject_ = c == '{';
        return Value(pos, c);
      case Expect::ValueOrEnd:
        if (c == ']') return Close();
        return Value(pos, c);
      case Expect::Value:
        return Value(pos, c);
      case Expect::NameOrEnd:
        if (c == '}') return Close();
        [[fallthrough]];
      case Expect::Name:
        if (c != '"') return false;
        name_ = pos;
        expect_ = Expect::Colon;
        return true;
      case Expect::Colon:
        if (c != ':') return false;
        memberFollows_ = depth_ == 1 && rootIsObject_;
        expect_ = Expect::Value;
        return true;
      case Expect::AfterValue:
        if (c == ',') {
          expect_ = InObject() ? Expect::Name : Expect::Value;
          return true;
        }
        if (c == (InObject() ? '}' : ']')) return Close();
        return false;
      case Expect::Done:
        break;
    }
    return false;
  }

  // True when the tokens so far make exactly one whole value.
  bool Complete() const noexcept { return expect_ == Expect::Done; }

 private:
  enum class Expect { Root, Value, ValueOrEnd, Name, NameOrEnd, Colon, AfterValue, Done };

  bool InObject() const noexcept { return ((objects_ >> (depth_ - 1)) & 1) != 0; }

  bool Value(std::size_t pos, char c) {
    if (memberFollows_) {
      out_.members.push_back({name_, pos});
      memberFollows_ = false;
    }
    switch (c) {
      case '{':
      case '[':
        if (depth_ == kMaxDepth) return false;
        if (c == '{')
          objects_ |= std::uint64_t{1} << depth_;
        else
          objects_ &= ~(std::uint64_t{1} << depth_);
        ++depth_;
        expect_ = c == '{' ? Expect::NameOrEnd : Expect::ValueOrEnd;
        return true;
      case '"':
        break;
      case '}':
      case ']':
      case ',':
      case ':':
        return false;
      case 't':
        if (!Word(pos, "true")) return false;
        break;
      case 'f':
        if (!Word(pos, "false")) return false;
        break;
      case 'n':
        if (!Word(pos, "null")) return false;
        break;
      default:
        if (!Number(pos)) return false;
        break;
    }
    expect_ = depth_ == 0 ? Expect::Done : Expect::AfterValue;
    return true;
  }

  bool Close() noexcept {
    --depth_;
    expect_ = depth_ == 0 ? Expect::Done : Expect::AfterValue;
    return true;
  }

  // A number or literal must end where whitespace, a structural character,
  // a quotation mark or the text begins; anything else would be a byte the
  // token steps over unchecked.
  bool EndsAt(std::size_t pos) const noexcept {
    return pos == text_.size() || kEndsToken[static_cast<unsigned char>(text_[pos])];
  }

  bool Word(std::size_t pos, std::string_view word) const noexcept {
    return text_.size() - pos >= word.size() && text_.compare(pos, word.size(), word) == 0 &&
           EndsAt(pos + word.size());
  }

  bool Number(std::size_t pos) const noexcept {
    const std::size_t size = text_.size();
    auto digits = [&] {
      const std::size_t from = pos;
      while (pos != size && IsDigit(text_[pos])) ++pos;
      return pos != from;
    };
    if (text_[pos] == '-') ++pos;
    if (pos == size || !IsDigit(text_[pos])) return false;
    if (text_[pos] == '0') {
      ++pos;
    } else {
      digits();
    }
    if (pos != size && text_[pos] == '.') {
      ++pos;
      if (!digits()) return false;
    }
    if (pos != size && (text_[pos] == 'e' || text_[pos] == 'E')) {
      ++pos;
      if (pos != size && (text_[pos] == '+' || text_[pos] == '-')) ++pos;
      if (!digits()) return false;
    }
    return EndsAt(pos);
  }

  std::string_view text_;
  Structure& out_;
  Expect expect_ = Expect::Root;
  int depth_ = 0;
  std::uint64_t objects_ = 0;  // bit d set: the level opened at depth d is an object
  bool rootIsObject_ = false;
  bool memberFollows_ = false;
  std::size_t name_ = 0;
};

// What the block step carries from one block to the next.
struct Carry {
  bool escape = false;       // the next block's first byte is escaped
  std::uint64_t inside = 0;  // all ones when the next block begins inside a string
  bool run = false;          // the last byte was part of a run outside strings
  std::uint64_t hex = 0;     // bytes of the next block that must be hexadecimal digits
};

constexpr std::uint64_t kEvenBits = 0x5555555555555555ULL;

// The bytes escaped by a backslash among `backslashes`, without a branch.
// In a run of backslashes every other one, from the first, escapes the
// byte after it, so which bytes are escaped depends on whether the run
// starts at an even or an odd position. Adding a run's first bit to the
// mask carries through the run and leaves the bits from its start to the
// byte after it flipped, which marks the run; the escaped bytes are then
// those that follow a backslash, at the parity opposite to the run's
// start. `carry` says whether the block's first byte is escaped, and on
// return whether the next block's is.
inline std::uint64_t Escaped(std::uint64_t backslashes, bool& carry) noexcept {
  const std::uint64_t carried = carry ? 1 : 0;
  backslashes &= ~carried;  // an escaped backslash escapes nothing
  const std::uint64_t starts = backslashes & ~(backslashes << 1);
  const std::uint64_t evenStarts = starts & kEvenBits;
  const std::uint64_t oddStarts = starts & ~kEvenBits;
  const std::uint64_t evenRuns = (backslashes + evenStarts) ^ backslashes;
  std::uint64_t oddSum;
  carry = __builtin_add_overflow(backslashes, oddStarts, &oddSum);
  const std::uint64_t oddRuns = oddSum ^ backslashes;
  const std::uint64_t follows = backslashes << 1;
  return carried | (follows & ((evenRuns & ~kEvenBits) | (oddRuns & kEvenBits)));
}

// One block at text[base..base + 64) whose bytes `block` holds: updates the
// carry and hands its tokens to the grammar. False when the text is invalid.
template <typename Block>
inline bool ScanBlock(const Block& block, std::size_t base, Carry& carry, Grammar& grammar) {
  const std::uint64_t backslashes = block.Equal('\\');
  std::uint64_t quotes = block.Equal('"');
  if (backslashes != 0 || carry.escape || carry.hex != 0) {
    // Escapes outside strings are checked too: a backslash outside a
    // string makes the text invalid anyway, so this refuses no valid text.
    const std::uint64_t escaped = Escaped(backslashes, carry.escape);
    if (block.EscapeLetters(escaped) != escaped) return false;
    // The four bytes after a 'u' must be hexadecimal digits, some of them
    // perhaps in the next block.
    const std::uint64_t u = escaped & block.Equal('u');
    if ((u | carry.hex) != 0) {
      const std::uint64_t hex = carry.hex | (u << 1) | (u << 2) | (u << 3) | (u << 4);
      if (block.HexDigits(hex) != hex) return false;
      carry.hex = (u >> 60) | (u >> 61) | (u >> 62) | (u >> 63);
    }
    quotes &= ~escaped;
  }
  const std::uint64_t inside = quotes == 0 ? carry.inside : PrefixXor(quotes) ^ carry.inside;
  carry.inside = std::uint64_t{0} - (inside >> 63);
  if ((block.Control() & inside) != 0) return false;
  if (inside == ~std::uint64_t{0} && quotes == 0) {
    // The whole block is string content, so it holds no tokens.
    carry.run = false;
    return true;
  }
  const std::uint64_t structural = block.Structural() & ~inside;
  const std::uint64_t run = ~(structural | block.Space() | quotes | inside);
  const std::uint64_t runStarts = run & ~((run << 1) | std::uint64_t{carry.run});
  carry.run = (run >> 63) != 0;
  for (std::uint64_t tokens = structural | (quotes & inside) | runStarts; tokens != 0;
       tokens &= tokens - 1) {
    if (!grammar.Take(base + static_cast<std::size_t>(std::countr_zero(tokens)))) return false;
  }
  return true;
}

template <typename Block>
inline std::optional<Structure> ScanBlocks(std::string_view text, std::size_t start) {
  Structure out;
  Grammar grammar(text, out);
  Carry carry;
  std::size_t base = start;
  for (; text.size() - base >= 64; base += 64) {
    if (!ScanBlock(Block(text.data() + base), base, carry, grammar)) return std::nullopt;
  }
  if (base < text.size()) {
    // The last bytes, padded with spaces, which make no tokens.
    char tail[64];
    std::memset(tail, ' ', sizeof tail);
    std::memcpy(tail, text.data() + base, text.size() - base);
    if (!ScanBlock(Block(tail), base, carry, grammar)) return std::nullopt;
  }
  if (carry.inside != 0 || carry.hex != 0 || !grammar.Complete()) return std::nullopt;
  return out;
}

std::optional<Structure> ScanPortable(std::string_view text, std::size_t start) {
  return ScanBlocks<PortableBlock>(text, start);
}

#if defined(LANTERNFLY_X86_64)
std::optional<Structure> ScanSse2(std::string_view text, std::size_t start) {
  return ScanBlocks<Sse2Block>(text, start);
}

// Flattened so that the AVX2 block functions are inlined into the loop;
// the grammar's out-of-line calls stay calls.
__attribute__((target("avx2"), flatten)) std::optional<Structure> ScanAvx2(std::string_view text,
                                                                           std::size_t start) {
  return ScanBlocks<Avx2Block>(text, start);
}

// Asks the processor once. The AVX2 path needs the instructions and an
// operating system that saves the upper halves of the vector registers
// (bits 1 and 2 of XCR0).
bool HasAvx2() noexcept {
  static const bool has = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0, a, b, c, d);
    if (a < 7) return false;
    __cpuid(1, a, b, c, d);
    if ((c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return false;
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    if ((low & 6) != 6) return false;
    __cpuid_count(7, 0, a, b, c, d);
    return (b & bit_AVX2) != 0;
  }();
  return has;
}
#endif

}  // namespace

std::vector<ScanPath> AvailableScanPaths() {
  std::vector<ScanPath> paths = {ScanPath::Bytewise, ScanPath::Portable};
#if defined(LANTERNFLY_X86_64)
  paths.push_back(ScanPath::Sse2);
  if (HasAvx2()) paths.push_back(ScanPath::Avx2);
#endif
  return paths;
}

ScanPath FastestScanPath() noexcept {
#if defined(LANTERNFLY_X86_64)
  return HasAvx2() ? ScanPath::Avx2 : ScanPath::Sse2;
#else
  // Without vector registers the block masks cost more than they save: the
  // bytewise pass, whose string scan reads eight bytes a word, is the faster
  // portable choice until a vector block exists for this processor.
  return ScanPath::Bytewise;
#endif
}

ScanPath ScanPathFor(std::size_t size) noexcept {
  // Asking the processor what it has costs tens of microseconds in a
  // virtual machine, more than the faster path saves on a small text.
#if defined(LANTERNFLY_X86_64)
  constexpr std::size_t kAskAbove = std::size_t{256} << 10;
  if (size < kAskAbove) return ScanPath::Sse2;
#else
  (void)size;
#endif
  return FastestScanPath();
}

std::optional<Structure> ScanStructure(ScanPath path, std::string_view text, std::size_t start) {
  switch (path) {
    case ScanPath::Bytewise:
      try {
        return ScanBytewise(text, start);
      } catch (const platform::Failure&) {
        return std::nullopt;
      }
    case ScanPath::Portable:
      break;
#if defined(LANTERNFLY_X86_64)
    case ScanPath::Sse2:
      return ScanSse2(text, start);
    case ScanPath::Avx2:
      return ScanAvx2(text, start);
#else
    case ScanPath::Sse2:
    case ScanPath::Avx2:
      break;
#endif
  }
  return ScanPortable(text, start);
}

Structure ScanBytewise(std::string_view text, std::size_t start) {
  return BytewiseParser(text, start).Run();
}

const char* SkipPlainText(const char* p, const char* end) noexcept {
#if defined(LANTERNFLY_X86_64)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i lastControl = _mm_set1_epi8(0x1F);
  while (end - p >= 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // A byte is a control character when its unsigned maximum with 0x1F
    // is 0x1F itself.
    const __m128i stops =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)),
                     _mm_cmpeq_epi8(_mm_max_epu8(bytes, lastControl), lastControl));
    const int mask = _mm_movemask_epi8(stops);
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    if (HasStringStop(word) != 0) break;
    p += 8;
  }
  while (p < end) {
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++p;
  }
  return p;
}

}  // namespace input
