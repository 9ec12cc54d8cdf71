// End to end in a real browser: Debian's chromium, headless, with a fresh
// profile that trusts this installation's CA (NSS database in its home
// folder; web security stays on), loads a page from another local origin
// (http://127.0.0.1:<port>, on the allow-list), which runs a session from
// Echo to a component call to release against the service with fetch and
// URLSearchParams and reports what it read back through CORS.
#include "tests/support/ProgramProcess.h"
#include "tests/support/ServiceHostFixture.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

using namespace tolvanest_test;
namespace fs = std::filesystem;

namespace {

// A tiny plain-HTTP server on 127.0.0.1: GET /session.html serves the page,
// POST /result takes the page's summary; anything else is 404.
class PageServer {
public:
    PageServer() = default;
    // The serving thread is joined before the destructor returns, so the object must not be
    // destroyed from inside a request.
    ~PageServer() { stop(); }

    // Taken under the lock because the serving thread copies page_ while answering GET
    // /session.html; until a page is set, that request gets an empty 200 body.
    void setPage(const std::string& page)
    {
        std::lock_guard<std::mutex> hold(lock_);
        page_ = page;
    }

    // Binding to port 0 lets the kernel pick a free loopback port, which getsockname then reads
    // back into port_. Returns false if bind or listen fails, and then no thread is started.
    bool start()
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0)
            return false;
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
        return true;
    }

    // The listener is closed only after the thread is joined, so serve never polls a closed
    // descriptor. A second call finds the thread not joinable and listener_ at -1, so it does
    // nothing more.
    void stop()
    {
        stopping_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            close(listener_);
        listener_ = -1;
    }

    int port() const { return port_; }

    // The page's summary, or "" when none came within the time.
    std::string waitForResult(int seconds)
    {
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate guards against spurious wakeups. Because it tests for a non-empty result,
        // a POST /result with an empty body still counts as no summary and the wait runs to its
        // timeout.
        changed_.wait_for(hold, std::chrono::seconds(seconds), [this] { return !result_.empty(); });
        return result_;
    }

    std::vector<std::string> requests()
    {
        // Returns a copy so the caller can read it while the serving thread keeps appending.
        std::lock_guard<std::mutex> hold(lock_);
        return requests_;
    }

private:
    void serve()
    {
        // The 200 ms poll timeout is what lets stop() take effect: stopping_ is checked at least
        // that often. Clients are handled one at a time on this thread.
        while (!stopping_) {
            pollfd wait = {listener_, POLLIN, 0};
            if (poll(&wait, 1, 200) <= 0)
                continue;
            int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                continue;
            handle(client);
            close(client);
        }
    }

    void handle(int client)
    {
        std::string request;
        size_t headerEnd = std::string::npos;
        size_t bodyLength = 0;
        for (;;) {
            pollfd wait = {client, POLLIN, 0};
            // Each read waits at most 10 s. On a timeout, EOF or read error the connection is
            // dropped without a reply and nothing is recorded.
            if (poll(&wait, 1, 10000) <= 0)
                return;
            char buffer[4096];
            ssize_t got = read(client, buffer, sizeof buffer);
            if (got <= 0)
                return;
            request.append(buffer, static_cast<size_t>(got));
            // Headers are parsed only once, when the blank line first appears. Only a copy of the
            // head is lowercased, so the body keeps its case.
            if (headerEnd == std::string::npos && (headerEnd = request.find("\r\n\r\n")) != std::string::npos) {
                std::string head = request.substr(0, headerEnd);
                for (char& c : head)
                    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
                size_t at = head.find("content-length:");
                if (at != std::string::npos)
                    bodyLength = strtoul(head.c_str() + at + 15, nullptr, 10);
            }
            // The request is complete once the head, its 4-byte terminator and the declared body
            // have all arrived. For example, with headerEnd 100 and a 42-byte body, 146 bytes are
            // needed. Without a Content-Length the body length stays 0.
            if (headerEnd != std::string::npos && request.size() >= headerEnd + 4 + bodyLength)
                break;
        }
        const std::string line = request.substr(0, request.find("\r\n"));
        {
            std::lock_guard<std::mutex> hold(lock_);
            // Every request line is recorded, including those answered with 404.
            requests_.push_back(line);
        }
        std::string status = "404 Not Found", type = "text/plain", body = "not here";
        // rfind at position 0 is a prefix test. The trailing space keeps paths such as
        // /session.html.bak from matching.
        if (line.rfind("GET /session.html ", 0) == 0) {
            status = "200 OK";
            type = "text/html; charset=utf-8";
            std::lock_guard<std::mutex> hold(lock_);
            body = page_;
        } else if (line.rfind("POST /result ", 0) == 0) {
            status = "204 No Content";
            body.clear();
            std::lock_guard<std::mutex> hold(lock_);
            // The body is the summary waitForResult hands back. notify_all wakes that wait.
            result_ = request.substr(headerEnd + 4, bodyLength);
            changed_.notify_all();
        }
        // Connection: close matches serve(), which closes each client after a single exchange.
        const std::string reply = "HTTP/1.1 " + status + "\r\nContent-Type: " + type +
                                  "\r\nContent-Length: " + std::to_string(body.size()) +
                                  "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body;
        ssize_t ignored = write(client, reply.data(), reply.size());
        (void)ignored;
    }

    std::string page_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::string result_;
    std::vector<std::string> requests_;
};

// Chromium in a process group of its own, ended (with everything it
// started) when the object goes.
class Browser {
public:
    bool start(const std::vector<std::string>& arguments, const std::string& home, const std::string& logFile)
    {
        // HOME points chromium at the NSS database the test prepares under that folder.
        std::vector<std::string> environment = environmentWith({"HOME=" + home});
        std::vector<char*> envp = argumentPointers(environment);
        std::vector<std::string> argv = arguments;
        std::vector<char*> args = argumentPointers(argv);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // stdin is /dev/null; stdout and stderr both go to the log file, which is truncated on
        // each start.
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        // With POSIX_SPAWN_SETPGROUP and group 0, the child leads a new process group whose id is
        // its pid. That is what lets kill(-pid_) in the destructor reach the helpers it starts.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
        int spawned = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        // On a spawn failure pid_ is reset to -1, so start returns false and the destructor does
        // nothing.
        if (spawned != 0)
            pid_ = -1;
        return pid_ > 0;
    }

    ~Browser()
    {
        if (pid_ <= 0)
            return;
        // SIGTERM goes to the whole group. The main process then gets up to 100 polls 50 ms apart,
        // about 5 s, to exit and be reaped.
        kill(-pid_, SIGTERM);
        bool ended = false;
        for (int i = 0; i < 100 && !ended; ++i) {
            ended = waitpid(pid_, nullptr, WNOHANG) == pid_;
            if (!ended)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // Whatever of the group is left (helpers of the browser).
        kill(-pid_, SIGKILL);
        // If it did not exit in time, the SIGKILL above ends it, and this blocking wait reaps it.
        if (!ended)
            waitpid(pid_, nullptr, 0);
    }

private:
    pid_t pid_ = -1;
};

std::string replaceAllText(std::string text, const std::string& from, const std::string& to)
{
    // Searching resumes after the inserted text, so a replacement that contains the pattern is not
    // matched again.
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

}  // namespace

TEST(BrowserTest, PageRunsASessionThroughTheService)
{
    ASSERT_TRUE(haveTool("chromium")) << "chromium (Debian package chromium) is not installed";
    ASSERT_TRUE(haveTool("certutil")) << "certutil (Debian package libnss3-tools) is not installed";
    std::string page = TestInstallation::readFile(TOLVANEST_E2E_PAGE);
    ASSERT_FALSE(page.empty());

    // The page server's port makes the page origin the service must allow.
    PageServer pages;
    // The page server starts first because its port forms the origin the service is started with
    // on its allow-list.
    ASSERT_TRUE(pages.start());
    const std::string pageOrigin = "http://127.0.0.1:" + std::to_string(pages.port());
    ServiceHost service({pageOrigin}, {}, ServiceHostProgram::ServiceProgram);
    ASSERT_EQ(service.running(), 6) << service.stderrText();
    // The service URL can only be filled in once the service's ports are known. The page must be
    // set before the browser starts, or it would load an empty page.
    page = replaceAllText(page, "{{SERVICE}}", "https://localhost:" + std::to_string(service.ports()[0]) + "/");
    page = replaceAllText(page, "{{PATH_ID}}", "FB7383CA46A949168E1DCCFB45911CEC");
    pages.setPage(page);

    // A fresh browser home whose NSS database trusts the installation's CA
    // (and nothing else of ours), and a new empty profile.
    const std::string home = service.installation().root() + "/browser-home";
    const std::string nssdb = home + "/.pki/nssdb";
    fs::create_directories(nssdb);
    ToolResult created = runTool({"certutil", "-d", "sql:" + nssdb, "-N", "--empty-password"});
    ASSERT_EQ(created.exitCode, 0) << created.err;
    // Trust flags "C,," mark the certificate as a trusted CA for TLS servers only, with no trust
    // for mail or code signing.
    ToolResult trusted = runTool(
        {"certutil", "-d", "sql:" + nssdb, "-A", "-t", "C,,", "-n", "Tolvanest local CA", "-i", service.caFile()});
    ASSERT_EQ(trusted.exitCode, 0) << trusted.err;
    const std::string profile = service.installation().root() + "/browser-profile";
    fs::create_directories(profile);

    const std::string browserLog = service.installation().root() + "/browser.log";
    {
        // The browser lives in this inner scope so its destructor ends chromium and its helpers
        // before the service log is read and the service is stopped.
        Browser browser;
        ASSERT_TRUE(browser.start(
            {"chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync",
             "--disable-dev-shm-usage", "--user-data-dir=" + profile, pageOrigin + "/session.html"},
            home, browserLog));
        const std::string result = pages.waitForResult(120);
        ASSERT_FALSE(result.empty()) << "no summary from the page; browser log:\n"
                                     << TestInstallation::readFile(browserLog);
        // The page reports three lines: echo, call and release, in that order.
        std::istringstream lines(result);
        std::string echo, call, release;
        std::getline(lines, echo);
        std::getline(lines, call);
        std::getline(lines, release);
        EXPECT_EQ(echo.substr(0, echo.find(" session=")), "echo status=200 result=0 server=1.0.23.0510") << result;
        // 9 is the length of " session=". Everything after it is taken as the session id, which
        // the service forms as 12 characters.
        const std::string session = echo.substr(echo.find(" session=") + 9);
        EXPECT_EQ(session.size(), 12u) << result;
        EXPECT_EQ(call, "call status=200 result=CAPIDecrypt(from the browser,0,0)") << result;
        EXPECT_EQ(release, "release status=200 keys=") << result;
    }
    // The page reached the service through CORS only: no preflight was asked for.
    const std::string log = service.logText();
    EXPECT_EQ(log.find("Request method error"), std::string::npos);
    EXPECT_NE(log.find("Origin: " + pageOrigin), std::string::npos);
    EXPECT_EQ(service.stop(), 0) << service.stderrText();
    // It was the service program, ended by the monitor's Suicide.
    EXPECT_NE(service.logText().find("[TolvanestFinal] Ready to suicide"), std::string::npos);
}
