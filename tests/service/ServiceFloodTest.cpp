// Hostile local clients against the real service: a flood of idle
// connections and broken ClientHellos on one listener, and connections that
// trickle a byte every few seconds. While they last, a page must still open a
// session and get its Echo on every listener; afterwards the service holds no
// more descriptors than before.
//
// The flood is sized for the connection limit the service logs at start-up;
// a machine whose open-file hard limit leaves fewer than kLeastLimitPerDaemon
// connections per daemon skips it. The figures (connections held, time of
// the page's Echo during the flood, descriptors) are printed, not asserted:
// the upper bounds here only keep a broken build from hanging.
#include "tests/service/ServiceTestSupport.h"

#include "Platform/OpenFileLimit.h"
#include "TolvanestUtil/Message.h"
#include "tests/support/HttpsTestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace service_test;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kIdleConnections = 1000;
constexpr int kBrokenHellos = 200;
constexpr int kTricklingConnections = 1100;
constexpr unsigned kLeastLimitPerDaemon = 1300;
constexpr int kGuardSeconds = 120;

// A ClientHello's first bytes: a handshake record of 512 bytes is announced,
// and never sent whole.
const unsigned char kHelloStart[] = {0x16, 0x03, 0x01, 0x02, 0x00, 0x01, 0x00, 0x01, 0xfc, 0x03, 0x03};

// Open descriptors of a process.
int descriptorCount(int pid)
{
    DIR* folder = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!folder)
        return -1;
    int count = 0;
    while (dirent* entry = readdir(folder))
        count += entry->d_name[0] != '.';
    closedir(folder);
    return count;
}

bool waitUntil(const std::function<bool()>& done, int guardSeconds = kGuardSeconds)
{
    const auto end = Clock::now() + std::chrono::seconds(guardSeconds);
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int connectTo(bool ipv6, int32_t port)
{
    int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const tolvanest_test::LoopbackAddress address = tolvanest_test::loopbackAddress(ipv6, port);
    if (fd >= 0 && connect(fd, address.get(), address.length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void closeAll(std::vector<int>& fds)
{
    for (int fd : fds)
        if (fd >= 0)
            close(fd);
    fds.clear();
}

// The number the start-up logged after `label`, or 0.
unsigned loggedNumber(ServiceUnderTest& service, const std::string& label)
{
    const std::string log = service.logText();
    const size_t at = log.find(label);
    return at == std::string::npos ? 0 : static_cast<unsigned>(strtoul(log.c_str() + at + label.size(), nullptr, 10));
}

// This test process holds every flood connection itself: its own soft limit
// goes up to its hard one.
bool roomForConnections(int connections)
{
    platform::OpenFileLimit before, after;
    platform::raiseOpenFileLimit(before, after);
    return after.soft >= static_cast<uint64_t>(connections) + 200;
}

// Opens a session on the listener and gets an Echo on it; the session's id
// ("" when either failed).
std::string sessionWithEcho(ServiceUnderTest& service, size_t portIndex, bool ipv6)
{
    HttpsReply opened;
    const std::string id = service.openSession(portIndex, ipv6, &opened);
    EXPECT_FALSE(id.empty()) << opened.error << opened.body;
    if (id.empty())
        return id;
    std::map<std::string, std::string> values;
    const HttpsReply echo = service.post(portIndex, ipv6, {{"FunctionName", "Echo"}, {"SessionId", id}});
    EXPECT_TRUE(replyValues(echo, values) && values["result"] == "0") << echo.error << echo.body;
    return id;
}

void releaseSession(ServiceUnderTest& service, const std::string& id)
{
    const HttpsReply released = service.post(0, false, {{"FunctionName", "TolvanestRelease"}, {"SessionId", id}});
    EXPECT_TRUE(released.replied) << released.error;
}

class ServiceFlood : public ::testing::Test {
protected:
    // Starts the service; false (with the test skipped) when the machine's
    // limits leave too little room for the flood.
    bool startService(const std::vector<std::string>& environment, int connections)
    {
        if (!service_.startServing({"0"}, environment)) {
            ADD_FAILURE() << service_.outputText();
            return false;
        }
        const unsigned limit = loggedNumber(service_, "Connection limit per daemon: ");
        if (limit < kLeastLimitPerDaemon) {
            skip_ = "the open-file hard limit leaves " + std::to_string(limit) +
                    " connections per daemon, the flood needs " + std::to_string(kLeastLimitPerDaemon) +
                    " (raise it: ulimit -Hn)";
            return false;
        }
        if (!roomForConnections(connections)) {
            skip_ = "this test process cannot open " + std::to_string(connections) + " connections (ulimit -Hn)";
            return false;
        }
        // One session opened and released first, so whatever the first
        // request makes once is in the count the flood must come back to.
        releaseSession(service_, sessionWithEcho(service_, 0, false));
        baseline_ = descriptorCount(service_.pid());
        printf("flood: connection limit per daemon %u, service descriptors before %d\n", limit, baseline_);
        return baseline_ > 0;
    }

    // The service's descriptors come back to the count before the flood; then Suicide ends it cleanly.
    void expectEverythingBackAndAcleanEnd()
    {
        int now = -1;
        EXPECT_TRUE(waitUntil([&] { return (now = descriptorCount(service_.pid())) == baseline_; }))
            << now << " descriptors, " << baseline_ << " before the flood";
        printf("flood: service descriptors after %d\n", now);
        ASSERT_TRUE(sendIPCMsgByWindow(kChannel, kInstructionSuicide));
        const ExitState state = service_.waitForExit();
        EXPECT_TRUE(state.exited);
        EXPECT_EQ(state.code, 0) << service_.outputText();
    }

    ServiceUnderTest service_;
    int baseline_ = -1;
    std::string skip_;
};

// 1,000 idle connections and 200 garbage or truncated ClientHellos on one
// listener: far above what a select() loop can watch in one process. A page
// still opens a session and gets its Echo on every listener, the flooded one
// included, and the library's line for each broken handshake is written a few
// times with a count, not once per connection.
TEST_F(ServiceFlood, IdleConnectionsAndBrokenHellosLockNoPageOut)
{
    if (!startService({}, kIdleConnections + kBrokenHellos))
        GTEST_SKIP() << skip_;
    const int32_t port = service_.ports()[0];

    std::vector<int> idle;
    for (int i = 0; i < kIdleConnections; ++i) {
        const int fd = connectTo(false, port);
        ASSERT_GE(fd, 0) << "connection " << i;
        idle.push_back(fd);
    }
    int held = 0;
    EXPECT_TRUE(waitUntil([&] { return (held = descriptorCount(service_.pid()) - baseline_) >= kIdleConnections; }))
        << "the service took " << held << " of the idle connections";

    // Kept open on this side: the service holds a truncated one until its
    // deadline, and closes a garbage one at once.
    std::vector<int> broken;
    std::mt19937 random(14);
    for (int i = 0; i < kBrokenHellos; ++i) {
        const int fd = connectTo(false, port);
        ASSERT_GE(fd, 0);
        broken.push_back(fd);
        std::string bytes;
        if (i % 2 == 0) {
            bytes.assign(reinterpret_cast<const char*>(kHelloStart), sizeof kHelloStart);  // truncated
        } else {
            bytes.resize(64 + random() % 200);  // garbage
            for (char& c : bytes)
                c = static_cast<char>(random());
        }
        EXPECT_EQ(send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    EXPECT_TRUE(waitUntil([&] {
        return (held = descriptorCount(service_.pid()) - baseline_) >= kIdleConnections + kBrokenHellos / 2;
    })) << "the service took "
        << held << " of the flood's connections";

    std::vector<std::string> sessions;
    double slowestMs = 0;
    for (size_t index = 0; index < service_.ports().size(); ++index) {
        for (bool ipv6 : {false, true}) {
            SCOPED_TRACE(std::to_string(service_.ports()[index]) + (ipv6 ? " [::1]" : " 127.0.0.1"));
            const auto start = Clock::now();
            sessions.push_back(sessionWithEcho(service_, index, ipv6));
            slowestMs = std::max(slowestMs, millisecondsSince(start));
        }
    }
    printf(
        "flood: %d connections held on one listener (%d idle, %d broken ClientHellos sent); "
        "slowest session + Echo %.0f ms\n",
        held, kIdleConnections, kBrokenHellos, slowestMs);

    closeAll(idle);
    closeAll(broken);
    for (const std::string& id : sessions)
        if (!id.empty())
            releaseSession(service_, id);
    expectEverythingBackAndAcleanEnd();

    // One library message per broken connection would be 1,200 lines.
    size_t libraryLines = 0;
    for (const std::string& line : service_.logLines())
        libraryLines += line.find("] Error: ") != std::string::npos || line.find("] Failed ") != std::string::npos;
    printf("flood: %zu library lines in the log\n", libraryLines);
    EXPECT_LT(libraryLines, 100u);
    EXPECT_NE(service_.logText().find("more times since its last line)"), std::string::npos);
}

// 1,100 connections that each send one more byte of a ClientHello every 5 s,
// never silent for the 15 s idle timeout, are closed by the request deadline
// (6 s here); a page is served on the same listener all along.
TEST_F(ServiceFlood, TricklingConnectionsAreClosedByTheDeadline)
{
    if (!startService({"TOLVANEST_REQUEST_DEADLINE_SECONDS=6"}, kTricklingConnections))
        GTEST_SKIP() << skip_;
    const int32_t port = service_.ports()[0];
    const std::string id = sessionWithEcho(service_, 0, false);
    ASSERT_FALSE(id.empty());

    std::atomic<bool> flooding{true};
    std::atomic<int> echoes{0}, failedEchoes{0};
    std::atomic<double> slowestMs{0};
    std::thread page([&] {
        while (flooding.load()) {
            const auto start = Clock::now();
            std::map<std::string, std::string> values;
            const HttpsReply echo = service_.post(0, false, {{"FunctionName", "Echo"}, {"SessionId", id}});
            (replyValues(echo, values) && values["result"] == "0" ? echoes : failedEchoes)++;
            slowestMs.store(std::max(slowestMs.load(), millisecondsSince(start)));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });

    std::vector<int> trickling;
    for (int i = 0; i < kTricklingConnections; ++i) {
        const int fd = connectTo(false, port);
        EXPECT_GE(fd, 0) << "connection " << i;
        if (fd >= 0 && send(fd, kHelloStart, 1, MSG_NOSIGNAL) == 1)
            trickling.push_back(fd);
        else if (fd >= 0)
            close(fd);
    }
    const auto floodStart = Clock::now();
    int held = 0;
    waitUntil([&] { return (held = descriptorCount(service_.pid()) - baseline_) >= kTricklingConnections; }, 30);

    // One more byte to every open connection each 5 s; a connection the
    // service closed reads end-of-stream (or a reset).
    size_t open = trickling.size();
    size_t nextByte = 1;
    auto nextTrickle = Clock::now() + std::chrono::seconds(5);
    const auto guard = Clock::now() + std::chrono::seconds(kGuardSeconds);
    while (open > 0 && Clock::now() < guard) {
        std::vector<pollfd> waits;
        for (int fd : trickling)
            if (fd >= 0)
                waits.push_back({fd, POLLIN | POLLRDHUP, 0});
        if (poll(waits.data(), waits.size(), 500) > 0) {
            for (const pollfd& w : waits) {
                if (w.revents == 0)
                    continue;
                char bytes[256];
                if (read(w.fd, bytes, sizeof bytes) > 0 && !(w.revents & (POLLRDHUP | POLLHUP | POLLERR)))
                    continue;
                for (int& fd : trickling)
                    if (fd == w.fd) {
                        close(fd);
                        fd = -1;
                        --open;
                    }
            }
        }
        if (Clock::now() >= nextTrickle) {
            for (int fd : trickling)
                if (fd >= 0)
                    send(fd, &kHelloStart[nextByte % sizeof kHelloStart], 1, MSG_NOSIGNAL);
            ++nextByte;
            nextTrickle += std::chrono::seconds(5);
        }
    }
    const double closedAfterMs = millisecondsSince(floodStart);
    flooding.store(false);
    page.join();
    for (int& fd : trickling)
        if (fd >= 0)
            close(fd);

    printf(
        "flood: %d trickling connections held, the last closed %.1f s after the flood began; "
        "%d Echos during it, slowest %.0f ms\n",
        held, closedAfterMs / 1000, echoes.load(), slowestMs.load());
    EXPECT_EQ(open, 0u) << "trickling connections left open";
    EXPECT_NE(service_.logText().find("Request deadline passed, connections closed: "), std::string::npos);
    EXPECT_GT(echoes.load(), 0);
    EXPECT_EQ(failedEchoes.load(), 0);

    releaseSession(service_, id);
    expectEverythingBackAndAcleanEnd();
}

}  // namespace
