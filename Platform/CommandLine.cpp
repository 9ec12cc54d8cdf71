// Windows command-line splitting (see CommandLine.h for the rules).
#include "Platform/CommandLine.h"

namespace platform {
namespace {

// Blanks here are only the space and the tab; other whitespace, such as a line end, stays part of
// a word.
bool isBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    // An empty line, or one of only blanks, gives no words at all, not even an empty program name.
    if (i == line.size())
        return words;

    // The program: quotes only group, backslashes are plain.
    std::string program;
    bool quoted = false;
    // Example: a quoted C:\Program Files\a.exe followed by a blank and x gives the program
    // C:\Program Files\a.exe, and i is left on the blank that ended it.
    for (; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (isBlank(c) && !quoted) {
            break;
        } else {
            program += c;
        }
    }
    words.push_back(program);

    for (;;) {
        while (i < line.size() && isBlank(line[i]))
            ++i;
        if (i == line.size())
            break;
        // The word is pushed even when it is empty, so an argument written as a bare pair of
        // quotes yields an empty string.
        std::string word;
        quoted = false;
        while (i < line.size()) {
            char c = line[i];
            if (c == '\\') {
                // Example: three backslashes before a quote give one backslash and a literal
                // quote. Two give one backslash, and the quote then toggles quoting. Backslashes
                // not followed by a quote are copied as they were counted.
                size_t run = 0;
                while (i < line.size() && line[i] == '\\') {
                    ++run;
                    ++i;
                }
                if (i < line.size() && line[i] == '"') {
                    word.append(run / 2, '\\');
                    if (run % 2 == 1) {
                        word += '"';
                        ++i;
                    }
                    // With an even run the quote is handled as a quote below.
                } else {
                    word.append(run, '\\');
                }
                continue;
            }
            if (c == '"') {
                // Only inside a quoted part do two quotes give one literal quote, and quoting
                // stays on. Outside one, the pair opens and closes an empty quoted part.
                if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    word += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            if (isBlank(c) && !quoted)
                break;
            word += c;
            ++i;
        }
        words.push_back(word);
    }
    return words;
}

}  // namespace platform
