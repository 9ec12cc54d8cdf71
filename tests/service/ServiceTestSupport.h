// The real service program, started as a process in a throw-away installation
// of its own, and a small HTTPS client to talk to it.
//
// ServiceUnderTest prepares everything an installation has: the system
// libraries in the system folder, "C:\tmp" for crash dumps, TLS credentials
// in the data folder, logging at level 5 into "C:\tmp\Tolvanest.log" (the
// settings file in the Windows folder), an allow-list holding kPageOrigin
// (TOLVANEST_ALLOWED_ORIGINS) and three free ports (TOLVANEST_PORTS). The
// program runs with the test's own environment, sanitizer options included,
// so a leak or sanitizer report in the service shows as a non-zero exit.
//
// The client speaks TLS through GnuTLS, trusting only the installation's CA
// and checking the name "localhost", sends one request per connection
// ("Connection: close") and reads the reply until the service closes.
#pragma once

#include "tests/support/ProgramProcess.h"
#include "tests/support/TestInstallation.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace service_test {

// The one page origin the installation's allow-list holds.
inline constexpr char kPageOrigin[] = "https://localhost:8443";
inline constexpr char kPathId[] = "FB7383CA46A949168E1DCCFB45911CEC";
inline constexpr char kServiceVersion[] = "1.0.23.0510";
inline constexpr char kChannel[] = "VellacorTolvanestMain.exe";

using Members = std::vector<std::pair<std::string, std::string>>;

// ---- the client -------------------------------------------------------------------------

struct HttpsReply {
    bool connected = false;  // TCP and TLS handshake succeeded
    bool replied = false;    // a complete HTTP reply came
    int status = 0;
    std::map<std::string, std::string> headers;  // names lower-cased
    std::string body;
    std::string error;
};

// Trusts the CA certificate file; one context serves any number of threads.
class HttpsClient {
public:
    explicit HttpsClient(const std::string& caFile);
    ~HttpsClient();
    HttpsClient(const HttpsClient&) = delete;
    HttpsClient& operator=(const HttpsClient&) = delete;

    // Sends the raw request bytes to 127.0.0.1 or [::1] on the port and reads
    // the reply until the connection closes (or timeoutMs pass).
    HttpsReply exchange(bool ipv6, int32_t port, const std::string& request, int timeoutMs = 60000) const;

private:
    struct Credentials;
    std::unique_ptr<Credentials> credentials_;
};

// The field value of a request: the Base64 of the flat JSON object, with '+',
// '/' and '=' escaped for a form body.
std::string parameterFieldOf(const Members& members);

// A form-encoded POST of "Parameter=<field>" with the given Host and Origin
// (an empty Origin is left out) and "Connection: close".
std::string formPost(const std::string& host, const std::string& origin, const std::string& body,
                     const std::vector<std::string>& extraHeaders = {});

// The reply body's keys with their decoded values; false when it is not a
// JSON object of Base64 texts.
bool replyValues(const HttpsReply& reply, std::map<std::string, std::string>& values);

// ---- the service --------------------------------------------------------------------------

using tolvanest_test::ExitState;

class ServiceUnderTest {
public:
    ServiceUnderTest();
    ~ServiceUnderTest();  // a service still running is killed
    ServiceUnderTest(const ServiceUnderTest&) = delete;
    ServiceUnderTest& operator=(const ServiceUnderTest&) = delete;

    tolvanest_test::TestInstallation& installation() { return installation_; }
    const std::vector<int32_t>& ports() const { return ports_; }
    // Native paths.
    std::string dataFolder() const;
    std::string caFile() const;
    std::string dumpFolder() const;

    // Starts the program with the arguments; `extraEnvironment` ("NAME=value")
    // replaces or adds variables. False when it cannot be started.
    bool start(const std::vector<std::string>& arguments = {"0"},
               const std::vector<std::string>& extraEnvironment = {});
    // Starts and waits for "VellacorTolvanest initialization: Success" and the
    // separator line that ends the start-up after it.
    bool startServing(const std::vector<std::string>& arguments = {"0"},
                      const std::vector<std::string>& extraEnvironment = {});

    int pid() const { return process_.pid(); }
    bool running() { return process_.running(); }
    // Waits for the end (killed after the guard runs out: exited stays false).
    ExitState waitForExit(int guardSeconds = 60) { return process_.waitForExit(guardSeconds); }

    // Everything the log files hold so far, and its lines.
    std::string logText() const;
    std::vector<std::string> logLines() const;
    // Waits until the log holds `text` at least `count` times; false when the
    // guard runs out or the service ended first.
    bool waitForLog(const std::string& text, size_t count = 1, int guardSeconds = 60);
    // Waits until the log holds `then` somewhere after `first`.
    bool waitForLogAfter(const std::string& first, const std::string& then, int guardSeconds = 60);
    // What the program wrote to standard output and standard error.
    std::string outputText() const;

    // One request to the port of the given index and family, Host
    // "localhost:<port>" unless given.
    HttpsReply post(size_t portIndex, bool ipv6, const Members& members, const std::string& origin = kPageOrigin,
                    const std::string& host = std::string()) const;
    // Opens a session with Echo; its id, or "" (with the reply in *reply).
    std::string openSession(size_t portIndex = 0, bool ipv6 = false, HttpsReply* reply = nullptr) const;

    // Files named "*.dll" (any case) directly in the data folder and in
    // "Tempfile/Session_<n>", as paths relative to the data folder.
    std::vector<std::string> adapterCopies() const;

    // Crash dumps in "C:\tmp".
    std::vector<std::string> dumpFiles() const;

private:
    tolvanest_test::TestInstallation installation_;
    std::vector<int32_t> ports_;
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> savedVariables_;
    std::unique_ptr<HttpsClient> client_;
    tolvanest_test::ProgramProcess process_;

    void setVariable(const char* name, const std::string& value);
};

using tolvanest_test::countOf;

// A listening socket held by the test on a loopback port (IPv6 only on [::1]).
class PortListener {
public:
    PortListener(bool ipv6, int32_t port);
    ~PortListener();
    PortListener(const PortListener&) = delete;
    PortListener& operator=(const PortListener&) = delete;
    bool listening() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

}  // namespace service_test
