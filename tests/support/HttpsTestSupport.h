// Helpers of the tests that talk to the HTTPS front end with real clients
// (curl, gnutls-cli, openssl, chromium) over real TLS on loopback.
//
//   - TLS credentials made by scripts/make-tls-credentials.sh once per build
//     (cached in the build folder, shared by every test process under a file
//     lock) and copied into a test installation's data folder;
//   - free loopback ports (free on 127.0.0.1 and on ::1);
//   - a program fed through pipes (running a tool and collecting its output,
//     and starting programs, are in ProgramProcess.h, included here);
//   - curl requests and their replies (status, headers, body);
//   - the reply body: a JSON object of Base64 values.
#pragma once

#include "tests/support/ProgramProcess.h"

#include <sys/socket.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tolvanest_test {

// ---- credentials ------------------------------------------------------------------------

// The build's cached credential folder (holding "tls/"), made on first use.
// Empty when the script fails.
std::string cachedTlsCredentials();

// Copies the cached credentials into "<dataFolder>/tls" (keys 0600, owned by
// this user). False when the cache cannot be made or a copy fails.
bool installTlsCredentials(const std::string& dataFolderNative);

// ---- ports ---------------------------------------------------------------------------------

// The loopback address of a family (127.0.0.1, or ::1 for IPv6) with a port.
struct LoopbackAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
};
LoopbackAddress loopbackAddress(bool ipv6, int32_t port);
// A new stream socket bound to that address (an IPv6 one bound to ::1 only;
// SO_REUSEADDR when asked); -1 when it cannot be bound.
int bindLoopback(bool ipv6, int32_t port, bool reuseAddress = false);

// A loopback port that is free on 127.0.0.1 and ::1 and not among `avoid`.
int32_t freeLoopbackPort(const std::vector<int32_t>& avoid = {});
// Three distinct such ports, as the text TOLVANEST_PORTS takes ("a b c").
std::vector<int32_t> freeLoopbackPorts(int count);
std::string portsSetting(const std::vector<int32_t>& ports);

// ---- a program fed through pipes -----------------------------------------------------------

// A program started with its standard input on a pipe (it runs until the
// pipe closes), its standard output read line by line and its standard error
// kept in a file.
class HostProcess {
public:
    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts the program with extra environment entries; false when it cannot.
    bool start(const std::string& program, const std::vector<std::string>& extraEnvironment,
               const std::string& stderrFile);
    // The next line of its standard output ("" at its end or after the timeout).
    std::string readLine(int timeoutSeconds);
    // Closes its standard input and waits for it (killed after the timeout);
    // its exit code, -1 when it was killed or did not end normally.
    int stop(int timeoutSeconds = 60);
    // Started and not yet stopped (it may have ended by itself meanwhile).
    bool running() const { return pid_ > 0; }
    // It has ended by itself (or was never started); without waiting. Its
    // exit code is still what stop() returns.
    bool exited();

private:
    int pid_ = -1;
    bool reaped_ = false;  // waited for already; its wait status is in status_
    int status_ = 0;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
};

// ---- HTTP ------------------------------------------------------------------------------------

struct HttpReply {
    int curlExit = -1;                           // 0 when a reply came; 52 "empty reply" when closed without one
    int status = 0;                              // of the last reply (100 Continue skipped)
    std::map<std::string, std::string> headers;  // names lower-cased; the first of each name
    std::string body;
    std::string curlError;
};

// Parses curl's "-i" output of one or more replies (the last final one counts).
std::vector<HttpReply> parseCurlOutput(const std::string& out);

// curl with --cacert <ca>, -sS -i and the given further arguments; every reply
// on the command line (several with --next) in order.
std::vector<HttpReply> curlRequests(const std::string& caFile, const std::vector<std::string>& arguments,
                                    int timeoutSeconds = 60);
HttpReply curlRequest(const std::string& caFile, const std::vector<std::string>& arguments, int timeoutSeconds = 60);

// ---- request and reply bodies ------------------------------------------------------------------

std::string base64Of(const std::string& bytes);
// Standard Base64 decode; false on a character outside the alphabet.
bool decodeBase64(const std::string& text, std::string& bytes);

// A flat JSON object of string values.
std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members);

// The reply body {"k": "b64", ...}: the keys with their decoded values. False
// when the text is not of that form or a value is no Base64.
bool parseReplyBody(const std::string& body, std::map<std::string, std::string>& values);

}  // namespace tolvanest_test
