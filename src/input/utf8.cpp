#include "input/utf8.h"

#include "platform/failure.h"

namespace input {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool InRange(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits, highest first: "20AC" gives 0x20AC. The caller guarantees that all four are
// there and are hex digits, as HexValue's -1 is not looked at.
char32_t ReadHex4(std::string_view body, std::size_t pos) {
  char32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    value = value * 16 + static_cast<char32_t>(HexValue(body[pos + i]));
  }
  return value;
}

[[noreturn]] void ThrowLoneSurrogate(char32_t unit) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string message = "a string holds the escaped surrogate \\u";
  for (int shift = 12; shift >= 0; shift -= 4) {
    message += kHex[(unit >> shift) & 0xF];
  }
  message += " without its partner";
  throw platform::Failure(platform::FailureKind::Text, message);
}

}  // namespace

// `pos` must lie inside `bytes`, as the lead byte is read unchecked. For E2 82 AC the lead leaves
// 2, then 82 makes it 0x82 and AC makes it 0x20AC, with length 3.
Utf8Step DecodeUtf8(std::string_view bytes, std::size_t pos) noexcept {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  const unsigned char lead = at(pos);
  if (lead < 0x80) return {lead, 1, true};

  // The range of the second byte depends on the lead byte; every later byte
  // is 80..BF.
  std::size_t need;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  char32_t value;
  if (InRange(lead, 0xC2, 0xDF)) {
    need = 1;
    value = lead & 0x1Fu;
  } else if (InRange(lead, 0xE0, 0xEF)) {
    need = 2;
    value = lead & 0x0Fu;
    // The narrowed ranges shut out overlong forms (after E0 and F0), surrogates (after ED) and
    // values above 0x10FFFF (after F4).
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (InRange(lead, 0xF0, 0xF4)) {
    need = 3;
    value = lead & 0x07u;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return {kReplacement, 1, false};
  }
  std::size_t length = 1;
  for (std::size_t i = 0; i < need; ++i) {
    if (pos + length >= bytes.size()) return {kReplacement, length, false};
    const unsigned char next = at(pos + length);
    // The offending byte is not counted, so the caller reads it anew: E2 82 41 gives length 2, and
    // the 41 survives as "A".
    if (!InRange(next, low, high)) return {kReplacement, length, false};
    value = (value << 6) | (next & 0x3Fu);
    ++length;
    low = 0x80;
    high = 0xBF;
  }
  return {value, length, true};
}

// Writes whatever value it gets, so callers must keep surrogates and values above 0x10FFFF out.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string DecodeJsonString(std::string_view body, IllFormed policy) {
  std::string out;
  // Enough for valid text, since no escape grows when decoded; a single ill-formed byte, though,
  // becomes the three bytes of U+FFFD.
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const char c = body[i];
    if (c == '\\') {
      const char e = body[i + 1];
      i += 2;
      switch (e) {
        case '"':
          out += '"';
          continue;
        case '\\':
          out += '\\';
          continue;
        case '/':
          out += '/';
          continue;
        case 'b':
          out += '\b';
          continue;
        case 'f':
          out += '\f';
          continue;
        case 'n':
          out += '\n';
          continue;
        case 'r':
          out += '\r';
          continue;
        case 't':
          out += '\t';
          continue;
        default:
          break;  // 'u', the only other escape the parser lets by
      }
      char32_t unit = ReadHex4(body, i);
      i += 4;
      if (unit >= 0xD800 && unit <= 0xDFFF) {
        // A high surrogate counts only when an escaped low one follows;
        // otherwise the escape alone is lone and what follows is read anew.
        const bool escapeFollows =
            unit <= 0xDBFF && i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u';
        // The 0 stands for "no escape follows" and fails the range test below just as a wrong
        // partner does.
        const char32_t low = escapeFollows ? ReadHex4(body, i + 2) : 0;
        if (low < 0xDC00 || low > 0xDFFF) {
          if (policy != IllFormed::ReplaceAll) ThrowLoneSurrogate(unit);
          AppendUtf8(out, kReplacement);
          continue;
        }
        i += 6;
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      }
      AppendUtf8(out, unit);
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x80) {
      // Plain ASCII runs are the common case; copy them in one go.
      std::size_t run = i + 1;
      while (run < body.size() && body[run] != '\\' &&
             static_cast<unsigned char>(body[run]) < 0x80) {
        ++run;
      }
      out.append(body.data() + i, run - i);
      i = run;
      continue;
    }
    const Utf8Step step = DecodeUtf8(body, i);
    if (step.valid) {
      out.append(body.data() + i, step.length);
    } else if (policy != IllFormed::Reject) {
      AppendUtf8(out, kReplacement);
    } else {
      throw platform::Failure(platform::FailureKind::Text,
                              "a string holds bytes that are not valid UTF-8");
    }
    // At least 1 even for ill-formed bytes, so the loop always advances.
    i += step.length;
  }
  return out;
}

}  // namespace input
