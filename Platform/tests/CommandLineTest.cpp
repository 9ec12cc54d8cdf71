// Windows command-line splitting.
#include "Platform/CommandLine.h"

#include <gtest/gtest.h>

namespace {

// One input line and the words splitCommandLine must give for it, in order.
struct SplitCase {
    const char* line;
    std::vector<std::string> words;
};

TEST(CommandLineTest, SplitsByTheWindowsRules)
{
    // The first word has its own rule: quotes group and every backslash stays. In later words, 2n
    // backslashes before a quote give n and the quote toggles quoting, 2n+1 give n and a literal
    // quote, backslashes not before a quote stay as written, and "" inside quotes gives one quote.
    const SplitCase cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"VellacorTolvanestWorker.exe -start", {"VellacorTolvanestWorker.exe", "-start"}},
        {"VellacorTolvanestMain.exe 0", {"VellacorTolvanestMain.exe", "0"}},
        {"  a   b\tc  ", {"a", "b", "c"}},
        // The program word: quotes group, backslashes stay.
        {"\"C:\\Program Files\\x.exe\" arg", {"C:\\Program Files\\x.exe", "arg"}},
        {"C:\\dir\\\"x y\".exe z", {"C:\\dir\\x y.exe", "z"}},
        // Quoted arguments.
        {"p \"a b\" c", {"p", "a b", "c"}},
        {"p a\"b c\"d", {"p", "ab cd"}},
        {"p \"\"", {"p", ""}},
        {"p \"a\"\"b\"", {"p", "a\"b"}},
        // Backslashes before quotes.
        {"p a\\\\b", {"p", "a\\\\b"}},
        {"p a\\\"b", {"p", "a\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p \"C:\\dir\\\\\"", {"p", "C:\\dir\\"}},
        // An unclosed quote runs to the end.
        {"p \"a b", {"p", "a b"}},
        {"taskkill /F /im VellacorTolvanestMain.exe /F", {"taskkill", "/F", "/im", "VellacorTolvanestMain.exe", "/F"}},
    };
    for (const SplitCase& c : cases)
        EXPECT_EQ(platform::splitCommandLine(c.line), c.words) << c.line;
}

}  // namespace
