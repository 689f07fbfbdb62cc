// Conversions between UTF-8 and the UTF-16 of the Windows API, for text and
// for the paths that the file calls receive.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16; ill-formed input gives U+FFFD.
std::wstring Wide(std::string_view text);
// UTF-16 to UTF-8; a lone surrogate gives U+FFFD.
std::string Narrow(std::wstring_view text);

// The path as the file calls receive it: made absolute from the current
// folder, then in extended-length form, so that no device name (NUL, CON,
// COM1) or length limit changes what it names.
std::wstring CallPath(const std::string& path);

}  // namespace platform
