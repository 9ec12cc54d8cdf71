// A running service behind real clients (see ServiceHostFixture.h).
#include "tests/support/ServiceHostFixture.h"

#include "TolvanestUtil/Message.h"

#include <chrono>
#include <filesystem>
#include <thread>

namespace tolvanest_test {

namespace fs = std::filesystem;

namespace {

size_t occurrences(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size()))
        ++count;
    return count;
}

}  // namespace

ServiceHost::ServiceHost(const std::vector<std::string>& allowedOrigins,
                         const std::vector<std::string>& extraEnvironment, ServiceHostProgram program)
    : installation_(std::make_unique<TestInstallation>()), program_(program)
{
    // Any early return leaves running_ at 0, which running() reports as a failed start.
    if (!installation_->installSystemLibraries())
        return;
    const std::string data = installation_->programData() + "/VellacorTolvanestMain";
    if (!installTlsCredentials(data))
        return;
    std::string list = "# origins of the test pages\n";
    for (const std::string& origin : allowedOrigins)
        list += origin + "\n";
    const std::string listFile = installation_->root() + "/AllowedOrigins.txt";
    TestInstallation::writeFile(listFile, list);
    fs::create_directories(installation_->drive() + "/log");
    // The setting file sends the log to C:\log\service.log. logText reads drive()/log, the folder
    // created just above.
    TestInstallation::writeFile(installation_->temp() + "/VellacorTolvanest.ini",
                                "[VellacorTolvanest]\r\nLog File=C:\\log\\service.log\r\nLog Level=5\r\n");

    ports_ = freeLoopbackPorts(3);
    std::vector<std::string> environment = {"TOLVANEST_PORTS=" + portsSetting(ports_),
                                            "TOLVANEST_ALLOWED_ORIGINS=" + listFile};
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    if (program_ == ServiceHostProgram::ServiceProgram) {
        if (!host_.start(TOLVANEST_SERVICE_PROGRAM, environment, installation_->root() + "/host-stderr.txt"))
            return;
        // The service prints nothing: its log tells when it serves, and how many
        // daemons run. A service that has ended (a failed start) writes no more.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (std::chrono::steady_clock::now() < deadline) {
            // The end is sampled before the log is read, so a program that wrote its last lines
            // and then ended is still judged by them. Only a log read after the end that lacks the
            // ready line stops the wait.
            const bool ended = host_.exited();  // before the log is read: its last lines count
            const std::string log = logText();
            if (log.find("VellacorTolvanest initialization: ") != std::string::npos) {
                // The daemon count is the number of "launch state: Success" lines present when the
                // initialization line is first seen.
                running_ = static_cast<int>(occurrences(log, "launch state: Success"));
                break;
            }
            if (ended)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return;
    }
    if (!host_.start(TOLVANEST_TEST_HOST, environment, installation_->root() + "/host-stderr.txt"))
        return;
    // Readiness is the first output line. For example, "RUNNING 3" gives 3 through atoi at offset
    // 8. Any other line, or "" after 120 s, leaves 0.
    const std::string line = host_.readLine(120);
    if (line.rfind("RUNNING ", 0) == 0)
        running_ = atoi(line.c_str() + 8);
}

ServiceHost::~ServiceHost() { stop(); }

std::string ServiceHost::url(int index) const
{
    // at() throws for an index beyond the ports picked, including when the constructor returned
    // before picking any.
    return "https://127.0.0.1:" + std::to_string(ports_.at(static_cast<size_t>(index))) + "/";
}

std::string ServiceHost::caFile() const
{
    return installation_->programData() + "/VellacorTolvanestMain/tls/ca-cert.pem";
}

std::string ServiceHost::logText() const
{
    std::string text;
    std::error_code ignored;
    // Reads every file in the log folder, in directory order. A missing folder gives "" through
    // the ignored error code.
    for (const auto& entry : fs::directory_iterator(installation_->drive() + "/log", ignored))
        text += TestInstallation::readFile(entry.path().string());
    return text;
}

int ServiceHost::stop()
{
    // The service program ends on the monitor's Suicide (both paths, as the
    // monitor sends it); the test host when its standard input closes.
    if (host_.running() && program_ == ServiceHostProgram::ServiceProgram)
        sendIPCMsgWin("VellacorTolvanestMain.exe");
    if (host_.running())
        exitCode_ = host_.stop(120);
    // Stays -2 when no running host was stopped.
    return exitCode_;
}

std::string ServiceHost::stderrText() const
{
    return TestInstallation::readFile(installation_->root() + "/host-stderr.txt");
}

HttpReply ServiceHost::post(const std::vector<std::pair<std::string, std::string>>& request, const std::string& origin,
                            int port, int timeoutSeconds)
{
    // The request becomes a JSON object, then Base64, sent as the form field Parameter.
    // --data-urlencode escapes Base64's '+', '/' and '='.
    std::vector<std::string> arguments = {"--data-urlencode", "Parameter=" + base64Of(jsonObject(request))};
    if (!origin.empty())
        arguments.insert(arguments.end(), {"-H", "Origin: " + origin});
    // `port` picks an entry of ports_ by index. It is not a port number.
    arguments.push_back(url(port));
    return curlRequest(caFile(), arguments, timeoutSeconds);
}

// Taken by value, so the caller's request is unchanged. The two members are appended after its
// own.
std::vector<std::pair<std::string, std::string>> withAdapter(std::vector<std::pair<std::string, std::string>> request)
{
    request.push_back({"PathID", "FB7383CA46A949168E1DCCFB45911CEC"});
    request.push_back({"minServerVersion", "1.0.0.0"});
    return request;
}

}  // namespace tolvanest_test
