// Splitting a Windows command line into arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a whole command line (UTF-8) the way the Microsoft C runtime does
// and returns the arguments after the program's name. The program name ends
// at the first blank or tab, or at its closing quotation mark. In the
// arguments, 2n backslashes before a quotation mark give n backslashes and
// the mark opens or closes quoting, 2n+1 give n and a literal mark, other
// backslashes stand for themselves, and "" inside quotes is one mark.
std::vector<std::string> SplitWindowsCommandLine(std::string_view line);

}  // namespace platform
