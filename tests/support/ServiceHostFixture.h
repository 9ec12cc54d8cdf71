// A running service behind real clients: a throw-away installation with TLS
// credentials, an origin allow-list and logging at level 5, and the HTTPS
// test host (program folder: the build's bin/, so sessions load the installed
// adapter and the stand-in component) on three free ports. Stopping it checks
// that the host ended cleanly (exit 0, no sanitizer report).
#pragma once

#include "tests/support/HttpsTestSupport.h"
#include "tests/support/TestInstallation.h"

#include <memory>
#include <string>
#include <vector>

namespace tolvanest_test {

// Which program serves: the HTTPS test host, or the service program
// VellacorTolvanestMain.exe itself (a first start, without argument; ready
// once its log says so; stopped with the monitor's Suicide).
enum class ServiceHostProgram { TestHost, ServiceProgram };

class ServiceHost {
public:
    // allowedOrigins: the lines of the allow-list file.
    explicit ServiceHost(const std::vector<std::string>& allowedOrigins,
                         const std::vector<std::string>& extraEnvironment = {},
                         ServiceHostProgram program = ServiceHostProgram::TestHost);
    ~ServiceHost();

    // The daemons that run (0 when the host failed to start).
    int running() const { return running_; }
    const std::vector<int32_t>& ports() const { return ports_; }
    std::string url(int index = 0) const;
    std::string caFile() const;
    std::string logText() const;
    TestInstallation& installation() { return *installation_; }

    // Stops the host; its exit code (0 expected) and what it wrote to stderr.
    int stop();
    std::string stderrText() const;

    // A form POST of the request with the given page origin ("" sends none).
    HttpReply post(const std::vector<std::pair<std::string, std::string>>& request, const std::string& origin,
                   int port = 0, int timeoutSeconds = 120);

private:
    std::unique_ptr<TestInstallation> installation_;
    HostProcess host_;
    ServiceHostProgram program_ = ServiceHostProgram::TestHost;
    std::vector<int32_t> ports_;
    int running_ = 0;
    int exitCode_ = -2;
};

// The request members that open a session on the installed adapter.
std::vector<std::pair<std::string, std::string>> withAdapter(std::vector<std::pair<std::string, std::string>> request);

}  // namespace tolvanest_test
