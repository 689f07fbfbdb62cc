#include "input/json_reader.h"

#include <optional>

#include "input/json_chars.h"
#include "input/json_scan.h"
#include "platform/failure.h"

namespace input {

namespace {

// The body of the validated string whose opening quote is at `quote`.
std::string_view BodyAt(std::string_view text, std::size_t quote) noexcept {
  const char* begin = text.data() + quote + 1;
  const char* end = text.data() + text.size();
  const char* p = begin;
  for (;;) {
    p = SkipPlainText(p, end);
    if (*p == '"') break;
    // A backslash: skip it and the character it escapes. Control characters
    // cannot occur in validated text.
    p += 2;
  }
  return {begin, static_cast<std::size_t>(p - begin)};
}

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
  // The block pass only tells valid from invalid; the bytewise pass then
  // names the first error, so the failure reads the same on every processor.
  std::optional<Structure> structure = ScanStructure(ScanPathFor(text.size()), text, start);
  if (!structure) structure = ScanBytewise(text, start);
  return Document(std::move(bytes), structure->root, std::move(structure->members));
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
  return BodyAt(Text(), offset);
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
  start_ = pos_;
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
      // After closing, the enclosing object (if any) expects a name next.
      expectName_ = depth_ > 0 && ((objects_ >> (depth_ - 1)) & 1) != 0;
      return true;
    case '"':
      span_ = BodyAt(text_, pos_);
      pos_ += span_.size() + 2;
      if (inObject && expectName_) {
        token_ = Token::Name;
        expectName_ = false;
      } else {
        token_ = Token::String;
        expectName_ = inObject;
      }
      return true;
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
