// Whether texts stand in a longer text (a log, say) in a given order: one
// helper for the tests of every program.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvanest_test {

// Each text is found after the end of the one before it.
inline ::testing::AssertionResult inOrder(const std::string& text, const std::vector<std::string>& parts)
{
    size_t at = 0;
    for (const std::string& part : parts) {
        const size_t found = text.find(part, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << part << "\" missing or out of order";
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace tolvanest_test
