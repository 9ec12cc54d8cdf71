// The front end's test bed: one throw-away installation per test process
// with TLS credentials and logging at level 5, daemons started per test on
// free ports, and a recording dispatcher in place of the session core, so a
// test sees exactly which request map and origin the front end handed over,
// and that a refused request reached no session at all.
#pragma once

#include "Tolvanest/HttpsDaemonSet.h"
#include "Tolvanest/HttpsSettings.h"
#include "tests/support/HttpsTestSupport.h"
#include "tests/support/TestInstallation.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace frontend_test {

// One call of the recording dispatcher.
struct DispatchCall {
    std::map<std::string, std::string> request;  // the request map's entries
    std::string origin;
};

// The calls so far (and clearing them).
std::vector<DispatchCall> dispatchCalls();
void clearDispatchCalls();

// The installation every test of the process shares.
tolvanest_test::TestInstallation& installation();
// Native path of the service's data folder and of its CA certificate.
std::string dataFolder();
std::string caFile();
// Everything the log holds so far.
std::string logText();

class FrontEndTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the daemons on three fresh ports with the current environment
    // (TOLVANEST_OSVERSION, TOLVANEST_MAX_BODY_BYTES,
    // TOLVANEST_REQUEST_DEADLINE_SECONDS); returns how many run.
    int start();
    void stop();

    // "https://127.0.0.1:<port>/" of the first port (or the given one).
    std::string url(int index = 0) const;
    // The Base64 of a request object, as the field "Parameter" carries it.
    static std::string parameterOf(const std::vector<std::pair<std::string, std::string>>& members);
    // A form POST of the request to the first port with extra curl arguments.
    tolvanest_test::HttpReply post(const std::vector<std::pair<std::string, std::string>>& members,
                                   const std::vector<std::string>& extra = {});

    std::vector<int32_t> ports_;
    HttpsDaemons daemons_;
    int running_ = 0;
};

}  // namespace frontend_test
