// The netstat table: canned kernel tables and real listening sockets.
#include "Platform/Netstat.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// As this (little-endian) machine writes /proc/net/tcp and /proc/net/tcp6.
const char kTcp[] =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:DCA9 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 101 1 0 100 0 0 10 0\n"
    "   1: 0100007F:DCA9 0100007F:C350 01 00000000:00000000 00:00000000 00000000  1000        0 102 1 0 20 4 30 10 -1\n"
    "   2: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 103 1 0 100 0 0 10 0\n"
    "   3: 0100007F:1F90 0100007F:9C40 06 00000000:00000000 03:00000AB3 00000000     0        0 0 3 0\n"
    "   4: 0100007F:1F91 0100007F:9C41 0C 00000000:00000000 00:00000000 00000000     0        0 0 3 0\n"
    "   5: garbage line\n"
    "   6: 0100007F:XYZW 00000000:0000 0A 0\n"
    "   7: 0100007F:0050 00000000:0000 FF 0\n";
const char kTcp6[] =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue\n"
    "   0: 00000000000000000000000001000000:DCA9 00000000000000000000000000000000:0000 0A 00000000:00000000\n"
    "   1: 0000000000000000FFFF00000100007F:DCA9 0000000000000000FFFF00000100007F:D431 01 00000000:00000000\n"
    "   2: 000080FE00000000FF00000001000000:0050 00000000000000000000000000000000:0000 08 00000000:00000000\n";

TEST(NetstatTest, FormatsKernelTablesAsWindowsLines)
{
    // Rows come out in table order, IPv4 rows first. Rows 5 to 7 of kTcp have no line: the garbage
    // row, the row whose port is not hex, and the row whose state FF is not a known state. The
    // headers of both tables are skipped.
    std::string text = platform::netstatText(kTcp, kTcp6);
    // The local column is padded to 23 characters. A longer address, as in the ::ffff row, pushes
    // the foreign address out with a single space.
    const std::string expected =
        "\nActive Connections\n\n"
        "  Proto  Local Address          Foreign Address        State\n"
        "  TCP    127.0.0.1:56489        0.0.0.0:0              LISTENING\n"
        "  TCP    127.0.0.1:56489        127.0.0.1:50000        ESTABLISHED\n"
        "  TCP    0.0.0.0:22             0.0.0.0:0              LISTENING\n"
        "  TCP    127.0.0.1:8080         127.0.0.1:40000        TIME_WAIT\n"
        "  TCP    127.0.0.1:8081         127.0.0.1:40001        SYN_RECEIVED\n"
        "  TCP    [::1]:56489            [::]:0                 LISTENING\n"
        "  TCP    [::ffff:127.0.0.1]:56489 [::ffff:127.0.0.1]:54321 ESTABLISHED\n"
        "  TCP    [fe80::ff:0:1]:80      [::]:0                 CLOSE_WAIT\n";
    EXPECT_EQ(text, expected);
}

TEST(NetstatTest, EmptyTablesGiveTheHeadingOnly)
{
    // Empty tables still give the full heading, ending in a newline.
    EXPECT_EQ(platform::netstatText("", ""),
              "\nActive Connections\n\n  Proto  Local Address          Foreign Address        State\n");
}

// A socket listening on the loopback address of one family, on a free port.
struct Listener {
    // Binds to the loopback address of the chosen family with the port left zero by the zeroed
    // storage, so the kernel picks a free port. On any failure fd stays -1 and port stays 0.
    explicit Listener(bool v6)
    {
        fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return;
        sockaddr_storage storage{};
        socklen_t length;
        if (v6) {
            auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
            a->sin6_family = AF_INET6;
            a->sin6_addr = in6addr_loopback;
            length = sizeof *a;
        } else {
            auto* a = reinterpret_cast<sockaddr_in*>(&storage);
            a->sin_family = AF_INET;
            a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof *a;
        }
        auto* address = reinterpret_cast<sockaddr*>(&storage);
        // listen is needed for the row to appear as LISTENING. getsockname writes the chosen port
        // back into the same storage and length.
        if (bind(fd, address, length) != 0 || listen(fd, 4) != 0 || getsockname(fd, address, &length) != 0) {
            close(fd);
            fd = -1;
            return;
        }
        // The port is read back in network byte order, so ntohs turns it into the number netstat
        // prints.
        port = ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                        : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    }
    ~Listener()
    {
        if (fd >= 0)
            close(fd);
    }
    int fd = -1;
    int port = 0;
};

TEST(NetstatTest, ShowsRealListeningSockets)
{
    // IPv4 must work. IPv6 is only skipped when unavailable, and that skip comes after the IPv4
    // check so the check still runs.
    Listener v4(false), v6(true);
    ASSERT_GE(v4.fd, 0);
    // With no arguments, netstatText reads the real kernel tables.
    std::string text = platform::netstatText();
    std::string line4 = "127.0.0.1:" + std::to_string(v4.port);
    line4 += std::string(23 - line4.size(), ' ') + "0.0.0.0:0              LISTENING\n";
    EXPECT_NE(text.find("  TCP    " + line4), std::string::npos) << text;
    if (v6.fd < 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    std::string line6 = "[::1]:" + std::to_string(v6.port);
    line6 += std::string(23 - line6.size(), ' ') + "[::]:0                 LISTENING\n";
    EXPECT_NE(text.find("  TCP    " + line6), std::string::npos) << text;
}

}  // namespace
