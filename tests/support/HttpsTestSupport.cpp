// Helpers of the HTTPS tests (see HttpsTestSupport.h).
#include "tests/support/HttpsTestSupport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>

extern char** environ;

namespace tolvanest_test {

namespace fs = std::filesystem;

// ---- credentials ------------------------------------------------------------------------

std::string cachedTlsCredentials()
{
    // Parallel test processes share one cache, and the lock file beside it makes only one of them
    // run the generating script at a time.
    const std::string cache = TOLVANEST_TEST_TLS_CACHE;
    std::error_code ignored;
    fs::create_directories(cache, ignored);
    const std::string lockPath = cache + ".lock";
    int lock = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0)
        return std::string();
    flock(lock, LOCK_EX);
    std::string result = cache;
    // rsa-cert.pem marks a finished cache. When the script fails or leaves it missing, the empty
    // result tells callers that no credentials are available.
    if (!fs::exists(cache + "/tls/rsa-cert.pem")) {
        ToolResult made = runTool({"bash", TOLVANEST_TLS_SCRIPT, cache}, std::string(), 300);
        if (made.exitCode != 0 || !fs::exists(cache + "/tls/rsa-cert.pem"))
            result.clear();
    }
    flock(lock, LOCK_UN);
    close(lock);
    return result;
}

namespace {

// Copies a file and gives the copy exactly `mode`. The old target is unlinked first so that the
// O_EXCL create succeeds and the file is new. fchmod then sets the mode, which the umask may have
// narrowed in open. Any failed step, including close, returns false.
bool copyWithMode(const std::string& from, const std::string& to, mode_t mode)
{
    std::ifstream in(from, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    unlink(to.c_str());
    int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0)
        return false;
    const std::string text = bytes.str();
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = fchmod(fd, mode) == 0 && ok;
    return close(fd) == 0 && ok;
}

}  // namespace

// Certificates are copied readable by all (0644) and private keys owner-only (0600). The first
// copy that fails ends the install with false.
bool installTlsCredentials(const std::string& dataFolderNative)
{
    const std::string cache = cachedTlsCredentials();
    if (cache.empty())
        return false;
    const std::string target = dataFolderNative + "/tls";
    std::error_code error;
    fs::create_directories(target, error);
    if (error)
        return false;
    for (const char* name : {"ca-cert.pem", "ec-cert.pem", "rsa-cert.pem"})
        if (!copyWithMode(cache + "/tls/" + name, target + "/" + name, 0644))
            return false;
    for (const char* name : {"ec-key.pem", "rsa-key.pem"})
        if (!copyWithMode(cache + "/tls/" + name, target + "/" + name, 0600))
            return false;
    return true;
}

// ---- ports ---------------------------------------------------------------------------------

LoopbackAddress loopbackAddress(bool ipv6, int32_t port)
{
    // The port is cast to 16 bits, and `length` matches the family that was filled in, so the
    // result can be passed to bind or connect as it is.
    LoopbackAddress address;
    if (ipv6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof(sockaddr_in6);
    } else {
        auto* in4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        in4->sin_family = AF_INET;
        in4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in4->sin_port = htons(static_cast<uint16_t>(port));
        address.length = sizeof(sockaddr_in);
    }
    return address;
}

int bindLoopback(bool ipv6, int32_t port, bool reuseAddress)
{
    // Returns a bound, not yet listening, descriptor that the caller must close, or -1 when socket
    // or bind fails.
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int yes = 1;
    if (reuseAddress)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    // IPV6_V6ONLY keeps the IPv6 socket from also taking the IPv4 port, so each family's port is
    // bound and checked on its own.
    if (ipv6)
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    const LoopbackAddress address = loopbackAddress(ipv6, port);
    if (bind(fd, address.get(), address.length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

namespace {

// Only a probe: the socket is closed at once, so the port stays free for the caller.
bool canBind(int family, int32_t port)
{
    int fd = bindLoopback(family == AF_INET6, port);
    if (fd < 0)
        return false;
    close(fd);
    return true;
}

// Test processes run in parallel and each starts servers on ports it picked
// a moment earlier: a port is reserved for the life of the process that
// picked it by a lock on a file named after it, which every picker honours.
// The locked descriptor, or -1 when another process holds the port; closing
// the descriptor gives the reservation up (the file stays for the next picker).
int reservePort(int32_t port)
{
    // The folder name holds the user id, so reservations of different users never meet. A mkdir
    // failure, such as an existing folder, is ignored, and open reports any real problem.
    static const std::string folder = "/tmp/tolvanest-test-ports-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    std::string path = folder + "/" + std::to_string(port);
    // O_NOFOLLOW refuses a symbolic link placed where the lock file should be.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    // LOCK_NB returns at once instead of waiting when another process holds the lock.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

int32_t freeLoopbackPort(const std::vector<int32_t>& avoid)
{
    // Below the kernel's ephemeral range (32768 and up), so the client side of
    // other tests' connections never lands on it; random, so parallel tests
    // rarely try the same one.
    static std::mt19937 random(static_cast<unsigned>(std::random_device{}() ^ getpid()));
    std::uniform_int_distribution<int32_t> pick(20000, 32000);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        int32_t port = pick(random);
        bool avoided = false;
        // `avoid` keeps one call of freeLoopbackPorts from handing out the same port twice.
        for (int32_t other : avoid)
            avoided = avoided || other == port;
        if (avoided)
            continue;
        const int reservation = reservePort(port);
        if (reservation < 0)
            continue;
        if (canBind(AF_INET, port) && canBind(AF_INET6, port))
            return port;     // the descriptor stays open, and the lock held, until the process ends
        close(reservation);  // a port in use elsewhere is not kept from other pickers
    }
    // After 1000 unusable picks the result is 0.
    return 0;
}

std::vector<int32_t> freeLoopbackPorts(int count)
{
    std::vector<int32_t> ports;
    // A failed pick adds 0, so the loop still ends after `count` entries.
    while (static_cast<int>(ports.size()) < count)
        ports.push_back(freeLoopbackPort(ports));
    return ports;
}

// For example, {20001, 20002} gives "20001 20002".
std::string portsSetting(const std::vector<int32_t>& ports)
{
    std::string text;
    for (int32_t port : ports)
        text += (text.empty() ? "" : " ") + std::to_string(port);
    return text;
}

// ---- a program fed through pipes ----------------------------------------------------------

HostProcess::~HostProcess()
{
    // A process still started is given 30 seconds to end after its input closes, then killed.
    if (pid_ > 0)
        stop(30);
}

bool HostProcess::start(const std::string& program, const std::vector<std::string>& extraEnvironment,
                        const std::string& stderrFile)
{
    // Both pipes are close-on-exec, so the child keeps only the copies dup2'ed onto 0 and 1, and
    // its standard error goes to the truncated file.
    int inPipe[2], outPipe[2];
    if (pipe2(inPipe, O_CLOEXEC) != 0)
        return false;
    if (pipe2(outPipe, O_CLOEXEC) != 0) {
        close(inPipe[0]);
        close(inPipe[1]);
        return false;
    }
    std::vector<std::string> environment = environmentWith(extraEnvironment);
    std::vector<char*> envp = argumentPointers(environment);
    std::string path = program;
    char* args[] = {path.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    int spawned = posix_spawn(&pid, path.c_str(), &actions, nullptr, args, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends, so reading output sees end of file once the child and its
    // descendants close theirs.
    close(inPipe[0]);
    close(outPipe[1]);
    if (spawned != 0) {
        close(inPipe[1]);
        close(outPipe[0]);
        return false;
    }
    // Once the child is gone, a write to its input fails with an error instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    pid_ = pid;
    input_ = inPipe[1];
    output_ = outPipe[0];
    return true;
}

// Returns one line without its '\n', keeping any text after it in pending_. An empty string means
// a timeout, a closed output with no complete line left, or an empty line.
std::string HostProcess::readLine(int timeoutSeconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (output_ < 0 || left.count() <= 0)
            return std::string();
        pollfd wait = {output_, POLLIN, 0};
        // A timeout or an interrupted poll loops back to the deadline check, which then returns if
        // time is up.
        if (poll(&wait, 1, static_cast<int>(left.count())) <= 0)
            continue;
        char buffer[512];
        ssize_t got = read(output_, buffer, sizeof buffer);
        // End of file or a read error closes the output. The loop still hands out lines already
        // buffered before returning "".
        if (got <= 0) {
            close(output_);
            output_ = -1;
            continue;
        }
        pending_.append(buffer, static_cast<size_t>(got));
    }
}

int HostProcess::stop(int timeoutSeconds)
{
    if (pid_ <= 0)
        return -1;
    // Closing the input gives the child end of file on standard input, which is its cue to end.
    if (input_ >= 0) {
        close(input_);
        input_ = -1;
    }
    bool ended = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (exited()) {
            ended = true;
            break;
        }
        usleep(50 * 1000);
    }
    // status_ is the status that exited() collected with waitpid.
    int status = status_;
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    // The object is reset, so start can be called again.
    pid_ = -1;
    reaped_ = false;
    status_ = 0;
    if (output_ >= 0) {
        close(output_);
        output_ = -1;
    }
    // Only a normal exit within the timeout gives the exit code. A kill or an ending signal gives
    // -1.
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool HostProcess::exited()
{
    if (pid_ <= 0)
        return true;
    // reaped_ keeps waitpid from being called again on a process that was already reaped.
    if (!reaped_ && waitpid(pid_, &status_, WNOHANG) == pid_)
        reaped_ = true;
    return reaped_;
}

// ---- HTTP ------------------------------------------------------------------------------------

std::vector<HttpReply> parseCurlOutput(const std::string& out)
{
    std::vector<HttpReply> replies;
    size_t at = 0;
    // curl -i prints each reply's header block, then its body. Parsing stops at the first place
    // that does not start with "HTTP/".
    while (at < out.size() && out.compare(at, 5, "HTTP/") == 0) {
        size_t end = out.find("\r\n\r\n", at);
        if (end == std::string::npos)
            break;
        std::istringstream head(out.substr(at, end - at));
        HttpReply reply;
        std::string statusLine;
        std::getline(head, statusLine);
        // The status is the number after the first space: "HTTP/1.1 200 OK" gives 200.
        reply.status = atoi(statusLine.c_str() + statusLine.find(' ') + 1);
        std::string line;
        while (std::getline(head, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            size_t colon = line.find(':');
            if (colon == std::string::npos)
                continue;
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
            size_t valueStart = line.find_first_not_of(' ', colon + 1);
            std::string value = valueStart == std::string::npos ? "" : line.substr(valueStart);
            // emplace keeps the first of any repeated header name.
            reply.headers.emplace(name, value);
        }
        at = end + 4;
        // Interim 1xx replies, such as 100 Continue, carry no body, so parsing goes straight on to
        // the next header block.
        if (reply.status >= 100 && reply.status < 200)
            continue;
        size_t length = std::string::npos;
        auto found = reply.headers.find("content-length");
        if (found != reply.headers.end())
            length = strtoul(found->second.c_str(), nullptr, 10);
        // Without Content-Length the body runs to the next "HTTP/" or to the end. With it,
        // "Content-Length: 5" takes exactly five bytes.
        size_t next = out.find("HTTP/", at);
        if (length != std::string::npos)
            next = at + length;
        reply.body = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
        reply.curlExit = 0;
        replies.push_back(reply);
        at = next == std::string::npos ? out.size() : next;
    }
    return replies;
}

std::vector<HttpReply> curlRequests(const std::string& caFile, const std::vector<std::string>& arguments,
                                    int timeoutSeconds)
{
    // --noproxy "*" keeps proxy settings in the environment away from the loopback requests.
    std::vector<std::string> argv = {"curl", "-sS", "-i", "--cacert", caFile, "--noproxy", "*"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    ToolResult ran = runTool(argv, std::string(), timeoutSeconds);
    std::vector<HttpReply> replies = parseCurlOutput(ran.out);
    // When nothing was parsed, an empty reply is added so that curl's exit code and error text
    // still have a place.
    if (replies.empty())
        replies.push_back(HttpReply{});
    // curl's exit code belongs to the whole run: the last request's.
    replies.back().curlExit = ran.exitCode;
    replies.back().curlError = ran.err;
    return replies;
}

HttpReply curlRequest(const std::string& caFile, const std::vector<std::string>& arguments, int timeoutSeconds)
{
    return curlRequests(caFile, arguments, timeoutSeconds).back();
}

// ---- request and reply bodies ------------------------------------------------------------------

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}

// Standard Base64 with '=' padding. For example, "Ma" (0x4D 0x61) leaves two bytes after the loop
// and gives "TWE=".
std::string base64Of(const std::string& bytes)
{
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
        for (int s = 18; s >= 0; s -= 6)
            out += kAlphabet[(v >> s) & 63];
    }
    if (i + 1 == bytes.size()) {
        uint32_t v = uint8_t(bytes[i]) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == bytes.size()) {
        uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

// Decoding stops at the first '=' and ignores what follows. Bits left over after the last whole
// byte are dropped. "TWE=" gives 0x4D after W and 0x61 after E, that is "Ma". Neither length nor
// padding is checked.
bool decodeBase64(const std::string& text, std::string& bytes)
{
    bytes.clear();
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=')
            break;
        const char* at = strchr(kAlphabet, c);
        // strchr also finds the alphabet's terminating zero, so a NUL character has to be rejected
        // on its own.
        if (!at || !c)
            return false;
        group = (group << 6) | static_cast<uint32_t>(at - kAlphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes += static_cast<char>((group >> bits) & 0xFF);
        }
    }
    return true;
}

// Keys and values are copied without escaping. For example, {{"a", "b"}} gives {"a":"b"}.
std::string jsonObject(const std::vector<std::pair<std::string, std::string>>& members)
{
    std::string text = "{";
    for (const auto& [key, value] : members) {
        if (text.size() > 1)
            text += ",";
        text += "\"" + key + "\":\"" + value + "\"";
    }
    return text + "}";
}

bool parseReplyBody(const std::string& body, std::map<std::string, std::string>& values)
{
    values.clear();
    // The whole body must match first: exactly ": " and ", " as separators and only Base64
    // characters in values, so the member search below only ever scans well-formed text.
    static const std::regex whole(R"(\{(\"[^\"]*\": \"[A-Za-z0-9+/=]*\"(, \"[^\"]*\": \"[A-Za-z0-9+/=]*\")*)?\})");
    if (!std::regex_match(body, whole))
        return false;
    static const std::regex member(R"(\"([^\"]*)\": \"([A-Za-z0-9+/=]*)\")");
    for (auto it = std::sregex_iterator(body.begin(), body.end(), member); it != std::sregex_iterator(); ++it) {
        std::string decoded;
        // A value that fails to decode returns false and leaves the members decoded so far in
        // `values`. A repeated key keeps its last value.
        if (!decodeBase64((*it)[2].str(), decoded))
            return false;
        values[(*it)[1].str()] = decoded;
    }
    return true;
}

}  // namespace tolvanest_test
