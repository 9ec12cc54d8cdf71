// Reads back what this test program logs. The first capture sets up one
// throw-away installation for the whole program, with a log settings file in
// its temp folder (level 5, "C:\logs\util.log"), and enables logging; each
// capture then sees the lines written from its construction on.
#pragma once

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "TolvanestUtil/Log.h"
#include "tests/support/TestInstallation.h"

namespace util_test {

class LogCapture {
public:
    LogCapture() : start_(logText().size()) {}

    std::string text() const { return logText().substr(start_); }
    bool contains(const std::string& piece) const { return text().find(piece) != std::string::npos; }

    // The messages of the lines of one level tag ("[Normal] ", "[Warning] ", ...):
    // "[Normal] key: value" reads "key: value".
    std::vector<std::string> messages(const std::string& tag = "[Normal] ") const
    {
        std::vector<std::string> found;
        std::string all = text();
        size_t pos = 0;
        while (pos < all.size()) {
            size_t end = all.find("\r\n", pos);
            if (end == std::string::npos)
                end = all.size();
            std::string line = all.substr(pos, end - pos);
            size_t at = line.find(tag);
            if (at != std::string::npos)
                found.push_back(line.substr(at + tag.size()));
            pos = end + 2;
        }
        return found;
    }

private:
    // Removed, with the environment restored, when the program ends.
    struct LoggingInstallation {
        tolvanest_test::TestInstallation folders;
        LoggingInstallation()
        {
            tolvanest_test::TestInstallation::writeFile(
                folders.temp() + "/VellacorTolvanest.ini",
                "[VellacorTolvanest]\r\nLog File=C:\\logs\\util.log\r\nLog Level=5\r\n");
            std::filesystem::create_directories(folders.drive() + "/logs");
            setLog("UtilTest");
        }
        ~LoggingInstallation() { disableLogging(); }
    };

    static const tolvanest_test::TestInstallation& installation()
    {
        static LoggingInstallation shared;
        return shared.folders;
    }

    // Every log file so far, oldest name first.
    static std::string logText()
    {
        std::filesystem::path folder = installation().drive() + "/logs";
        std::vector<std::filesystem::path> files;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error))
            files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        std::string all;
        for (const auto& file : files)
            all += tolvanest_test::TestInstallation::readFile(file.string());
        return all;
    }

    size_t start_;
};

}  // namespace util_test
