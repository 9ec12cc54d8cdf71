// The service under test and the HTTPS client (see ServiceTestSupport.h).
#include "tests/service/ServiceTestSupport.h"

#include "tests/support/HttpsTestSupport.h"

#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>

namespace service_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Folds only ASCII A to Z to lower case and leaves every other byte as it is, so header names and
// file suffixes compare the same way in any locale.
std::string lowerCase(std::string text)
{
    for (char& c : text)
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return text;
}

// Compares the last four characters without regard to case, so "Adapter.DLL" counts; a name
// shorter than four characters never matches.
bool endsWithDll(const std::string& name)
{
    return name.size() >= 4 && lowerCase(name.substr(name.size() - 4)) == ".dll";
}

// Writes the file, then limits it to owner read and write (mode 0600). Either step failing throws,
// so the constructor stops before the service is ever started.
void writeProtectedFile(const std::string& path, const std::string& contents)
{
    if (!tolvanest_test::TestInstallation::writeFile(path, contents) || chmod(path.c_str(), 0600) != 0)
        throw std::runtime_error("cannot write " + path);
}

// Splits a raw HTTP reply; false when it is not a complete one.
bool parseReply(const std::string& raw, HttpsReply& reply)
{
    // The header block must be complete and the text must begin with "HTTP/"; anything else is
    // reported as no reply.
    const size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos || raw.compare(0, 5, "HTTP/") != 0)
        return false;
    // The status is the number after the first space of the status line, e.g. "HTTP/1.1 200 OK"
    // gives 200. A first space lying beyond the first line means the status line has no code.
    const size_t lineEnd = raw.find("\r\n");
    const size_t space = raw.find(' ');
    if (space == std::string::npos || space > lineEnd)
        return false;
    reply.status = atoi(raw.c_str() + space + 1);
    // Each header line from the second line up to the blank line is split at its first colon.
    // Leading spaces of the value are dropped and the name is lower-cased, so a lookup of
    // "content-length" matches any spelling. Lines without a colon are skipped.
    size_t at = lineEnd + 2;
    while (at < headEnd) {
        size_t end = raw.find("\r\n", at);
        const std::string line = raw.substr(at, end - at);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.erase(0, 1);
            reply.headers.emplace(lowerCase(line.substr(0, colon)), value);
        }
        at = end + 2;
    }
    // Everything after the blank line is the body. When a Content-Length is given, a body of any
    // other size, such as one cut off by the deadline, marks the reply as incomplete.
    reply.body = raw.substr(headEnd + 4);
    auto length = reply.headers.find("content-length");
    if (length != reply.headers.end() && static_cast<size_t>(atol(length->second.c_str())) != reply.body.size())
        return false;
    // A status that did not parse as a positive number also counts as no reply.
    return reply.status > 0;
}

}  // namespace

// ---- the client -------------------------------------------------------------------------

struct HttpsClient::Credentials {
    // Starts null so that the destructor frees the credentials only after they were allocated.
    gnutls_certificate_credentials_t x509 = nullptr;
};

HttpsClient::HttpsClient(const std::string& caFile) : credentials_(new Credentials)
{
    // A write to a connection the service has closed must fail, not end the test.
    signal(SIGPIPE, SIG_IGN);
    // gnutls_global_init is paired with gnutls_global_deinit in the destructor. The trust file
    // call returns how many certificates it loaded, so a CA file with none throws.
    gnutls_global_init();
    if (gnutls_certificate_allocate_credentials(&credentials_->x509) != GNUTLS_E_SUCCESS ||
        gnutls_certificate_set_x509_trust_file(credentials_->x509, caFile.c_str(), GNUTLS_X509_FMT_PEM) < 1)
        throw std::runtime_error("cannot load the CA certificate " + caFile);
}

HttpsClient::~HttpsClient()
{
    if (credentials_->x509)
        gnutls_certificate_free_credentials(credentials_->x509);
    gnutls_global_deinit();
}

// Makes one request per connection: a fresh socket, a TLS handshake, a full send, then reading
// until the service closes or timeoutMs runs out. The reply shows how far it got: connected after
// the handshake, replied only when parseReply accepts the bytes, and error holding the failure.
HttpsReply HttpsClient::exchange(bool ipv6, int32_t port, const std::string& request, int timeoutMs) const
{
    HttpsReply reply;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        reply.error = "socket: " + std::string(strerror(errno));
        return reply;
    }
    // The 200 ms socket timeouts make a blocked send or receive return GNUTLS_E_AGAIN now and
    // then, so the loops below can check the overall deadline instead of hanging on a silent
    // service.
    timeval slice{0, 200000};  // reads and writes wake up to look at the deadline
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &slice, sizeof slice);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &slice, sizeof slice);
    const tolvanest_test::LoopbackAddress address = tolvanest_test::loopbackAddress(ipv6, port);
    if (connect(fd, address.get(), address.length) != 0) {
        reply.error = "connect: " + std::string(strerror(errno));
        close(fd);
        return reply;
    }

    gnutls_session_t session = nullptr;
    gnutls_init(&session, GNUTLS_CLIENT);
    gnutls_set_default_priority(session);
    gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials_->x509);
    // Sets SNI to localhost and makes the handshake fail unless the certificate chains to the
    // loaded CA and names localhost.
    gnutls_server_name_set(session, GNUTLS_NAME_DNS, "localhost", strlen("localhost"));
    gnutls_session_set_verify_cert(session, "localhost", 0);
    gnutls_transport_set_int(session, fd);
    gnutls_handshake_set_timeout(session, static_cast<unsigned>(timeoutMs));

    auto timeLeft = [&] { return std::chrono::steady_clock::now() < deadline; };
    int result;
    // Non-fatal handshake results, such as a timeout slice running out, are retried until the
    // deadline. A fatal result, or the deadline, leaves result negative and connected false.
    do {
        result = gnutls_handshake(session);
    } while (result < 0 && !gnutls_error_is_fatal(result) && timeLeft());
    if (result < 0) {
        reply.error = std::string("handshake: ") + gnutls_strerror(result);
    } else {
        reply.connected = true;
        size_t sent = 0;
        // gnutls_record_send may take only part of the request, so it is repeated from the sent
        // offset. Any other error stops sending, but the reply is still read.
        while (sent < request.size() && timeLeft()) {
            ssize_t put = gnutls_record_send(session, request.data() + sent, request.size() - sent);
            if (put > 0)
                sent += static_cast<size_t>(put);
            else if (put != GNUTLS_E_AGAIN && put != GNUTLS_E_INTERRUPTED)
                break;
        }
        std::string raw;
        char buffer[16384];
        // Requests built by formPost carry Connection: close, so reading goes on until the service
        // ends the stream. A premature termination (a close without a TLS close_notify) is taken
        // as an ordinary end and not recorded as an error.
        while (timeLeft()) {
            ssize_t got = gnutls_record_recv(session, buffer, sizeof buffer);
            if (got > 0) {
                raw.append(buffer, static_cast<size_t>(got));
                continue;
            }
            if (got == GNUTLS_E_AGAIN || got == GNUTLS_E_INTERRUPTED)
                continue;
            if (got < 0 && got != GNUTLS_E_PREMATURE_TERMINATION)
                reply.error = std::string("read: ") + gnutls_strerror(static_cast<int>(got));
            break;  // closed (cleanly or not) or failed
        }
        // Reaching the deadline with no other error marks the reply timed out. parseReply still
        // runs, so a complete reply read before the deadline is accepted.
        if (!timeLeft() && reply.error.empty())
            reply.error = "timed out";
        reply.replied = parseReply(raw, reply);
    }
    gnutls_deinit(session);
    close(fd);
    return reply;
}

// The Base64 text is percent-encoded for the form body, because '+' would decode to a space and
// '=' separates a name from its value; '/' is escaped as well. For example "ab+/=" becomes
// "ab%2B%2F%3D".
std::string parameterFieldOf(const Members& members)
{
    std::string escaped;
    for (char c : tolvanest_test::base64Of(tolvanest_test::jsonObject(members))) {
        if (c == '+')
            escaped += "%2B";
        else if (c == '/')
            escaped += "%2F";
        else if (c == '=')
            escaped += "%3D";
        else
            escaped += c;
    }
    return escaped;
}

// An empty origin leaves out the Origin header. Content-Length is the byte size of body, and
// Connection: close lets exchange read until the service closes.
std::string formPost(const std::string& host, const std::string& origin, const std::string& body,
                     const std::vector<std::string>& extraHeaders)
{
    std::string request = "POST / HTTP/1.1\r\nHost: " + host + "\r\n";
    if (!origin.empty())
        request += "Origin: " + origin + "\r\n";
    for (const std::string& header : extraHeaders)
        request += header + "\r\n";
    request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\nConnection: close\r\n\r\n" + body;
    return request;
}

// values is cleared first, so a failed reply never leaves entries from an earlier call. The result
// is false for an unparsed reply and for a body that parseReplyBody rejects.
bool replyValues(const HttpsReply& reply, std::map<std::string, std::string>& values)
{
    values.clear();
    return reply.replied && tolvanest_test::parseReplyBody(reply.body, values);
}

// ---- the service --------------------------------------------------------------------------

ServiceUnderTest::ServiceUnderTest()
{
    // Ports, TLS credentials, the ini file and the origin list are all in place before the
    // environment names them. The client is made last because it loads the CA file that the
    // credentials step installed. Any failure throws.
    if (!installation_.installSystemLibraries())
        throw std::runtime_error("cannot install the system libraries");
    fs::create_directories(dumpFolder());
    chmod(dumpFolder().c_str(), 0700);
    ports_ = tolvanest_test::freeLoopbackPorts(3);
    if (!tolvanest_test::installTlsCredentials(dataFolder()))
        throw std::runtime_error("cannot install the TLS credentials");
    // The ini sends the log to C:\tmp at level 5; logText reads it from dumpFolder(), the drive's
    // /tmp.
    writeProtectedFile(installation_.windows() + "/VellacorTolvanest.ini",
                       "[VellacorTolvanest]\r\nLog File=C:\\tmp\\Tolvanest.log\r\nLog Level=5\r\n");
    const std::string allowList = installation_.root() + "/AllowedOrigins.txt";
    writeProtectedFile(allowList, std::string("# the test page\n") + kPageOrigin + "\n");
    setVariable("TOLVANEST_ALLOWED_ORIGINS", allowList);
    setVariable("TOLVANEST_PORTS", tolvanest_test::portsSetting(ports_));
    client_ = std::make_unique<HttpsClient>(caFile());
}

// Kills the process first, then undoes the setVariable calls newest first, so a name set twice
// gets back the value it had before the first call.
ServiceUnderTest::~ServiceUnderTest()
{
    process_.kill();
    for (auto it = savedVariables_.rbegin(); it != savedVariables_.rend(); ++it) {
        if (it->second.first)
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

// Records whether the variable existed and its old value, so the destructor can restore it or
// unset it.
void ServiceUnderTest::setVariable(const char* name, const std::string& value)
{
    const char* old = getenv(name);
    savedVariables_.push_back({name, {old != nullptr, old ? old : ""}});
    setenv(name, value.c_str(), 1);
}

std::string ServiceUnderTest::dataFolder() const { return installation_.programData() + "/VellacorTolvanestMain"; }

std::string ServiceUnderTest::caFile() const { return dataFolder() + "/tls/ca-cert.pem"; }

std::string ServiceUnderTest::dumpFolder() const { return installation_.drive() + "/tmp"; }

bool ServiceUnderTest::start(const std::vector<std::string>& arguments,
                             const std::vector<std::string>& extraEnvironment)
{
    return process_.start(TOLVANEST_SERVICE_PROGRAM, arguments, extraEnvironment,
                          installation_.root() + "/service-output.txt");
}

// Succeeds only once the log shows the initialization success line followed later by a line of 79
// '=' characters; a service that exits or stalls past the guard gives false.
bool ServiceUnderTest::startServing(const std::vector<std::string>& arguments,
                                    const std::vector<std::string>& extraEnvironment)
{
    return start(arguments, extraEnvironment) &&
           waitForLogAfter("VellacorTolvanest initialization: Success", std::string(79, '='));
}

std::string ServiceUnderTest::logText() const
{
    return tolvanest_test::TestInstallation::readLogFiles(dumpFolder(), "Tolvanest");
}

// Splits on CRLF. Text after the last CRLF becomes a final line, and a trailing CRLF adds no empty
// line.
std::vector<std::string> ServiceUnderTest::logLines() const
{
    std::vector<std::string> lines;
    const std::string text = logText();
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// running() is sampled before the log is read, so a service that writes the text and then exits
// still counts as success. False comes only when the text is missing and the process had already
// gone or the deadline passed. Polls every 20 ms.
bool ServiceUnderTest::waitForLog(const std::string& text, size_t count, int guardSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    for (;;) {
        const bool alive = running();
        if (countOf(logText(), text) >= count)
            return true;
        if (!alive || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

// Like waitForLog, except that then must appear after the first occurrence of first, so an earlier
// matching line does not count.
bool ServiceUnderTest::waitForLogAfter(const std::string& first, const std::string& then, int guardSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(guardSeconds);
    for (;;) {
        const bool alive = running();
        const std::string log = logText();
        const size_t at = log.find(first);
        if (at != std::string::npos && log.find(then, at + first.size()) != std::string::npos)
            return true;
        if (!alive || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

std::string ServiceUnderTest::outputText() const
{
    return tolvanest_test::TestInstallation::readFile(installation_.root() + "/service-output.txt");
}

// An empty host gives the proper "localhost:<port>" header. ports_.at throws for an index beyond
// the ports picked.
HttpsReply ServiceUnderTest::post(size_t portIndex, bool ipv6, const Members& members, const std::string& origin,
                                  const std::string& host) const
{
    const int32_t port = ports_.at(portIndex);
    const std::string hostHeader = host.empty() ? "localhost:" + std::to_string(port) : host;
    return client_->exchange(ipv6, port, formPost(hostHeader, origin, "Parameter=" + parameterFieldOf(members)));
}

// Returns an empty id unless the Echo reply parsed and its result is "0". The raw reply is copied
// out whenever a pointer is given, even on failure.
std::string ServiceUnderTest::openSession(size_t portIndex, bool ipv6, HttpsReply* reply) const
{
    HttpsReply got =
        post(portIndex, ipv6, {{"FunctionName", "Echo"}, {"minServerVersion", kServiceVersion}, {"PathID", kPathId}});
    std::map<std::string, std::string> values;
    std::string id;
    if (replyValues(got, values) && values["result"] == "0")
        id = values["SessionID"];
    if (reply)
        *reply = got;
    return id;
}

// Looks in the data folder itself and in the 32 session folders Session_0 to Session_31. A missing
// folder sets error and yields no entries instead of throwing. Paths are relative to the data
// folder, e.g. "Tempfile/Session_3/x.dll".
std::vector<std::string> ServiceUnderTest::adapterCopies() const
{
    std::vector<std::string> copies;
    std::vector<std::string> folders{""};
    for (int i = 0; i < 32; ++i)
        folders.push_back("Tempfile/Session_" + std::to_string(i) + "/");
    for (const std::string& folder : folders) {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(dataFolder() + "/" + folder, error)) {
            const std::string name = entry.path().filename().string();
            if (endsWithDll(name))
                copies.push_back(folder + name);
        }
    }
    return copies;
}

// Only regular files named VellacorTolvanest plus exactly ten digits plus ".dmp" count; the static
// regex is built once.
std::vector<std::string> ServiceUnderTest::dumpFiles() const
{
    static const std::regex dumpName("VellacorTolvanest[0-9]{10}\\.dmp");
    std::vector<std::string> dumps;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dumpFolder(), error))
        if (entry.is_regular_file() && std::regex_match(entry.path().filename().string(), dumpName))
            dumps.push_back(entry.path().string());
    return dumps;
}

// A failed bind or listen leaves fd_ at -1, and the destructor closes only a valid descriptor. The
// backlog is 4.
PortListener::PortListener(bool ipv6, int32_t port)
{
    fd_ = tolvanest_test::bindLoopback(ipv6, port);
    if (fd_ >= 0 && listen(fd_, 4) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

PortListener::~PortListener()
{
    if (fd_ >= 0)
        close(fd_);
}

}  // namespace service_test
