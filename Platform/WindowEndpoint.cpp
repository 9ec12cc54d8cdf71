// Window endpoints (see WindowEndpoint.h): listening, connecting, and the
// packets of one message exchange.
#include "Platform/WindowEndpoint.h"
#include "Platform/LayerHelpers.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <cerrno>
#include <cstring>
#include <ctime>

namespace platform::window_detail {
namespace {

// How long a receiver waits for the request of a connection it accepted (the
// sender writes it right after connecting).
constexpr int kRequestWaitMs = 1000;
// The listening queue's length: once this many connections wait unaccepted, a non-blocking connect
// fails with EAGAIN, which connectEndpoint retries until its deadline.
constexpr int kListenBacklog = 64;

// The socket address of a path; a path too long for it is reached as
// "/proc/self/fd/<folder descriptor>/<name>" (folderFd is then set and must
// be closed after use).
bool addressOf(const std::string& path, sockaddr_un& address, int& folderFd)
{
    folderFd = -1;
    address = {};
    address.sun_family = AF_UNIX;
    std::string target = path;
    // The test is >= because the terminating NUL is copied as well. For example, a 150-byte path
    // "<folder>/<16 digits>.sock" becomes "/proc/self/fd/7/<16 digits>.sock", with the slash kept
    // by substr(slash).
    if (target.size() >= sizeof address.sun_path) {
        size_t slash = path.rfind('/');
        if (slash == std::string::npos) {
            errno = ENAMETOOLONG;
            return false;
        }
        folderFd = open(path.substr(0, slash).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folderFd < 0)
            return false;
        // The folder descriptor must stay open until bind or connect has resolved this name;
        // closing it earlier would leave the /proc path pointing nowhere.
        target = "/proc/self/fd/" + std::to_string(folderFd) + path.substr(slash);
        if (target.size() >= sizeof address.sun_path) {
            close(folderFd);
            folderFd = -1;
            errno = ENAMETOOLONG;
            return false;
        }
    }
    memcpy(address.sun_path, target.c_str(), target.size() + 1);
    return true;
}

// Clamps to 1000000 ms so the int passed to poll cannot overflow, and to 0 once the deadline has
// passed, which makes poll only check.
int remainingMs(int64_t deadlineMs)
{
    int64_t left = deadlineMs - monotonicMs();
    if (left <= 0)
        return 0;
    return left > 1000000 ? 1000000 : static_cast<int>(left);
}

// Waits for events on fd until the deadline; the revents, 0 on timeout.
short waitFor(int fd, short events, int timeoutMs)
{
    pollfd entry{fd, events, 0};
    // The deadline is fixed once, so a poll interrupted by a signal resumes with only the time
    // left rather than the whole timeout.
    int64_t deadline = monotonicMs() + timeoutMs;
    for (;;) {
        int n = poll(&entry, 1, remainingMs(deadline));
        if (n > 0)
            return entry.revents;
        if (n == 0)
            return 0;
        // Any other failure comes back as POLLERR, so callers testing for POLLIN or POLLOUT treat
        // it as not ready.
        if (errno != EINTR)
            return POLLERR;
    }
}

}  // namespace

int listenEndpoint(const std::string& path)
{
    sockaddr_un address;
    int folderFd;
    if (!addressOf(path, address, folderFd))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    // bind has already created the socket file, so a failed listen unlinks it, keeping listen's
    // errno. A failed bind removes nothing, which leaves an existing endpoint at the path to its
    // owner.
    if (ok && listen(fd, kListenBacklog) != 0) {
        int saved = errno;
        unlink(path.c_str());
        errno = saved;
        ok = false;
    }
    // errno is saved before the close calls, which may change it, so the caller sees the error
    // from socket, bind or listen.
    int saved = errno;
    if (folderFd >= 0)
        close(folderFd);
    if (!ok) {
        if (fd >= 0)
            close(fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int connectEndpoint(const std::string& path, int64_t deadlineMs)
{
    sockaddr_un address;
    int folderFd;
    if (!addressOf(path, address, folderFd))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    int result = -1;
    int saved = errno;
    if (fd >= 0) {
        for (;;) {
            if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                result = fd;
                break;
            }
            saved = errno;
            if (saved == EINTR)
                continue;
            // A full queue: the receiver is busy; try again until the deadline.
            if (saved != EAGAIN || monotonicMs() >= deadlineMs) {
                // Running out of time while the queue is still full is reported as ETIMEDOUT
                // rather than EAGAIN.
                if (saved == EAGAIN)
                    saved = ETIMEDOUT;
                break;
            }
            // A 5 ms pause between attempts keeps the retry from spinning while the receiver
            // drains its queue.
            usleep(5000);
        }
    }
    if (folderFd >= 0)
        close(folderFd);
    if (result < 0 && fd >= 0)
        close(fd);
    errno = saved;
    return result;
}

bool writePacket(int fd, const PacketHeader& header, const void* bytes, int64_t deadlineMs)
{
    // The second part is the copySize bytes of copy data. It is left out when bytes is null or
    // copySize is 0, so a header-only packet is 56 bytes.
    iovec parts[2] = {{const_cast<PacketHeader*>(&header), sizeof header},
                      {const_cast<void*>(bytes), bytes ? header.copySize : 0}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = bytes && header.copySize ? 2 : 1;
    for (;;) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE failure instead of SIGPIPE. A sequenced
        // packet goes whole, so success needs the full count, e.g. 56 + 10 = 66 for ten copy-data
        // bytes.
        ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<size_t>(n) == sizeof header + (message.msg_iovlen == 2 ? header.copySize : 0);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return false;
        int left = remainingMs(deadlineMs);
        if (left == 0 || !(waitFor(fd, POLLOUT, left) & POLLOUT))
            return false;
    }
}

bool readReply(int fd, PacketHeader& header, int64_t deadlineMs)
{
    for (;;) {
        // Only the header is read; any bytes a reply carries beyond it are discarded with the
        // packet.
        ssize_t n = recv(fd, &header, sizeof header, MSG_DONTWAIT);
        if (n == static_cast<ssize_t>(sizeof header))
            return header.magic == kPacketMagic;
        if (n >= 0)
            return false;  // hang-up or a short packet
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return false;
        int left = remainingMs(deadlineMs);
        if (left == 0)
            return false;
        // Events other than a timeout, POLLHUP included, loop back to recv, which then reports the
        // hang-up as 0 or as an error.
        short events = waitFor(fd, POLLIN, left);
        if (events == 0)
            return false;
    }
}

int acceptRequest(int listenFd, PacketHeader& header, unsigned char* bytes, uint32_t room)
{
    int connection;
    while ((connection = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) < 0 && errno == EINTR) {
    }
    if (connection < 0)
        return -1;

    ucred peer{};
    socklen_t size = sizeof peer;
    // SO_PEERCRED gives the peer's credentials from when it connected; a connection from another
    // user is closed unread.
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != detail::effectiveUserId()) {
        close(connection);
        return -1;
    }

    iovec parts[2] = {{&header, sizeof header}, {bytes, room}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    ssize_t n = -1;
    int64_t deadline = monotonicMs() + kRequestWaitMs;
    for (;;) {
        n = recvmsg(connection, &message, MSG_DONTWAIT);
        // Only EAGAIN waits; a packet, a hang-up (0) or any other error ends the loop and is
        // judged below.
        if (n >= 0 || (errno != EINTR && errno != EAGAIN))
            break;
        if (errno == EAGAIN) {
            int left = remainingMs(deadline);
            if (left == 0 || waitFor(connection, POLLIN, left) == 0)
                break;
        }
    }
    // MSG_TRUNC marks a packet larger than header plus room. The exact length check ties the count
    // to copySize, e.g. copySize 10 requires exactly 66 bytes.
    bool valid = n >= static_cast<ssize_t>(sizeof header) && !(message.msg_flags & MSG_TRUNC) &&
                 header.magic == kPacketMagic &&
                 (header.kind == static_cast<uint32_t>(PacketKind::Post) ||
                  header.kind == static_cast<uint32_t>(PacketKind::Send)) &&
                 header.copySize <= room && static_cast<size_t>(n) == sizeof header + header.copySize &&
                 (header.hasCopyData || header.copySize == 0);
    if (!valid) {
        close(connection);
        return -1;
    }
    return connection;
}

bool confirmTaken(int connection)
{
    // A sender that gave up has closed its side: the message is not acted upon.
    pollfd entry{connection, POLLRDHUP, 0};
    int n;
    while ((n = poll(&entry, 1, 0)) < 0 && errno == EINTR) {
    }
    // The zero timeout only samples the state; any hang-up or error flag means Taken is never
    // written and the message is dropped.
    if (n != 0 && (entry.revents & (POLLHUP | POLLRDHUP | POLLERR)))
        return false;
    PacketHeader taken;
    taken.kind = static_cast<uint32_t>(PacketKind::Taken);
    // Only kind is set; the other fields keep their defaults, including the magic that readReply
    // checks.
    return writePacket(connection, taken, nullptr, monotonicMs() + kRequestWaitMs);
}

void sendAnswer(int connection, int64_t result)
{
    PacketHeader answer;
    answer.kind = static_cast<uint32_t>(PacketKind::Answer);
    answer.lParam = result;
    // The write's result is dropped, so the caller learns nothing about whether the answer
    // arrived.
    writePacket(connection, answer, nullptr, monotonicMs() + kRequestWaitMs);
}

}  // namespace platform::window_detail
