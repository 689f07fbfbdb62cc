// The bytewise path of the validating pass, and the string scan that the
// reader's navigation shares with it.
#include <cstdint>
#include <cstring>
#include <string>

#include "input/json_chars.h"
#include "input/json_scan.h"
#include "input/scan_paths.h"
#include "platform/failure.h"

#if defined(LANTERNFLY_X86_64)
#include <immintrin.h>
#endif

namespace input {

namespace {

// Nonzero when some byte of `word` is a quotation mark, a backslash or a
// control character; may flag a byte after a true hit, never miss one.
inline std::uint64_t HasStringStop(std::uint64_t word) {
  // The subtraction sets a byte's high bit when the byte is below 0x20: 0x1F - 0x20 gives 0xFF.
  // `~word` drops bytes of 0x80 and above, so UTF-8 text is not taken for control characters. A
  // borrow out of a control character can flag a 0x20 in the next byte up, which is the false hit
  // allowed above.
  return HasZeroByte(word ^ (kOnes * '"')) | HasZeroByte(word ^ (kOnes * '\\')) |
         ((word - kOnes * 0x20) & ~word & kHighs);
}

// A recursive-descent reading of one byte at a time that names the first
// error. The block paths only say yes or no; when they say no, this path
// runs to say why.

class BytewiseParser {
 public:
  // `begin_` stays at the start of `text` even when `start` is not zero, so every offset, in the
  // result and in error messages, counts from the start of the whole text. `start` must not exceed
  // `text.size()`.
  BytewiseParser(std::string_view text, std::size_t start)
      : begin_(text.data()), p_(text.data() + start), end_(text.data() + text.size()) {}

  // One loop stands in for recursion: `depth` counts the open levels and `objects` remembers the
  // kind of each, so nesting uses no call stack. It either returns a complete Structure or throws
  // through Fail.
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
        // Only the root object's own members are recorded: the offset of the name's opening quote
        // and that of the value's first byte. The value is still unread here; if it proves bad,
        // Fail throws and `out` is lost with it.
        if (depth == 1 && rootIsObject) out.members.push_back({name, Offset()});
        state = kValue;
        continue;
      }
      if (state == kValue) {
        if (p_ == end_) Fail("the input ends where a value was expected");
        switch (*p_) {
          case '{':
          case '[': {
            // This must come before the shifts below, which are defined only for a depth under 64.
            if (depth == kMaxDepth) {
              Fail("arrays and objects nest more than 64 levels deep");
            }
            // Both branches write the bit because closing a level leaves it stale. In `[{},[1]]`
            // the `{` sets bit 1, and the second `[` must clear it, or its `]` would be refused.
            const bool isObject = *p_ == '{';
            if (isObject)
              objects |= std::uint64_t{1} << depth;
            else
              objects &= ~(std::uint64_t{1} << depth);
            ++depth;
            ++p_;
            SkipSpace();
            // A closing bracket in place of a first element is accepted only here. After a comma
            // the state demands a name or a value, so `[1,]` and `{"a":1,}` fail.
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
          // Any other byte lands here too; ScanNumber rejects it as an unexpected character.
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
        // The state stays kAfterValue, since the closed container is itself a finished value of
        // the level around it.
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

  // The reported offset is wherever `p_` stands, so callers must not move past the offending byte
  // before failing.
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
      // This stops only at the end, a quote, a backslash or a control character, so whatever is
      // neither quote nor backslash below is a control character.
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
          // The length test comes first so that `p_[2]` to `p_[5]` are read only when all six
          // bytes of the escape are there.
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

  // The byte after the word is not examined; in `truex` the `x` is refused by Run, which expects a
  // comma, a closing bracket or the end.
  void ScanLiteral(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() ||
        std::memcmp(p_, word.data(), word.size()) != 0) {
      Fail("unknown literal");
    }
    p_ += word.size();
  }

  // Needs `p_` before `end_`, which Run has checked.
  void ScanNumber() {
    if (*p_ == '-') ++p_;
    if (p_ == end_ || !IsDigit(*p_)) Fail("unexpected character");
    // A leading zero stands alone: `01` stops after the `0`, and Run then fails on the `1`.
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
}  // namespace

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
    // Bit i of the mask is byte i, so the lowest set bit is the first stop.
    if (mask != 0) return p + std::countr_zero(static_cast<unsigned>(mask));
    p += 16;
  }
#endif
  while (end - p >= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    // A hit only says that a stop lies within these eight bytes; the loop below finds which one.
    if (HasStringStop(word) != 0) break;
    p += 8;
  }
  while (p < end) {
    // Where plain `char` is signed, bytes from 0x80 up would be negative and pass for control
    // characters without this cast.
    const auto c = static_cast<unsigned char>(*p);
    if (c == '"' || c == '\\' || c < 0x20) break;
    ++p;
  }
  return p;
}

}  // namespace input
