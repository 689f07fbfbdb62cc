// JSON text for scripts: UTF-8, LF line ends, indented or on one line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/json_reader.h"

namespace sessions {

// Builds one JSON value. Strings are escaped by JSON rules only: the quote,
// the backslash and controls below U+0020 (and DEL) are escaped, every
// other character is written as UTF-8, and each maximal ill-formed UTF-8
// subpart as U+FFFD. Indented output puts each member
// and element on its own line, two blanks a level; compact output has no
// blanks at all.
class JsonOut {
 public:
  explicit JsonOut(bool indented) : indented_(indented) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Name(std::string_view name);
  void Text(std::string_view text);
  void OptionalText(const std::optional<std::string>& text);
  void Null();
  void Bool(bool value);
  void OptionalBool(std::optional<bool> value);
  void Integer(long long value);
  // A copy of a parsed value: members in order, duplicates kept, numbers
  // as written, strings re-escaped (U+FFFD for what cannot be decoded).
  void Copy(const input::Document& document, input::ValueRef value);
  // A copy of the document's root as Copy() makes it; null without one.
  void OptionalCopy(const std::optional<input::Document>& document);

  const std::string& Result() const { return out_; }

 private:
  void BeginValue();
  void Open(char bracket);
  void Close(char bracket);
  void Quoted(std::string_view text);
  void Indent();

  bool indented_;
  std::string out_;
  bool afterName_ = false;
  std::vector<bool> hasItems_;
};

}  // namespace sessions
