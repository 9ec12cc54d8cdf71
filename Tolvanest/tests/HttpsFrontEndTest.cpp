// The HTTPS front end against real clients over real TLS on loopback: the
// preflight, content types and form fields, the Host and origin checks, the
// reply headers, keep-alive, the limits, the daemons per address family and
// the accept policy. The session core is replaced by the recording dispatcher
// of FrontEndFixture, so every case also shows what reached it.
#include "Tolvanest/tests/FrontEndFixture.h"

#include "Tolvanest/HttpsFrontEnd.h"
#include "Tolvanest/RequestDeadline.h"

#include <gnutls/gnutls.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <thread>

using namespace tolvanest_test;
using namespace frontend_test;

namespace {

// curl's exit code when the server closed the connection without a reply.
constexpr int kEmptyReply = 52;

// The request most cases send. The dispatcher receives both pairs, but the reply body checked in
// ReplyIsJsonOfBase64ValuesWithTheHeaders carries back only FunctionName, with Origin and result
// added.
const std::vector<std::pair<std::string, std::string>> kEcho = {{"FunctionName", "TolvanestEcho"},
                                                                {"SessionId", "ABCDEFGH_SID"}};

// Returns the literal "<absent>" rather than an empty string, so a header that is present but
// empty can be told apart from a missing one. The tests always look up lower-case names.
std::string header(const HttpReply& reply, const std::string& name)
{
    auto found = reply.headers.find(name);
    return found == reply.headers.end() ? std::string("<absent>") : found->second;
}

// A curl command line sending the requests in turn over one connection, each
// with -sS -v -i, the test CA and no proxy (curl forgets them at "--next").
std::vector<std::string> curlOnOneConnection(const std::string& caFile,
                                             const std::vector<std::vector<std::string>>& requests)
{
    // argv[0] is the program name. Each request then adds its options and arguments behind it, so
    // the requests share one curl process and can share one connection.
    std::vector<std::string> argv = {"curl"};
    for (const std::vector<std::string>& request : requests) {
        // "--next" goes only between requests, because size() > 1 means an earlier request has
        // already been added. For two requests the result is: curl, options of the first, --next,
        // options of the second.
        if (argv.size() > 1)
            argv.push_back("--next");
        argv.insert(argv.end(), {"-sS", "-v", "-i", "--cacert", caFile, "--noproxy", "*"});
        argv.insert(argv.end(), request.begin(), request.end());
    }
    return argv;
}

// EXPECT_TRUE only records a failure, with the body in the message, and still returns whatever map
// parseReplyBody filled. A following comparison then shows what did parse.
std::map<std::string, std::string> replyValues(const HttpReply& reply)
{
    std::map<std::string, std::string> values;
    EXPECT_TRUE(parseReplyBody(reply.body, values)) << reply.body;
    return values;
}

// A listening socket on one loopback address.
int listenOn(int family, int32_t port)
{
    // A failed listen closes the bound socket, so the caller sees -1 for either failure and never
    // has to clean up a half-made socket. The backlog of 4 is enough because nothing ever connects
    // to these sockets.
    int fd = tolvanest_test::bindLoopback(family == AF_INET6, port, true);
    if (fd >= 0 && listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Counts non-overlapping occurrences, because each search resumes after the whole match. For
// example, "aaaa" holds "aa" twice, not three times.
size_t countOf(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

// Waits up to 60 s until the log holds `piece` `count` times.
bool waitForLog(const std::string& piece, size_t count)
{
    // 600 polls 100 ms apart make the 60 s bound. The count is taken over the whole log, so
    // callers pass a running total (1, then 2) rather than the number of new lines.
    for (int i = 0; i < 600; ++i) {
        if (countOf(logText(), piece) >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// A raw TCP connection to 127.0.0.1; -1 when it cannot be made.
int connectLoopback(int32_t port)
{
    // If socket() fails, fd is already -1 and connect is skipped. Either failure therefore returns
    // -1.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const LoopbackAddress address = loopbackAddress(false, port);
    if (fd >= 0 && connect(fd, address.get(), address.length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// The server has closed the connection (or a TLS alert came before the close).
bool closedByServer(int fd, int waitMs)
{
    // A timeout with nothing readable means the connection is still open. If a read returns 0 or
    // an error, the peer closed it. If bytes arrived instead, the socket becoming readable again
    // within 1 s is taken as the close that follows the alert.
    pollfd wait = {fd, POLLIN, 0};
    if (poll(&wait, 1, waitMs) != 1)
        return false;
    char bytes[256];
    return read(fd, bytes, sizeof bytes) <= 0 || poll(&wait, 1, 1000) == 1;
}

// One TLS connection kept open across requests, for what curl cannot do: a
// connection left silent after its reply. Reads give up after 60 s.
class KeptTlsConnection {
public:
    // The handshake is attempted even when fd_ is -1. connected_ is true only if both the TCP
    // connect and the handshake succeeded, so callers check connected() before any exchange.
    KeptTlsConnection(const std::string& ca, int32_t port) : fd_(connectLoopback(port))
    {
        gnutls_certificate_allocate_credentials(&credentials_);
        gnutls_certificate_set_x509_trust_file(credentials_, ca.c_str(), GNUTLS_X509_FMT_PEM);
        gnutls_init(&session_, GNUTLS_CLIENT);
        gnutls_set_default_priority(session_);
        gnutls_credentials_set(session_, GNUTLS_CRD_CERTIFICATE, credentials_);
        gnutls_server_name_set(session_, GNUTLS_NAME_DNS, "localhost", strlen("localhost"));
        // Makes the handshake verify the server certificate against the test CA and the name
        // "localhost". A certificate for another name fails the handshake.
        gnutls_session_set_verify_cert(session_, "localhost", 0);
        gnutls_transport_set_int(session_, fd_);
        // Both timeouts are 60 s, so a server that never answers turns into a failed handshake or
        // a failed read instead of a hung test.
        gnutls_handshake_set_timeout(session_, 60000);
        gnutls_record_set_timeout(session_, 60000);
        int result;
        // Non-fatal results such as an interrupted or would-block call are retried. Only success
        // or a fatal error ends the loop.
        do {
            result = gnutls_handshake(session_);
        } while (result < 0 && !gnutls_error_is_fatal(result));
        connected_ = fd_ >= 0 && result >= 0;
    }
    // The session is deinitialised before the credentials it was given are freed, and the socket
    // is closed last, after TLS no longer uses it.
    ~KeptTlsConnection()
    {
        gnutls_deinit(session_);
        gnutls_certificate_free_credentials(credentials_);
        if (fd_ >= 0)
            close(fd_);
    }
    bool connected() const { return connected_; }
    // Exposes the raw descriptor under the TLS session, so closedByServer can poll it for the
    // server's close without going through gnutls.
    int socket() const { return fd_; }

    // Sends a keep-alive form POST of the field "Parameter" and reads the
    // reply body (by its Content-Length); "" when none came.
    std::string exchange(int32_t port, const std::string& parameter)
    {
        // Only '+', '/' and '=' are percent-encoded, since these are the characters of Base64 text
        // that a form body would change: '+' decodes as a space and '=' separates a name from its
        // value. Letters and digits pass unchanged.
        std::string body = "Parameter=";
        for (char c : parameter)
            body += c == '+'   ? std::string("%2B")
                    : c == '/' ? std::string("%2F")
                    : c == '=' ? "%3D"
                               : std::string(1, c);
        // Host "localhost:<port>" passes the Host check and the Origin header passes the origin
        // check. "Connection: keep-alive" asks the server to keep the connection open after the
        // reply. Content-Length is the size of the already encoded body.
        const std::string request = "POST / HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
                                    "\r\nOrigin: https://page.example\r\nConnection: keep-alive\r\n"
                                    "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                                    std::to_string(body.size()) + "\r\n\r\n" + body;
        // A short send counts as a failure, like an error, and returns the same "" as a missing
        // reply.
        if (gnutls_record_send(session_, request.data(), request.size()) != static_cast<ssize_t>(request.size()))
            return std::string();
        std::string raw;
        char buffer[4096];
        // Reads until both the header block and the whole body have arrived. For example, with
        // "\r\n\r\n" at offset 100 and "Content-Length: 30", 134 bytes are needed, and the 30
        // bytes after offset 104 are returned.
        for (;;) {
            const size_t head = raw.find("\r\n\r\n");
            // The match is case-sensitive and searches the whole buffer. stoul reads the digits
            // after the 16-character prefix and stops at the "\r". Without that exact spelling,
            // the loop only ends when a read fails.
            const size_t length = raw.find("Content-Length: ");
            if (head != std::string::npos && length != std::string::npos &&
                raw.size() >= head + 4 + std::stoul(raw.substr(length + 16)))
                return raw.substr(head + 4);
            // A return of 0 or less means a close, an error or the 60 s record timeout. Each of
            // these gives "".
            const ssize_t got = gnutls_record_recv(session_, buffer, sizeof buffer);
            if (got <= 0)
                return std::string();
            raw.append(buffer, static_cast<size_t>(got));
        }
    }

private:
    // -1 when connectLoopback failed.
    int fd_;
    bool connected_ = false;
    // Null until the constructor allocates them. The destructor frees whatever the constructor set
    // up.
    gnutls_certificate_credentials_t credentials_ = nullptr;
    gnutls_session_t session_ = nullptr;
};

}  // namespace

// ---- the reply ----------------------------------------------------------------------------

TEST_F(FrontEndTest, ReplyIsJsonOfBase64ValuesWithTheHeaders)
{
    // 6 is three ports times two address families, as the family tests bear out: 5 daemons start
    // with one socket taken, and 0 with all taken.
    ASSERT_EQ(start(), 6);
    HttpReply reply = post(kEcho, {"-H", "Origin: https://page.example:8443"});
    ASSERT_EQ(reply.curlExit, 0) << reply.curlError;
    EXPECT_EQ(reply.status, 200);
    // Keys in map order, values Base64: "Origin", "FunctionName", "result".
    EXPECT_EQ(reply.body, "{\"FunctionName\": \"" + base64Of("TolvanestEcho") + "\", \"Origin\": \"" +
                              base64Of("https://page.example:8443") + "\", \"result\": \"" + base64Of("0") + "\"}");
    // Every POST reply carries this header. PreflightTable shows that 204 preflight replies do
    // not.
    EXPECT_EQ(header(reply, "x-xss-protection"), "1; mode=block");
    EXPECT_EQ(header(reply, "access-control-allow-origin"), "https://page.example:8443");
    // The JSON body is sent without any Content-Type header.
    EXPECT_EQ(header(reply, "content-type"), "<absent>");
    // No Keep-Alive header appears because this request sends no "Connection: keep-alive".
    // KeepAliveHeaderTable shows when one is added.
    EXPECT_EQ(header(reply, "keep-alive"), "<absent>");

    std::vector<DispatchCall> seen = dispatchCalls();
    ASSERT_EQ(seen.size(), 1u);
    // The dispatcher receives the whole decoded map, SessionId included, and the page origin
    // separately, exactly as the Origin header gave it, port included.
    EXPECT_EQ(seen[0].request,
              (std::map<std::string, std::string>{{"FunctionName", "TolvanestEcho"}, {"SessionId", "ABCDEFGH_SID"}}));
    EXPECT_EQ(seen[0].origin, "https://page.example:8443");
}

TEST_F(FrontEndTest, DispatcherWithoutReplyClosesTheConnection)
{
    ASSERT_EQ(start(), 6);
    // The NoReply field makes the fixture's recording dispatcher give no reply. The front end then
    // closes the connection, and curl exits with 52.
    HttpReply reply = post({{"FunctionName", "x"}, {"NoReply", "1"}}, {"-H", "Origin: https://a.example"});
    EXPECT_EQ(reply.curlExit, kEmptyReply);
    EXPECT_EQ(dispatchCalls().size(), 1u);
}

// ---- the CORS preflight --------------------------------------------------------------------

TEST_F(FrontEndTest, PreflightTable)
{
    ASSERT_EQ(start(), 6);
    struct Case {
        const char* method;
        const char* requestMethod;   // null: header absent
        const char* privateNetwork;  // null: header absent
        const char* origin;          // null: header absent
        bool answered;
        const char* allowOrigin;  // null: no Access-Control-Allow-Origin
    };
    const Case cases[] = {
        {"OPTIONS", "POST", "true", "https://page.example", true, "https://page.example"},
        {"OPTIONS", "POST", "true", "http://127.0.0.1:8000", true, "http://127.0.0.1:8000"},
        {"OPTIONS", "POST", "true", nullptr, true, nullptr},
        {"OPTIONS", "POST", "true", "app://local.app", true, nullptr},
        {"OPTIONS", "post", "true", "https://page.example", false, nullptr},
        {"OPTIONS", "POST", nullptr, "https://page.example", false, nullptr},
        {"OPTIONS", "POST", "TRUE", "https://page.example", false, nullptr},
        {"OPTIONS", nullptr, "true", "https://page.example", false, nullptr},
        {"OPTIONS", "GET", "true", "https://page.example", false, nullptr},
        {"GET", "POST", "true", "https://page.example", false, nullptr},
        {"PUT", "POST", "true", "https://page.example", false, nullptr},
        {"options", "POST", "true", "https://page.example", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + (c.requestMethod ? c.requestMethod : "-") + " " +
                     (c.privateNetwork ? c.privateNetwork : "-") + " " + (c.origin ? c.origin : "-"));
        std::vector<std::string> arguments = {"-X", c.method};
        if (c.requestMethod)
            arguments.insert(arguments.end(), {"-H", std::string("Access-Control-Request-Method: ") + c.requestMethod});
        if (c.privateNetwork)
            arguments.insert(arguments.end(),
                             {"-H", std::string("Access-Control-Request-Private-Network: ") + c.privateNetwork});
        if (c.origin)
            arguments.insert(arguments.end(), {"-H", std::string("Origin: ") + c.origin});
        // "Connection: keep-alive" is sent on every row, so each answered preflight can be checked
        // for the Keep-Alive header below.
        arguments.insert(arguments.end(), {"-H", "Connection: keep-alive", url()});
        HttpReply reply = curlRequest(caFile(), arguments);
        // A refused preflight gets no HTTP reply at all, only a close, which curl reports as 52.
        if (!c.answered) {
            EXPECT_EQ(reply.curlExit, kEmptyReply);
            continue;
        }
        ASSERT_EQ(reply.curlExit, 0) << reply.curlError;
        EXPECT_EQ(reply.status, 204);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(header(reply, "access-control-allow-methods"), "POST");
        EXPECT_EQ(header(reply, "access-control-allow-private-network"), "true");
        // Browsers may cache the preflight answer for 30 seconds.
        EXPECT_EQ(header(reply, "access-control-max-age"), "30");
        EXPECT_EQ(header(reply, "access-control-allow-origin"), c.allowOrigin ? c.allowOrigin : "<absent>");
        EXPECT_EQ(header(reply, "keep-alive"), "timeout=15, max=100");
        EXPECT_EQ(header(reply, "x-xss-protection"), "<absent>");
    }
    // No row reaches the dispatcher, not even the GET and PUT rows that are not preflights at all.
    // Those are refused on their method.
    EXPECT_TRUE(dispatchCalls().empty());
    // The GET row leaves this line in the log.
    EXPECT_NE(logText().find("Request method error: GET"), std::string::npos);
}

// ---- content types and form fields ---------------------------------------------------------------

TEST_F(FrontEndTest, ContentTypeTable)
{
    ASSERT_EQ(start(), 6);
    const std::string parameter = parameterOf(kEcho);
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool answered;
    };
    // The content type is matched without regard to case and with trailing parameters allowed.
    // Multipart needs its boundary. An empty "Content-Type:" makes curl drop the header. The three
    // refused rows get no reply at all.
    const Case cases[] = {
        {"form", {"--data-urlencode", "Parameter=" + parameter}, true},
        {"multipart", {"-F", "Parameter=" + parameter}, true},
        {"form in capitals with charset",
         {"-H", "Content-Type: APPLICATION/X-WWW-FORM-URLENCODED; charset=UTF-8", "--data-urlencode",
          "Parameter=" + parameter},
         true},
        {"text/plain", {"-H", "Content-Type: text/plain", "--data-urlencode", "Parameter=" + parameter}, false},
        {"multipart without boundary",
         {"-H", "Content-Type: multipart/form-data", "--data-urlencode", "Parameter=" + parameter},
         false},
        {"no content type", {"-H", "Content-Type:", "--data-urlencode", "Parameter=" + parameter}, false},
    };
    // dispatchCalls() is not cleared between rows, so the count grows only on answered rows, and
    // back() is the call made by the current row.
    size_t expectedCalls = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = c.arguments;
        arguments.insert(arguments.end(), {"-H", "Origin: https://page.example", url()});
        HttpReply reply = curlRequest(caFile(), arguments);
        if (!c.answered) {
            EXPECT_EQ(reply.curlExit, kEmptyReply);
            continue;
        }
        ++expectedCalls;
        ASSERT_EQ(reply.curlExit, 0) << reply.curlError;
        EXPECT_EQ(reply.status, 200);
        std::vector<DispatchCall> seen = dispatchCalls();
        ASSERT_EQ(seen.size(), expectedCalls);
        EXPECT_EQ(seen.back().request.at("FunctionName"), "TolvanestEcho");
    }
}

TEST_F(FrontEndTest, OnlyTheFieldParameterIsCollected)
{
    ASSERT_EQ(start(), 6);
    // Field "a" holds a complete, valid request with FunctionName "wrong", so collecting it
    // instead of Parameter, or merging the two, would show in the dispatched FunctionName.
    const std::string parameter = parameterOf(kEcho);
    // Another field before and after it, in both body forms.
    for (const std::vector<std::string>& fields :
         {std::vector<std::string>{"--data-urlencode", "a=" + parameterOf({{"FunctionName", "wrong"}}),
                                   "--data-urlencode", "Parameter=" + parameter, "--data-urlencode", "b=xyz"},
          std::vector<std::string>{"-F", "a=" + parameterOf({{"FunctionName", "wrong"}}), "-F",
                                   "Parameter=" + parameter, "-F", "b=xyz"}}) {
        // Cleared on each pass, so exactly one call is expected from each body form.
        clearDispatchCalls();
        std::vector<std::string> arguments = fields;
        arguments.insert(arguments.end(), {"-H", "Origin: https://page.example", url()});
        HttpReply reply = curlRequest(caFile(), arguments);
        ASSERT_EQ(reply.curlExit, 0) << reply.curlError;
        ASSERT_EQ(dispatchCalls().size(), 1u);
        EXPECT_EQ(dispatchCalls()[0].request.at("FunctionName"), "TolvanestEcho");
    }
    // "parameter" is another field: nothing is collected, nothing decodes.
    clearDispatchCalls();
    // The field name is matched case-sensitively. With only "parameter" present, no Parameter is
    // collected and the connection is closed without a reply.
    HttpReply lower = curlRequest(
        caFile(), {"--data-urlencode", "parameter=" + parameter, "-H", "Origin: https://page.example", url()});
    EXPECT_EQ(lower.curlExit, kEmptyReply);
    EXPECT_TRUE(dispatchCalls().empty());
}

// A "Parameter" whose decoded text does not parse into a request map (no
// Base64 at all, an object without members, a cut-off object) is closed
// without a reply, and nothing reaches the dispatcher.
TEST_F(FrontEndTest, FieldThatDoesNotDecodeOrParseGetsNoReply)
{
    ASSERT_EQ(start(), 6);
    struct Case {
        const char* name;
        std::string parameter;
    };
    // All three are well-formed form fields. Only their decoded content fails: text that is not
    // Base64, Base64 of an object with no members, and Base64 of an object without its closing
    // brace.
    const Case cases[] = {
        {"no Base64", "***"},
        {"Base64 of an empty object", base64Of("{}")},
        {"Base64 of a cut-off object", base64Of("{\"FunctionName\": \"TolvanestEcho\"")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearDispatchCalls();
        HttpReply reply = curlRequest(
            caFile(), {"--data-urlencode", "Parameter=" + c.parameter, "-H", "Origin: https://page.example", url()});
        EXPECT_EQ(reply.curlExit, kEmptyReply);
        EXPECT_TRUE(dispatchCalls().empty());
    }
    // After these cases, the log is expected to hold this line.
    EXPECT_NE(logText().find("Memory allocate fail at file: HttpsFrontEnd.cpp"), std::string::npos);
}

// A multipart field arrives in pieces that are not zero-terminated: the body
// is their concatenation, byte for byte.
TEST_F(FrontEndTest, LargeMultipartFieldArrivesWhole)
{
    ASSERT_EQ(start(), 6);
    std::string big;
    // Each piece carries its own number, so a dropped, doubled or reordered piece changes the
    // text. The loop stops at the first length of 200000 bytes or more.
    for (int i = 0; big.size() < 200000; ++i)
        big += "piece" + std::to_string(i) + "-";
    const std::vector<std::pair<std::string, std::string>> request = {{"FunctionName", "Big"}, {"Data", big}};
    // Too long for one command-line argument: curl reads the field from a file.
    const std::string file = installation().temp() + "/big-parameter.txt";
    ASSERT_TRUE(TestInstallation::writeFile(file, parameterOf(request)));
    for (const std::string& field : {"Parameter@" + file, "Parameter=<" + file}) {
        SCOPED_TRACE(field);
        clearDispatchCalls();
        // "Parameter=<" is 11 characters long, so this compare selects -F only for the second
        // field.
        const bool multipart = field.compare(0, 11, "Parameter=<") == 0;
        HttpReply reply = curlRequest(
            caFile(), {multipart ? "-F" : "--data-urlencode", field, "-H", "Origin: https://page.example", url()});
        ASSERT_EQ(reply.curlExit, 0) << reply.curlError;
        ASSERT_EQ(dispatchCalls().size(), 1u);
        EXPECT_EQ(dispatchCalls()[0].request.at("Data"), big);
    }
}

// ---- the Host check ---------------------------------------------------------------------------

TEST_F(FrontEndTest, HostTable)
{
    ASSERT_EQ(start(), 6);
    const std::string port = std::to_string(ports_[0]);
    struct Case {
        std::string host;  // "": no Host header at all
        bool passes;
    };
    const Case cases[] = {
        {"localhost:" + port, true},
        {"127.0.0.1:" + port, true},
        {"127.0.0.1:56589", true},
        {"localhost:", true},
        {"example.com:" + port, false},
        {"localhost", false},
        {"LOCALHOST:" + port, false},
        {"Localhost:" + port, false},
        {"[::1]:" + port, false},
        {"127.0.0.1", false},
        {"localhost.evil.example:" + port, false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("Host: " + c.host);
        clearDispatchCalls();
        // A bare "Host:" makes curl drop its own Host header, which gives the row with no Host at
        // all.
        HttpReply reply = post(kEcho, {"-H", c.host.empty() ? "Host:" : "Host: " + c.host, "-H",
                                       "Origin: https://page.example", "-H", "Connection: keep-alive"});
        // A refused Host still gets a 200 reply with the two headers. Its body holds only a result
        // code, and the connection stays usable because keep-alive was asked for.
        ASSERT_EQ(reply.curlExit, 0) << reply.curlError;
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(header(reply, "x-xss-protection"), "1; mode=block");
        EXPECT_EQ(header(reply, "keep-alive"), "timeout=15, max=100");
        if (c.passes) {
            EXPECT_EQ(dispatchCalls().size(), 1u);
            EXPECT_EQ(header(reply, "access-control-allow-origin"), "https://page.example");
        } else {
            // Refused before the origin is read or any session is touched.
            EXPECT_EQ(replyValues(reply), (std::map<std::string, std::string>{{"result", "61904"}}));
            EXPECT_TRUE(dispatchCalls().empty());
            EXPECT_EQ(header(reply, "access-control-allow-origin"), "<absent>");
        }
    }
    EXPECT_NE(logText().find("This connection is NOT from localhost"), std::string::npos);
}

TEST_F(FrontEndTest, QueryArgumentsDoNotStandInForHeaders)
{
    ASSERT_EQ(start(), 6);
    clearDispatchCalls();
    // Query arguments named like the checked headers. The two requests show they are ignored and
    // that only the real headers count.
    const std::string target =
        url() + "?Host=localhost%3A1&Origin=https%3A%2F%2Fquery.example&Referer=https%3A%2F%2Fq.example%2Fp";
    // The query's "Host=localhost:1" does not outweigh the Host header, so the request gets the
    // same result code that HostTable expects for a refused Host.
    HttpReply hostOnly = curlRequest(
        caFile(), {"-H", "Host: evil.example:1", "--data-urlencode", "Parameter=" + parameterOf(kEcho), target});
    ASSERT_EQ(hostOnly.curlExit, 0) << hostOnly.curlError;
    EXPECT_EQ(replyValues(hostOnly), (std::map<std::string, std::string>{{"result", "61904"}}));
    // This request has neither an Origin nor a Referer header. The query's Origin and Referer are
    // not used, so the reply carries the code that OriginTable expects when no origin is found.
    HttpReply noOrigin = curlRequest(caFile(), {"--data-urlencode", "Parameter=" + parameterOf(kEcho), target});
    ASSERT_EQ(noOrigin.curlExit, 0) << noOrigin.curlError;
    EXPECT_EQ(replyValues(noOrigin), (std::map<std::string, std::string>{{"result", "61012"}}));
    EXPECT_TRUE(dispatchCalls().empty());
}

// ---- the page origin ----------------------------------------------------------------------------

TEST_F(FrontEndTest, OriginTable)
{
    ASSERT_EQ(start(), 6);
    struct Case {
        const char* origin;      // null: no Origin header
        const char* referer;     // null: no Referer header
        const char* handedOver;  // null: refused with 61012
        bool allowOrigin;
    };
    const Case cases[] = {
        {"https://page.example:8443", nullptr, "https://page.example:8443", true},
        {"https://page.example", "https://other.example/x", "https://page.example", true},
        {"null", "https://ref.example:444/path/page.html?x=1", "https://ref.example:444", true},
        {nullptr, "http://127.0.0.1:9000/a/b", "http://127.0.0.1:9000", true},
        {nullptr, "https://x.example", "https://x.example", true},
        {"app://local.app", nullptr, "app://local.app", false},
        {nullptr, "file:///home/page.html", "file://", false},
        {nullptr, nullptr, nullptr, false},
        {"null", nullptr, nullptr, false},
        {"null", "null", nullptr, false},
        {nullptr, "nohostatall", nullptr, false},
        {nullptr, "https:/x", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("Origin ") + (c.origin ? c.origin : "-") + ", Referer " +
                     (c.referer ? c.referer : "-"));
        clearDispatchCalls();
        std::vector<std::string> extra;
        if (c.origin)
            extra.insert(extra.end(), {"-H", std::string("Origin: ") + c.origin});
        if (c.referer)
            extra.insert(extra.end(), {"-H", std::string("Referer: ") + c.referer});
        HttpReply reply = post(kEcho, extra);
        ASSERT_EQ(reply.curlExit, 0) << reply.curlError;
        EXPECT_EQ(reply.status, 200);
        std::vector<DispatchCall> seen = dispatchCalls();
        if (!c.handedOver) {
            EXPECT_TRUE(seen.empty());
            EXPECT_EQ(replyValues(reply), (std::map<std::string, std::string>{{"result", "61012"}}));
            EXPECT_EQ(header(reply, "access-control-allow-origin"), "<absent>");
            continue;
        }
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].origin, c.handedOver);
        EXPECT_EQ(header(reply, "access-control-allow-origin"), c.allowOrigin ? c.handedOver : "<absent>");
    }
    // These lines come from the rows with no usable Referer, the rows whose Referer has no host,
    // and the row where a "null" Origin was replaced from the Referer.
    const std::string log = logText();
    EXPECT_NE(log.find("Empty Referer: "), std::string::npos);
    EXPECT_NE(log.find("UrlList error: "), std::string::npos);
    EXPECT_NE(log.find("New Origin: https://ref.example:444"), std::string::npos);
}

// ---- keep-alive ---------------------------------------------------------------------------------

TEST_F(FrontEndTest, KeepAliveHeaderTable)
{
    ASSERT_EQ(start(), 6);
    struct Case {
        const char* connection;  // null: no Connection header
        bool keepAlive;
    };
    // The Connection value is matched without regard to case, but only when "keep-alive" is its
    // sole token. "keep-alive, TE", "close" and no header all get no Keep-Alive header.
    const Case cases[] = {
        {"keep-alive", true},      {"Keep-Alive", true}, {"KEEP-ALIVE", true},
        {"keep-alive, TE", false}, {"close", false},     {nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connection ? c.connection : "-");
        std::vector<std::string> extra = {"-H", "Origin: https://page.example"};
        if (c.connection)
            extra.insert(extra.end(), {"-H", std::string("Connection: ") + c.connection});
        HttpReply reply = post(kEcho, extra);
        ASSERT_EQ(reply.curlExit, 0) << reply.curlError;
        EXPECT_EQ(header(reply, "keep-alive"), c.keepAlive ? "timeout=15, max=100" : "<absent>");
    }
}

// Two requests on one connection: the first refused by the Host check, the
// second decodes only its own field.
TEST_F(FrontEndTest, RequestsOnOneConnectionShareNothing)
{
    ASSERT_EQ(start(), 6);
    // The first request carries a bad Host and its own Parameter with an extra "Only" field. The
    // second request reuses the connection.
    ToolResult ran = runTool(curlOnOneConnection(
        caFile(), {{"-H", "Host: evil.example:1", "--data-urlencode",
                    "Parameter=" + parameterOf({{"FunctionName", "First"}, {"Only", "first"}}), url()},
                   {"--data-urlencode", "Parameter=" + parameterOf({{"FunctionName", "Second"}}), "-H",
                    "Origin: https://page.example", url()}}));
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    // curl -v reports the reuse in one of these two spellings. Reuse matters because the test is
    // about state carried across requests on one connection.
    EXPECT_TRUE(ran.err.find("Re-using existing connection") != std::string::npos ||
                ran.err.find("Reusing existing connection") != std::string::npos)
        << ran.err;
    // With -i, each reply's status line and headers come before its body on stdout.
    // parseCurlOutput splits them back into one HttpReply each.
    std::vector<HttpReply> replies = parseCurlOutput(ran.out);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replyValues(replies[0]), (std::map<std::string, std::string>{{"result", "61904"}}));
    std::vector<DispatchCall> seen = dispatchCalls();
    ASSERT_EQ(seen.size(), 1u);
    // Only the second request is dispatched, and its map is exactly its own. Neither the refused
    // first request nor its "Only" field leaks into it.
    EXPECT_EQ(seen[0].request, (std::map<std::string, std::string>{{"FunctionName", "Second"}}));
}

// ---- limits -------------------------------------------------------------------------------------

TEST_F(FrontEndTest, BodyOverTheLimitClosesTheConnection)
{
    // Set before start() so that the front end reads the limit when it starts. maxBodyBytes()
    // confirms the value it took.
    setenv("TOLVANEST_MAX_BODY_BYTES", "4096", 1);
    ASSERT_EQ(start(), 6);
    EXPECT_EQ(maxBodyBytes(), 4096u);
    const std::vector<std::string> origin = {"-H", "Origin: https://page.example"};

    // 1000 bytes of data stay under 4096 even after encoding, so this request must pass. This
    // shows that the refusals below come from size alone.
    HttpReply small = post({{"FunctionName", "Small"}, {"Data", std::string(1000, 'x')}}, origin);
    ASSERT_EQ(small.curlExit, 0) << small.curlError;
    EXPECT_EQ(dispatchCalls().size(), 1u);

    // Declared by Content-Length, and streamed in chunks without one.
    clearDispatchCalls();
    const std::vector<std::pair<std::string, std::string>> large = {{"FunctionName", "Large"},
                                                                    {"Data", std::string(8000, 'x')}};
    // 8000 bytes exceed the limit. The first request declares it by Content-Length. The second,
    // with the Transfer-Encoding header, makes curl stream chunks with no length, so the limit
    // must also be enforced while the body arrives.
    EXPECT_NE(post(large, origin).curlExit, 0);
    std::vector<std::string> chunked = origin;
    chunked.insert(chunked.end(), {"-H", "Transfer-Encoding: chunked"});
    EXPECT_NE(post(large, chunked).curlExit, 0);
    EXPECT_TRUE(dispatchCalls().empty());
    EXPECT_NE(logText().find("Request body over the limit, connection closed; limit in bytes: 4096"),
              std::string::npos);
}

TEST_F(FrontEndTest, BodyLimitDefaultsTo16MiB)
{
    ASSERT_EQ(start(), 6);
    // 16 × 1024 × 1024 = 16777216 bytes when TOLVANEST_MAX_BODY_BYTES is not set.
    EXPECT_EQ(maxBodyBytes(), 16u * 1024 * 1024);
}

// Headers beyond the connection's memory limit never reach the handler.
TEST_F(FrontEndTest, OversizedHeadersAreRefused)
{
    ASSERT_EQ(start(), 6);
    // A 40000-byte Referer. Either a curl failure or an HTTP error status counts as a refusal.
    HttpReply reply = post(kEcho, {"-H", "Origin: https://page.example", "-H",
                                   "Referer: https://page.example/" + std::string(40000, 'r')});
    EXPECT_TRUE(reply.curlExit != 0 || reply.status >= 400) << reply.status;
    EXPECT_TRUE(dispatchCalls().empty());
    // The daemon still serves a normal request after the refusal.
    HttpReply normal = post(kEcho, {"-H", "Origin: https://page.example"});
    EXPECT_EQ(normal.curlExit, 0) << normal.curlError;
}

// A connection that stays silent is closed by the server (15 s); the limit
// here only keeps a broken build from hanging.
TEST_F(FrontEndTest, SilentConnectionIsClosed)
{
    ASSERT_EQ(start(), 6);
    // A plain TCP connection that never starts TLS, so nothing but the server's timeout can end
    // it.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(ports_[0]));
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The server may say goodbye with a TLS alert before it closes.
    bool closed = false;
    // Up to 16 reads, because alert bytes may come before the end of file. Each poll allows 90 s,
    // well over the 15 s timeout.
    for (int reads = 0; reads < 16 && !closed; ++reads) {
        pollfd wait = {fd, POLLIN, 0};
        ASSERT_EQ(poll(&wait, 1, 90000), 1) << "the silent connection was not closed";
        char bytes[256];
        closed = read(fd, bytes, sizeof bytes) <= 0;
    }
    EXPECT_TRUE(closed);
    close(fd);
}

// A reply whose handling takes longer than the connection timeout is still
// delivered, and the connection serves the next request afterwards.
TEST_F(FrontEndTest, SlowReplyIsDelivered)
{
    ASSERT_EQ(start(), 6);
    // StallMs of 20000 makes handling take 20 s, longer than the 15 s connection timeout. runTool
    // gets 120 so that curl is not cut off first. The second request checks that the same
    // connection still serves after the slow one.
    ToolResult ran =
        runTool(curlOnOneConnection(
                    caFile(), {{"-H", "Origin: https://page.example", "--data-urlencode",
                                "Parameter=" + parameterOf({{"FunctionName", "Slow"}, {"StallMs", "20000"}}), url()},
                               {"-H", "Origin: https://page.example", "--data-urlencode",
                                "Parameter=" + parameterOf({{"FunctionName", "After"}}), url()}}),
                std::string(), 120);
    ASSERT_EQ(ran.exitCode, 0) << ran.err;
    std::vector<HttpReply> replies = parseCurlOutput(ran.out);
    ASSERT_EQ(replies.size(), 2u);
    EXPECT_EQ(replyValues(replies[0]).at("FunctionName"), "Slow");
    EXPECT_EQ(replyValues(replies[1]).at("FunctionName"), "After");
}

// A request must arrive whole within the request deadline (3 s here),
// however busy its client keeps the connection: one that trickles a
// ClientHello a byte at a time, never silent for long, is closed. A request
// whose handling takes longer than the deadline is still answered, the next
// one on the connection too; left silent after that, the connection is closed
// by the deadline counted from its last reply (the idle timeout is 15 s).
TEST_F(FrontEndTest, RequestDeadline)
{
    // A 3 s deadline, read at start(), which logs the value it took.
    setenv("TOLVANEST_REQUEST_DEADLINE_SECONDS", "3", 1);
    ASSERT_EQ(start(), 6);
    EXPECT_NE(logText().find("Request deadline seconds: 3"), std::string::npos);
    const std::string closedLine = "Request deadline passed, connections closed: ";

    int trickling = connectLoopback(ports_[0]);
    ASSERT_GE(trickling, 0);
    // These bytes are cycled by i % sizeof hello, so the peer keeps receiving new input and the
    // connection never goes silent for long.
    const unsigned char hello[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};
    bool closed = false;
    // One byte every half second, for 60 s at most.
    for (size_t i = 0; i < 120 && !closed; ++i)
        closed = send(trickling, &hello[i % sizeof hello], 1, MSG_NOSIGNAL) != 1 || closedByServer(trickling, 500);
    close(trickling);
    EXPECT_TRUE(closed) << "the trickling connection was kept";
    // The deadline's log line counts each time connections are closed. One is expected now, and a
    // second after the kept connection.
    EXPECT_TRUE(waitForLog(closedLine, 1)) << logText();

    KeptTlsConnection kept(caFile(), ports_[0]);
    ASSERT_TRUE(kept.connected());
    std::map<std::string, std::string> values;
    // StallMs of 5000 makes handling take longer than the 3 s deadline. The reply must still
    // arrive, and the next request on the same connection must still be served.
    ASSERT_TRUE(
        parseReplyBody(kept.exchange(ports_[0], parameterOf({{"FunctionName", "Slow"}, {"StallMs", "5000"}})), values));
    EXPECT_EQ(values["FunctionName"], "Slow");
    ASSERT_TRUE(parseReplyBody(kept.exchange(ports_[0], parameterOf({{"FunctionName", "After"}})), values));
    EXPECT_EQ(values["FunctionName"], "After");
    // After the "After" reply the connection stays silent. The deadline, counted from that reply,
    // must close it, which is sooner than the 15 s idle timeout.
    EXPECT_TRUE(closedByServer(kept.socket(), 60000)) << "the silent connection was kept";
    EXPECT_TRUE(waitForLog(closedLine, 2)) << logText();

    // Every connection leaves the deadline table, the last ones when the daemons stop.
    KeptTlsConnection open(caFile(), ports_[1]);
    ASSERT_TRUE(open.connected());
    EXPECT_GE(trackedConnectionCount(), 1u);
    stop();
    EXPECT_EQ(trackedConnectionCount(), 0u);
}

// ---- TLS ------------------------------------------------------------------------------------------

TEST_F(FrontEndTest, TlsVersionTable)
{
    ASSERT_EQ(start(), 6);
    struct Case {
        std::vector<std::string> arguments;
        bool accepted;
        const char* logged;
    };
    // Both TLS 1.2 and 1.3 are accepted, and the log names the negotiated version.
    const Case cases[] = {
        {{"--tlsv1.2", "--tls-max", "1.2"}, true, "TLS version: TLS 1.2"},
        {{"--tlsv1.3"}, true, "TLS version: TLS 1.3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.logged);
        std::vector<std::string> extra = c.arguments;
        extra.insert(extra.end(), {"-H", "Origin: https://page.example"});
        HttpReply reply = post(kEcho, extra);
        EXPECT_EQ(reply.curlExit, 0) << reply.curlError;
        EXPECT_EQ(reply.status, 200);
        EXPECT_NE(logText().find(c.logged), std::string::npos);
    }

    // TLS 1.1 and 1.0 are refused in the handshake: a client that offers only
    // them gets no connection.
    for (const char* version : {"+VERS-TLS1.1", "+VERS-TLS1.0"}) {
        SCOPED_TRACE(version);
        ToolResult old = runTool({"gnutls-cli", "--x509cafile", caFile(), "--port", std::to_string(ports_[0]),
                                  "--priority", std::string("NORMAL:-VERS-ALL:") + version, "localhost"},
                                 "", 60);
        EXPECT_NE(old.exitCode, 0);
        EXPECT_EQ(old.out.find("Handshake was completed"), std::string::npos) << old.out;
    }
    // The same tool limited to TLS 1.2 completes. This shows the failures above come from the
    // versions offered, not from the tool's setup.
    ToolResult current = runTool({"gnutls-cli", "--x509cafile", caFile(), "--port", std::to_string(ports_[0]),
                                  "--priority", "NORMAL:-VERS-ALL:+VERS-TLS1.2", "localhost"},
                                 "", 60);
    EXPECT_NE(current.out.find("Handshake was completed"), std::string::npos) << current.out << current.err;
}

// No SHA-1 signature algorithm is offered: a client that accepts only SHA-1
// signatures cannot complete a handshake in which the server signs (ECDHE),
// for either key type; the same client with SHA-384 can.
TEST_F(FrontEndTest, NoSha1SignatureForEitherKeyType)
{
    // One profile for each key type, per KeyTypeByOperatingSystem. The variable is set before each
    // start() and stop() ends each pass, so each pass starts with freshly chosen keys.
    for (const char* profile : {"10.0.19045 workstation x64", "5.1.2600 x86"}) {
        SCOPED_TRACE(profile);
        setenv("TOLVANEST_OSVERSION", profile, 1);
        ASSERT_EQ(start(), 6);
        const std::string port = std::to_string(ports_[0]);
        // Only ECDHE key exchange, so the server must sign, and only SHA-1 signatures are
        // accepted. No handshake may complete.
        ToolResult sha1 = runTool(
            {"gnutls-cli", "--x509cafile", caFile(), "--port", port, "--priority",
             "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:+ECDHE-ECDSA:-SIGN-ALL:+SIGN-RSA-SHA1:+SIGN-ECDSA-SHA1",
             "localhost"},
            "", 60);
        EXPECT_EQ(sha1.out.find("Handshake was completed"), std::string::npos) << sha1.out;
        // The same client with SHA-384 signatures for both RSA and ECDSA keys. Its handshake must
        // complete, which shows the SHA-1 refusal is about the hash and not the other settings.
        ToolResult sha384 = runTool({"gnutls-cli", "--x509cafile", caFile(), "--port", port, "--priority",
                                     "NORMAL:-VERS-ALL:+VERS-TLS1.2:-KX-ALL:+ECDHE-RSA:+ECDHE-ECDSA:-SIGN-ALL:+SIGN-"
                                     "RSA-SHA384:+SIGN-ECDSA-SHA384:"
                                     "+SIGN-ECDSA-SECP384R1-SHA384:+SIGN-RSA-PSS-RSAE-SHA384",
                                     "localhost"},
                                    "", 60);
        EXPECT_NE(sha384.out.find("Handshake was completed"), std::string::npos) << sha384.out << sha384.err;
        stop();
    }
}

// The operating-system flag word chooses the pair: EC P-384 for current
// systems, RSA-4096 for Windows XP and for an unknown system.
TEST_F(FrontEndTest, KeyTypeByOperatingSystem)
{
    struct Case {
        const char* profile;  // null: unset (Windows 10)
        const char* publicKey;
    };
    const Case cases[] = {
        {nullptr, "Server public key is 384 bit"},
        {"10.0.22621", "Server public key is 384 bit"},
        {"5.1.2600 x86", "Server public key is 4096 bit"},
        {"4.0.1381", "Server public key is 4096 bit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile ? c.profile : "default");
        // Unsetting the variable tests the default pair. setenv overwrites the value of an earlier
        // row.
        if (c.profile)
            setenv("TOLVANEST_OSVERSION", c.profile, 1);
        else
            unsetenv("TOLVANEST_OSVERSION");
        ASSERT_EQ(start(), 6);
        // openssl s_client prints the size of the server's public key. "Verify return code: 0
        // (ok)" means the chain verified against the test CA for either key type.
        ToolResult shown = runTool({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(ports_[0]),
                                    "-servername", "localhost", "-CAfile", caFile(), "-verify_return_error"},
                                   "", 60);
        EXPECT_NE(shown.out.find(c.publicKey), std::string::npos) << shown.out;
        EXPECT_NE(shown.out.find("Verify return code: 0 (ok)"), std::string::npos) << shown.out;
        // A POST after the check confirms the chosen pair also serves HTTPS.
        HttpReply reply = post(kEcho, {"-H", "Origin: https://page.example"});
        EXPECT_EQ(reply.curlExit, 0) << reply.curlError;
        stop();
    }
}

// ---- daemons per address family ----------------------------------------------------------------

TEST_F(FrontEndTest, IPv4AndIPv6DaemonsOnEveryPort)
{
    ASSERT_EQ(start(), 6);
    for (int i = 0; i < 3; ++i) {
        const std::string port = std::to_string(ports_[static_cast<size_t>(i)]);
        for (const char* address : {"127.0.0.1", "::1"}) {
            SCOPED_TRACE(std::string(address) + " " + port);
            clearDispatchCalls();
            // --resolve pins "localhost:<port>" to one address, so each family's daemon is reached
            // with the same Host and URL.
            HttpReply reply = curlRequest(
                caFile(), {"--resolve", "localhost:" + port + ":" + address, "-H", "Origin: https://page.example",
                           "--data-urlencode", "Parameter=" + parameterOf(kEcho), "https://localhost:" + port + "/"});
            ASSERT_EQ(reply.curlExit, 0) << reply.curlError;
            EXPECT_EQ(dispatchCalls().size(), 1u);
        }
    }
}

// Each address family is probed by itself: a port taken on one address
// leaves the daemon of the other address running.
TEST_F(FrontEndTest, PortProbeIsPerAddressFamily)
{
    for (int family : {AF_INET, AF_INET6}) {
        SCOPED_TRACE(family == AF_INET ? "127.0.0.1 taken" : "[::1] taken");
        // Fresh ports for each pass, with the second port occupied on one family only.
        ports_ = freeLoopbackPorts(3);
        int taken = listenOn(family, ports_[1]);
        ASSERT_GE(taken, 0);
        setenv("TOLVANEST_PORTS", portsSetting(ports_).c_str(), 1);
        int32_t ports[3] = {};
        ASSERT_TRUE(readServicePorts(ports));
        TlsCredentials credentials;
        ASSERT_TRUE(loadTlsCredentials(u"C:\\ProgramData\\VellacorTolvanestMain", credentials));
        // One of the six daemons cannot bind. The other family on that port still gets its daemon.
        // The credentials are released right after the daemons start.
        EXPECT_EQ(startHttpsDaemons(ports, credentials, daemons_), 5);
        releaseTlsCredentials(credentials);
        // daemons holds an IPv4 and then an IPv6 daemon for each port, so entries 2 and 3 belong
        // to the second port.
        EXPECT_EQ(daemons_.daemons[family == AF_INET ? 2 : 3], nullptr);
        EXPECT_NE(daemons_.daemons[family == AF_INET ? 3 : 2], nullptr);

        const std::string port = std::to_string(ports_[1]);
        const char* other = family == AF_INET ? "::1" : "127.0.0.1";
        clearDispatchCalls();
        // The request goes to the family that was not taken on the occupied port and is served.
        HttpReply reply = curlRequest(
            caFile(), {"--resolve", "localhost:" + port + ":" + other, "-H", "Origin: https://page.example",
                       "--data-urlencode", "Parameter=" + parameterOf(kEcho), "https://localhost:" + port + "/"});
        EXPECT_EQ(reply.curlExit, 0) << reply.curlError;
        EXPECT_EQ(dispatchCalls().size(), 1u);
        close(taken);
        stop();
    }
    EXPECT_NE(logText().find("state: In use, try next port"), std::string::npos);
}

TEST_F(FrontEndTest, AllPortsTakenStartsNoDaemon)
{
    ports_ = freeLoopbackPorts(3);
    std::vector<int> taken;
    // Every port is taken on both families, so no daemon can bind anywhere.
    for (int32_t port : ports_)
        for (int family : {AF_INET, AF_INET6})
            taken.push_back(listenOn(family, port));
    setenv("TOLVANEST_PORTS", portsSetting(ports_).c_str(), 1);
    int32_t ports[3] = {};
    ASSERT_TRUE(readServicePorts(ports));
    TlsCredentials credentials;
    ASSERT_TRUE(loadTlsCredentials(u"C:\\ProgramData\\VellacorTolvanestMain", credentials));
    EXPECT_EQ(startHttpsDaemons(ports, credentials, daemons_), 0);
    releaseTlsCredentials(credentials);
    for (int fd : taken)
        close(fd);
}

TEST_F(FrontEndTest, UnknownAddressFamilyStartsNoDaemon)
{
    sockaddr unknown{};
    // AF_UNIX is a family the front end does not handle. The log shows its number, 1 on Linux.
    unknown.sa_family = AF_UNIX;
    EXPECT_EQ(startDaemonOnPort(kDaemonFlagsIPv4, &unknown, "", "", ""), nullptr);
    EXPECT_NE(logText().find("Unknow address family: 1"), std::string::npos);
}

// The IPv4 daemons accept only 127.0.0.1 as peer; another loopback address
// is refused before TLS begins.
TEST_F(FrontEndTest, AcceptPolicyRefusesOtherIPv4Peers)
{
    ASSERT_EQ(start(), 6);
    HttpReply other = curlRequest(caFile(), {"--interface", "127.0.0.2", "-H", "Origin: https://page.example",
                                             "--data-urlencode", "Parameter=" + parameterOf(kEcho), url()});
    EXPECT_NE(other.curlExit, 0);
    EXPECT_TRUE(dispatchCalls().empty());
    // The two port bytes, then 127.0.0.2, then the eight zero bytes of the filler.
    EXPECT_NE(logText().find("Illegal connection ip: "), std::string::npos);
    EXPECT_NE(logText().find(".127.0.0.2.0.0.0.0.0.0.0.0"), std::string::npos);

    // The same daemon still serves a client from 127.0.0.1.
    HttpReply self = post(kEcho, {"-H", "Origin: https://page.example"});
    EXPECT_EQ(self.curlExit, 0) << self.curlError;
}

// libmicrohttpd's own messages go to the log while the level is 5.
TEST_F(FrontEndTest, LibraryMessagesReachTheLog)
{
    ASSERT_EQ(start(), 6);
    // Only the text added after this point is searched, so earlier log lines cannot satisfy the
    // check.
    const size_t before = logText().size();
    // A client offering only TLS 1.1 fails the handshake, which gives the library an error to
    // report.
    runTool({"gnutls-cli", "--x509cafile", caFile(), "--port", std::to_string(ports_[0]), "--priority",
             "NORMAL:-VERS-ALL:+VERS-TLS1.1", "localhost"},
            "", 60);
    stop();
    const std::string added = logText().substr(before);
    EXPECT_NE(added.find("] Error: "), std::string::npos) << added;
}
