// The system utilities' tests as both programs build them (ToolSystemTest.cpp)
// and as each builds its own variants (ToolSystemServiceTest.cpp,
// ToolSystemMonitorTest.cpp): a throw-away installation whose data folder is
// the port probe's.
#pragma once

#include "Platform/KernelObjects.h"
#include "TolvanestUtil/ToolSystem.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tool_system_test {

inline constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\VellacorTolvanestMain";

class ToolSystemTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(installation_.native("C:\\ProgramData\\VellacorTolvanestMain\\Tempfile"));
        setPortProbeDataFolder(kDataFolder);
    }
    void TearDown() override { setPortProbeDataFolder(nullptr); }

    std::string scratch() const
    {
        return installation_.native("C:\\ProgramData\\VellacorTolvanestMain\\Tempfile\\TolvanestTemp");
    }

    tolvanest_test::TestInstallation installation_;
};

// The per-user mutex taken without waiting through the program's own
// tryLockUserMutex (each program's test file has its version).
platform::Handle lockUserMutex(const char16_t* name);

}  // namespace tool_system_test
