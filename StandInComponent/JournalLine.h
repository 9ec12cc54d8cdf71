// The stand-in's journal line: what the component writes per method call and
// what tests expect to read back. One line per call: slot, method and the
// rendered arguments, tab-separated, with no line end. Tabs and line ends
// inside an argument are escaped (as \t, \n, \r, and a backslash as \\) so
// they cannot break the line format.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace standin {

inline std::string journalField(std::string_view text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
            break;
        }
    }
    return out;
}

inline std::string journalLine(int slot, std::string_view method, const std::vector<std::string>& arguments)
{
    std::string line = std::to_string(slot) + "\t" + std::string(method);
    for (const std::string& argument : arguments)
        line += "\t" + journalField(argument);
    return line;
}

}  // namespace standin
