// Test helper: a TCP socket listening on the loopback address (127.0.0.1 or
// ::1) on a free port, for the tests of the netstat list and the port probe.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform_test {

// The listening socket (the caller closes it) with its port, or -1.
inline int listenOnLoopback(bool v6, int& port)
{
    int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in6 a6{};
    sockaddr_in a4{};
    a6.sin6_family = AF_INET6;
    a6.sin6_addr = in6addr_loopback;
    a4.sin_family = AF_INET;
    a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr* a = v6 ? reinterpret_cast<sockaddr*>(&a6) : reinterpret_cast<sockaddr*>(&a4);
    socklen_t length = v6 ? sizeof a6 : sizeof a4;
    if (bind(fd, a, length) != 0 || listen(fd, 1) != 0 || getsockname(fd, a, &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(v6 ? a6.sin6_port : a4.sin_port);
    return fd;
}

}  // namespace platform_test
