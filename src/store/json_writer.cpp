/*
 * Builds one indented JSON object as a string, with all text escaped to ASCII. The constructor
 * opens the root, member and element calls append to the innermost open container, and Finish
 * closes the root and hands the string over, so a writer serves one document. A stack with one
 * flag per open container decides both commas and indentation, and copied input values pass
 * through it too.
 */
#include "store/json_writer.h"

#include <array>

#include "input/token_copy.h"
#include "input/utf8.h"

namespace store {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

void AppendUnitEscape(std::string& out, unsigned unit) {
  const char escape[6] = {'\\',
                          'u',
                          kHex[(unit >> 12) & 0xF],
                          kHex[(unit >> 8) & 0xF],
                          kHex[(unit >> 4) & 0xF],
                          kHex[unit & 0xF]};
  out.append(escape, 6);
}

// For each ASCII byte: 0 when it stands for itself, otherwise the letter of
// its short escape, or 'u' for a \u00XX escape.
constexpr std::array<char, 128> MakeAsciiTable() {
  std::array<char, 128> table{};
  // Order matters: every control character gets 'u' first, then those with a short escape
  // overwrite it.
  for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  for (char c : {'"', '&', '\'', '+', '<', '>', '`'}) {
    table[static_cast<std::size_t>(c)] = 'u';
  }
  table['\\'] = '\\';
  table[0x7F] = 'u';
  return table;
}
constexpr std::array<char, 128> kAscii = MakeAsciiTable();

}  // namespace

void AppendEscaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      const char escape = kAscii[byte];
      if (escape == 0) {
        // Copy the whole run of bytes that stand for themselves.
        std::size_t run = i + 1;
        while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80 &&
               kAscii[static_cast<unsigned char>(text[run])] == 0) {
          ++run;
        }
        out.append(text.data() + i, run - i);
        i = run;
        continue;
      }
      if (escape == 'u') {
        AppendUnitEscape(out, byte);
      } else {
        out += '\\';
        out += escape;
      }
      ++i;
      continue;
    }
    const input::Utf8Step step = input::DecodeUtf8(text, i);
    // An ill-formed subpart decodes as U+FFFD.
    const char32_t cp = step.codePoint;
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      AppendUnitEscape(out, static_cast<unsigned>(0xD800 + (v >> 10)));
      AppendUnitEscape(out, static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
    } else {
      AppendUnitEscape(out, static_cast<unsigned>(cp));
    }
    i += step.length;
  }
}

JsonWriter::JsonWriter() {
  out_.reserve(512);
  Open('{');
}

void JsonWriter::BeginItem() {
  if (hasItems_.back()) out_ += ',';
  hasItems_.back() = true;
  out_ += "\r\n";
  // The depth includes the root, so its members are indented by two spaces and the elements of an
  // array in it by four.
  out_.append(2 * hasItems_.size(), ' ');
}

void JsonWriter::WriteName(std::string_view name) {
  BeginItem();
  WriteString(name);
  out_ += ": ";
}

void JsonWriter::Open(char bracket) {
  out_ += bracket;
  hasItems_.push_back(false);
}

void JsonWriter::Close(char bracket) {
  const bool hadItems = hasItems_.back();
  // Popped before the indentation is computed, so the bracket lines up with the line that opened
  // the container; an empty one closes on the same line, as [].
  hasItems_.pop_back();
  if (hadItems) {
    out_ += "\r\n";
    out_.append(2 * hasItems_.size(), ' ');
  }
  out_ += bracket;
}

void JsonWriter::WriteString(std::string_view text) {
  out_ += '"';
  AppendEscaped(out_, text);
  out_ += '"';
}

void JsonWriter::CopyString(std::string_view body) {
  out_ += '"';
  // The body is still in its escaped input form. It must be decoded before it is escaped again, or
  // an input \n would come out as \\n; without a backslash there is nothing to undo.
  if (body.find('\\') == std::string_view::npos) {
    AppendEscaped(out_, body);
  } else {
    AppendEscaped(out_, input::DecodeJsonString(body, input::IllFormed::Replace));
  }
  out_ += '"';
}

void JsonWriter::MemberText(std::string_view name, std::optional<std::string_view> text) {
  WriteName(name);
  // An empty string is written as "", and only nullopt becomes null.
  if (text) {
    WriteString(*text);
  } else {
    out_ += "null";
  }
}

void JsonWriter::MemberNumber(std::string_view name, std::optional<std::uint64_t> number) {
  WriteName(name);
  out_ += number ? std::to_string(*number) : "null";
}

void JsonWriter::MemberCopy(std::string_view name, const input::Document& document,
                            input::ValueRef value) {
  WriteName(name);
  // The copy continues this writer's layout: each item on a line of its
  // own, a member's value on its name's line, strings escaped as here.
  struct Sink {
    JsonWriter& writer;
    // The unnamed arguments are ignored, since the writer's own stack already knows the depth at
    // which the copy starts.
    void Item(bool, std::size_t) { writer.BeginItem(); }
    void Open(bool object, std::size_t) { writer.Open(object ? '{' : '['); }
    void Close(bool object, std::size_t, bool) { writer.Close(object ? '}' : ']'); }
    void Name(std::string_view body) {
      writer.CopyString(body);
      writer.out_ += ": ";
    }
    void String(std::string_view body) { writer.CopyString(body); }
    void Literal(std::string_view text) { writer.out_ += text; }
  } sink{*this};
  input::CopyValue(document, value, sink);
}

void JsonWriter::BeginArrayMember(std::string_view name) {
  WriteName(name);
  Open('[');
}

void JsonWriter::ElementText(std::string_view text) {
  BeginItem();
  WriteString(text);
}

void JsonWriter::EndArray() { Close(']'); }

std::string JsonWriter::Finish() {
  // Any array must have been ended by now, because this closes whichever container is innermost.
  Close('}');
  return std::move(out_);
}

}  // namespace store
