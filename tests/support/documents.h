// Test helpers for documents: CR LF line ends, parsing and failure reports.
// Free of GoogleTest, so the fuzz targets can use them too.
#pragma once

#include <string>
#include <string_view>

#include "input/json_reader.h"

namespace testing_support {

// Turns the LF line ends of a raw string literal into the CR LF of stored
// documents, so expected files can be written as they look.
std::string Crlf(std::string_view text);

// The parsed document; throws platform::Failure like Document::Parse.
input::Document Parse(std::string_view text, input::ParseOptions options = {});

// Whether the reader accepts the text as one JSON document. A rejection is
// a Syntax failure; any other failure is not an answer and is rethrown.
bool Accepts(std::string_view text, input::ParseOptions options = {});

// Whether standard error holds a failure report: some text ending in CR LF.
bool IsReport(std::string_view standardError);

}  // namespace testing_support
