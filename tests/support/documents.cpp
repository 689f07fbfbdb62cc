/*
 * Prepares text for the tests and judges it: Accepts runs Parse only for the exception it may
 * throw and drops the document.
 */
#include "support/documents.h"

#include "platform/failure.h"

namespace testing_support {

std::string Crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (const char c : text) {
    // The input must have bare LF ends: a CR LF would come out as CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

input::Document Parse(std::string_view text, input::ParseOptions options) {
  return input::Document::Parse(platform::ByteBuffer(std::string(text)), options);
}

bool Accepts(std::string_view text, input::ParseOptions options) {
  try {
    Parse(text, options);
    return true;
  } catch (const platform::Failure& failure) {
    if (failure.Kind() != platform::FailureKind::Syntax) throw;
    return false;
  }
}

bool IsReport(std::string_view standardError) { return standardError.ends_with("\r\n"); }

}  // namespace testing_support
