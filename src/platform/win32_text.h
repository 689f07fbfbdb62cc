// Conversions between UTF-8 and the UTF-16 of the Windows API.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// UTF-8 to UTF-16; ill-formed input gives U+FFFD.
std::wstring Wide(std::string_view text);
// UTF-16 to UTF-8; a lone surrogate gives U+FFFD.
std::string Narrow(std::wstring_view text);

}  // namespace platform
