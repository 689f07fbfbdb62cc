#include "input/json_reader.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <string>

#include "platform/failure.h"

namespace input {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighs = 0x8080808080808080ULL;

// Nonzero when some byte of `word` is zero.
constexpr std::uint64_t HasZeroByte(std::uint64_t word) { return (word - kOnes) & ~word & kHighs; }

// Nonzero when some byte of `word` is a quotation mark, a backslash or a
// control character; may flag a byte after a true hit, never miss one.
inline std::uint64_t HasStringStop(std::uint64_t word) {
  return HasZeroByte(word ^ (kOnes * '"')) | HasZeroByte(word ^ (kOnes * '\\')) |
         ((word - kOnes * 0x20) & ~word & kHighs);
}

// Skips string content that needs no attention: everything but quotation
// marks, backslashes and control characters, sixteen bytes at a time where
// the processor has SSE2 and eight elsewhere.
inline const char* SkipPlain(const char* p, const char* end) {
#if defined(__SSE2__)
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
    if (mask != 0) return p + __builtin_ctz(static_cast<unsigned>(mask));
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

class Parser {
 public:
  Parser(std::string_view text, std::size_t start)
      : begin_(text.data()), p_(text.data() + start), end_(text.data() + text.size()) {}

  // Validates the whole text and returns the root's offset.
  std::size_t Run(std::vector<RootMember>& members) {
    SkipSpace();
    if (p_ == end_) Fail("the input holds no JSON value");
    const std::size_t root = Offset();
    const bool rootIsObject = *p_ == '{';
    int depth = 0;
    std::uint64_t objects = 0;  // bit d set: level d + 1 is an object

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
        if (depth == 1 && rootIsObject) members.push_back({name, Offset()});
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
    return root;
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
      p_ = SkipPlain(p_, end_);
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

}  // namespace

Document Document::Parse(platform::ByteBuffer bytes, ParseOptions options) {
  const std::string_view text = bytes.View();
  std::size_t start = 0;
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    if (!options.skipByteOrderMark) {
      throw platform::Failure(platform::FailureKind::Syntax,
                              "invalid JSON at byte 0: a byte order mark");
    }
    start = 3;
  }
  std::vector<RootMember> members;
  const std::size_t root = Parser(text, start).Run(members);
  return Document(std::move(bytes), root, std::move(members));
}

Kind Document::KindOf(ValueRef value) const noexcept {
  switch (Text()[value.offset]) {
    case '{':
      return Kind::Object;
    case '[':
      return Kind::Array;
    case '"':
      return Kind::String;
    case 't':
      return Kind::True;
    case 'f':
      return Kind::False;
    case 'n':
      return Kind::Null;
    default:
      return Kind::Number;
  }
}

std::string_view Document::StringBody(std::size_t offset) const noexcept {
  const std::string_view text = Text();
  const char* p = text.data() + offset + 1;
  const char* end = text.data() + text.size();
  for (;;) {
    p = SkipPlain(p, end);
    if (*p == '"') break;
    // A backslash: skip it and the character it escapes. Control characters
    // cannot occur in validated text.
    p += 2;
  }
  return {text.data() + offset + 1, static_cast<std::size_t>(p - (text.data() + offset + 1))};
}

TokenWalker::TokenWalker(const Document& document, ValueRef value) noexcept
    : text_(document.Text()), pos_(value.offset) {}

bool TokenWalker::Next() noexcept {
  if (started_ && depth_ == 0) return false;
  started_ = true;
  // Separators carry no information in validated text.
  while (IsSpace(text_[pos_]) || text_[pos_] == ',' || text_[pos_] == ':') {
    ++pos_;
  }
  const char c = text_[pos_];
  const bool inObject = depth_ > 0 && ((objects_ >> (depth_ - 1)) & 1) != 0;
  switch (c) {
    case '{':
    case '[':
      if (c == '{')
        objects_ |= std::uint64_t{1} << depth_;
      else
        objects_ &= ~(std::uint64_t{1} << depth_);
      ++depth_;
      ++pos_;
      token_ = c == '{' ? Token::BeginObject : Token::BeginArray;
      expectName_ = c == '{';
      return true;
    case '}':
    case ']':
      --depth_;
      ++pos_;
      token_ = c == '}' ? Token::EndObject : Token::EndArray;
      expectName_ = false;
      {
        // After closing, the enclosing object (if any) expects a name next.
        const bool parentIsObject = depth_ > 0 && ((objects_ >> (depth_ - 1)) & 1) != 0;
        expectName_ = parentIsObject;
      }
      return true;
    case '"': {
      const char* begin = text_.data() + pos_ + 1;
      const char* end = text_.data() + text_.size();
      const char* p = begin;
      for (;;) {
        p = SkipPlain(p, end);
        if (*p == '"') break;
        p += 2;
      }
      span_ = {begin, static_cast<std::size_t>(p - begin)};
      pos_ = static_cast<std::size_t>(p + 1 - text_.data());
      if (inObject && expectName_) {
        token_ = Token::Name;
        expectName_ = false;
      } else {
        token_ = Token::String;
        expectName_ = inObject;
      }
      return true;
    }
    case 't':
      pos_ += 4;
      token_ = Token::True;
      break;
    case 'f':
      pos_ += 5;
      token_ = Token::False;
      break;
    case 'n':
      pos_ += 4;
      token_ = Token::Null;
      break;
    default: {
      const std::size_t start = pos_;
      while (pos_ < text_.size()) {
        const char d = text_[pos_];
        if (!(IsDigit(d) || d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E')) {
          break;
        }
        ++pos_;
      }
      span_ = text_.substr(start, pos_ - start);
      token_ = Token::Number;
      break;
    }
  }
  expectName_ = inObject;
  return true;
}

}  // namespace input
