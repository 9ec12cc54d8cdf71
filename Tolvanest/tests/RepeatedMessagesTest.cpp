// Repeats of one library message are held back and counted: what reaches the
// log for a sequence of messages over time.
#include "Tolvanest/RepeatedMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Arrival {
    int64_t atMs;
    std::string text;
};

struct RepeatCase {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<std::string> written;  // every line, the flush at the end included
};

std::string counted(const std::string& text, int heldBack)
{
    return text + " (seen " + std::to_string(heldBack) + " more times since its last line)";
}

TEST(RepeatedMessages, RepeatsWithinTenSecondsAreCountedAndWrittenWithTheNextLine)
{
    const std::string a = "Error: received handshake message out of context.";
    const std::string b = "Failed to accept connection.";
    const RepeatCase cases[] = {
        {"once", {{0, a}}, {a}},
        {"a burst: written once, its count at the end", {{0, a}, {1, a}, {2, a}, {9999, a}}, {a, counted(a, 3)}},
        {"again after the window: written with the count",
         {{0, a}, {5, a}, {10000, a}, {10001, a}},
         {a, counted(a, 1), counted(a, 1)}},
        {"after a quiet window: written plainly", {{0, a}, {20000, a}}, {a, a}},
        {"two messages counted apart", {{0, a}, {1, b}, {2, a}, {3, b}, {4, b}}, {a, b, counted(a, 1), counted(b, 2)}},
        {"another message after the window writes the held-back count",
         {{0, a}, {1, a}, {15000, b}},
         {a, counted(a, 1), b}},
    };
    for (const RepeatCase& c : cases) {
        RepeatedMessages messages;
        std::vector<std::string> lines;
        for (const Arrival& arrival : c.arrivals)
            takeRepeatedMessage(messages, arrival.text, arrival.atMs, lines);
        flushRepeatedMessages(messages, lines);
        EXPECT_EQ(lines, c.written) << c.name;
        EXPECT_TRUE(messages.recent.empty()) << c.name;
    }
}

// A flood of many texts cannot grow the record: the one written longest ago
// makes room, its count written first.
TEST(RepeatedMessages, TheRecordHoldsABoundedNumberOfTexts)
{
    RepeatedMessages messages;
    std::vector<std::string> lines;
    takeRepeatedMessage(messages, "first", 0, lines);
    takeRepeatedMessage(messages, "first", 1, lines);
    for (size_t i = 0; i < kRepeatTableSize; ++i)
        takeRepeatedMessage(messages, "text " + std::to_string(i), 2 + static_cast<int64_t>(i), lines);
    EXPECT_EQ(messages.recent.size(), kRepeatTableSize);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0], "first");
    EXPECT_EQ(lines[1], "text 0");
    EXPECT_EQ(lines[lines.size() - 2], counted("first", 1));
    EXPECT_EQ(lines.back(), "text " + std::to_string(kRepeatTableSize - 1));
}

}  // namespace
