// A test with its own installation, the log engine and front end reset, and
// (on request) logging switched on through a settings file in the user's
// temp folder, so a test can read back what the utilities logged.
#pragma once

#include "QelLog/tests/LogTestSupport.h"
#include "TolvanestUtil/Log.h"

#include <cstring>
#include <string>
#include <vector>

namespace log_test {

inline void resetFrontEnd()
{
    logFrontState.logEnabled.store(false);
    std::memset(logFrontState.prefix, 0, sizeof logFrontState.prefix);
}

class FrontLogTest : public EngineTest {
protected:
    FrontLogTest() { resetFrontEnd(); }
    ~FrontLogTest() override { resetFrontEnd(); }

    // Switches logging on with the prefix "T" (level 5, C:\logs\test.log).
    void enableLogging(const char* prefix = "T")
    {
        writeSettings(inst.temp() + "/VellacorTolvanest.ini", settingsText("5"));
        ASSERT_TRUE(setLog(prefix));
        mark_ = logLines().size();
    }

    // Text parts of the lines written since enableLogging().
    std::vector<std::string> loggedTexts()
    {
        auto lines = logLines();
        std::vector<std::string> texts;
        for (size_t i = mark_; i < lines.size(); ++i)
            texts.push_back(textOf(lines[i]));
        return texts;
    }

private:
    size_t mark_ = 0;
};

}  // namespace log_test
