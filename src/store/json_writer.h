// The writer of indicator documents: indented by two spaces, CR LF line
// ends, and every string escaped to printable ASCII.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/json_reader.h"

namespace store {

// Appends `text` (UTF-8, possibly ill-formed) to `out` as the body of a
// JSON string: printable ASCII stays, except " & ' + < > ` which become
// \u0022 and the like; the backslash is \\; \b \t \n \f \r have their short
// escapes; other controls, DEL and every non-ASCII character are \uXXXX
// with upper-case digits (above U+FFFF as a surrogate pair); each maximal
// ill-formed UTF-8 subpart becomes \uFFFD. Never fails.
void AppendEscaped(std::string& out, std::string_view text);

// Builds one document in memory. The root object is begun by the
// constructor; Finish closes it and hands over the bytes.
class JsonWriter {
 public:
  JsonWriter();

  // A member whose value is a text, or the literal null when absent.
  void MemberText(std::string_view name, std::optional<std::string_view> text);
  // A member whose value is a whole number, or the literal null when absent.
  void MemberNumber(std::string_view name, std::optional<std::uint64_t> number);
  // A member whose value is a token-by-token copy of a parsed value:
  // numbers keep their exact text, strings and names are re-escaped, with
  // U+FFFD for ill-formed UTF-8. Throws platform::Failure(Text) on an escaped
  // surrogate without its partner; the writer is then unusable.
  void MemberCopy(std::string_view name, const input::Document& document, input::ValueRef value);
  // A member whose value is an array of texts.
  void BeginArrayMember(std::string_view name);
  void ElementText(std::string_view text);
  void EndArray();

  // Closes the root object and returns the complete document.
  std::string Finish();

 private:
  void BeginItem();
  void WriteName(std::string_view name);
  void Open(char bracket);
  void Close(char bracket);
  void WriteString(std::string_view text);
  void CopyString(std::string_view body);

  std::string out_;
  // One entry per open object or array: whether it holds an item yet.
  std::vector<bool> hasItems_;
};

}  // namespace store
