#include "sessions/model/json_out.h"

#include "input/token_copy.h"
#include "input/utf8.h"
#include "sessions/model/text.h"

namespace sessions {

void JsonOut::Indent() {
  if (!indented_) return;
  out_ += '\n';
  out_.append(2 * hasItems_.size(), ' ');
}

void JsonOut::BeginValue() {
  if (afterName_) {
    afterName_ = false;
    return;
  }
  if (hasItems_.empty()) return;
  if (hasItems_.back()) out_ += ',';
  hasItems_.back() = true;
  Indent();
}

void JsonOut::Open(char bracket) {
  BeginValue();
  out_ += bracket;
  hasItems_.push_back(false);
}

void JsonOut::Close(char bracket) {
  const bool hadItems = hasItems_.back();
  hasItems_.pop_back();
  if (hadItems) Indent();
  out_ += bracket;
}

void JsonOut::BeginObject() { Open('{'); }
void JsonOut::EndObject() { Close('}'); }
void JsonOut::BeginArray() { Open('['); }
void JsonOut::EndArray() { Close(']'); }

void JsonOut::Name(std::string_view name) {
  BeginValue();
  Quoted(name);
  out_ += indented_ ? ": " : ":";
  afterName_ = true;
}

void JsonOut::Quoted(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      // Text from file names may be ill-formed; the output is always UTF-8.
      const input::Utf8Step step = input::DecodeUtf8(text, i);
      if (step.valid) {
        out_.append(text.substr(i, step.length));
      } else {
        out_ += "\xEF\xBF\xBD";
      }
      i += step.length;
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F) {
          out_ += "\\u00";
          out_ += kHex[byte >> 4];
          out_ += kHex[byte & 0xF];
        } else {
          out_ += c;
        }
    }
  }
  out_ += '"';
}

void JsonOut::Text(std::string_view text) {
  BeginValue();
  Quoted(text);
}

void JsonOut::OptionalText(const std::optional<std::string>& text) {
  if (text) {
    Text(*text);
  } else {
    Null();
  }
}

void JsonOut::Null() {
  BeginValue();
  out_ += "null";
}

void JsonOut::Bool(bool value) {
  BeginValue();
  out_ += value ? "true" : "false";
}

void JsonOut::OptionalBool(std::optional<bool> value) {
  if (value) {
    Bool(*value);
  } else {
    Null();
  }
}

void JsonOut::Integer(long long value) {
  BeginValue();
  out_ += std::to_string(value);
}

void JsonOut::Copy(const input::Document& document, input::ValueRef value) {
  // The copy takes this builder's layout and its escaping by JSON rules.
  struct Sink {
    JsonOut& json;
    void Item(bool, std::size_t) {}
    void Open(bool object, std::size_t) { object ? json.BeginObject() : json.BeginArray(); }
    void Close(bool object, std::size_t, bool) { object ? json.EndObject() : json.EndArray(); }
    void Name(std::string_view body) { json.Name(DecodeLenient(body)); }
    void String(std::string_view body) { json.Text(DecodeLenient(body)); }
    void Literal(std::string_view text) {
      json.BeginValue();
      json.out_ += text;
    }
  } sink{*this};
  input::CopyValue(document, value, sink);
}

void JsonOut::OptionalCopy(const std::optional<input::Document>& document) {
  if (document) {
    Copy(*document, document->Root());
  } else {
    Null();
  }
}

}  // namespace sessions
