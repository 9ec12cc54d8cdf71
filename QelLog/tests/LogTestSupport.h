// Helpers of the log tests: a fresh installation with the engine and front-end
// state of this test process reset around each test, writing settings files
// and reading back the log lines.
#pragma once

#include "Platform/KernelObjects.h"
#include "QelLog/QelLog.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

namespace log_test {

// The engine state back to its start (the mutex handle closed).
inline void resetEngine()
{
    qelLogState.configured.store(0);
    qelLogState.level.store(0);
    qelLogState.maxSize.store(0);
    qelLogState.rotationIndex = 0;
    std::memset(qelLogState.logFile, 0, sizeof qelLogState.logFile);
    platform::closeHandle(qelLogState.mutex.exchange(nullptr));
}

// "YYYYMMDD" of today.
inline std::string today()
{
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    char text[16];
    strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
}

// Names of the files in a native folder, sorted.
inline std::vector<std::string> filesIn(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            struct stat st {};
            if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The lines of a file split at "\r\n" (the last one without it is kept too).
inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) {
            lines.push_back(text.substr(pos));
            break;
        }
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 2;
    }
    return lines;
}

// The text part of a log line (after "<stamp> <tag> [ppppp-ttttt] ").
inline std::string textOf(const std::string& line)
{
    static const std::regex ids(R"(\[\d{5}-\d{5}\] )");
    std::smatch match;
    if (!std::regex_search(line, match, ids))
        return std::string();
    return match.suffix().str();
}

// A test with its own installation and a clean engine.
class EngineTest : public ::testing::Test {
protected:
    EngineTest()
    {
        resetEngine();
        std::filesystem::create_directories(logFolder());
    }
    ~EngineTest() override { resetEngine(); }

    // Writes a settings file (0644) at a native path.
    static void writeSettings(const std::string& nativePath, const std::string& contents, mode_t mode = 0644)
    {
        ASSERT_TRUE(tolvanest_test::TestInstallation::writeFile(nativePath, contents));
        ASSERT_EQ(chmod(nativePath.c_str(), mode), 0);
    }

    // The log folder used by settingsText(), and its lines of all files.
    std::string logFolder() const { return inst.drive() + "/logs"; }
    std::vector<std::string> logLines() const
    {
        std::vector<std::string> all;
        for (const std::string& name : filesIn(logFolder())) {
            auto lines = linesOf(tolvanest_test::TestInstallation::readFile(logFolder() + "/" + name));
            all.insert(all.end(), lines.begin(), lines.end());
        }
        return all;
    }

    // A settings file text writing to C:\logs\<file>.
    static std::string settingsText(const std::string& level, const std::string& file = "test.log",
                                    const std::string& extra = "")
    {
        return "[VellacorTolvanest]\r\nLog File=C:\\logs\\" + file + "\r\nLog Level=" + level + "\r\n" + extra;
    }

    tolvanest_test::TestInstallation inst;
};

}  // namespace log_test
