// Splitting a command line into words by the Windows rules, as a started
// program would see its arguments:
//  - words are separated by blanks and tabs;
//  - the first word (the program) ends at the first blank outside double
//    quotes; its quotes are dropped and backslashes are kept as they are;
//  - in the other words, a double quote starts or ends a quoted part (blanks
//    inside it are kept), "" inside a quoted part is one literal quote, and
//    2n backslashes before a quote give n backslashes (the quote then quotes),
//    2n+1 give n backslashes and a literal quote; other backslashes stay.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::vector<std::string> splitCommandLine(std::string_view commandLine);

}  // namespace platform
