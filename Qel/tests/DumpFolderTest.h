// The crash tests' dump folder: a throw-away installation with the system
// libraries installed and an empty "C:\tmp" for the dumps, and what that
// folder holds afterwards.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "Platform/SignalSafe.h"
#include "tests/support/TestInstallation.h"

namespace qel_test {

// The prefix of the programs' dump names.
inline constexpr char kDumpPrefix[] = "VellacorTolvanest";

// The clock dump names are made from. time() reads a coarser clock that may
// still show the previous second for a tick after this one has moved on.
inline int64_t nowSeconds() { return platform::signalsafe::unixTimeSeconds(); }

inline std::string dumpName(int64_t seconds) { return std::string(kDumpPrefix) + std::to_string(seconds) + ".dmp"; }

class DumpFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(installation.installSystemLibraries());
        folder = installation.native("C:\\tmp");
        std::filesystem::create_directories(folder);
    }

    // Names in the folder (not below it); none when it is gone.
    std::set<std::string> names() const
    {
        std::set<std::string> found;
        if (std::filesystem::exists(folder)) {
            for (const auto& entry : std::filesystem::directory_iterator(folder)) {
                found.insert(entry.path().filename().string());
            }
        }
        return found;
    }

    // The dumps named for a time in [from, to].
    std::vector<std::string> newDumps(int64_t from, int64_t to) const
    {
        std::vector<std::string> found;
        for (int64_t t = from; t <= to; ++t) {
            if (std::filesystem::is_regular_file(std::filesystem::symlink_status(folder + "/" + dumpName(t)))) {
                found.push_back(dumpName(t));
            }
        }
        return found;
    }

    tolvanest_test::TestInstallation installation;
    std::string folder;
};

}  // namespace qel_test
