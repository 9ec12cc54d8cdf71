// The endpoint of a window: a Unix-domain sequenced-packet socket that its
// thread listens on, and the packets a sender and the receiver exchange on
// one connection. Platform code and its tests only.
//
// One connection carries one message:
//   sender   -> receiver  Request (header + copy-data bytes)
//   receiver -> sender    Taken        (sent messages only: the receiver has
//                                       taken the message and will act on it)
//   receiver -> sender    Answer       (sent messages only: the procedure's result)
// A posted message gets no reply. The receiver accepts only peers of its own
// user (SO_PEERCRED), and drops a sent message whose sender has already given
// up, so a sender that reports "not delivered" was not acted upon.
#pragma once

#include "Platform/LayerHelpers.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform::window_detail {

inline constexpr uint32_t kPacketMagic = 0x314D5754;  // "TWM1"

enum class PacketKind : uint32_t { Post = 1, Send = 2, Taken = 3, Answer = 4 };

struct PacketHeader {
    uint32_t magic = kPacketMagic;
    uint32_t kind = 0;
    uint64_t window = 0;  // Post/Send: the target window
    uint32_t message = 0;
    uint32_t hasCopyData = 0;
    uint64_t wParam = 0;
    int64_t lParam = 0;     // Answer: the procedure's result
    uint64_t copyTag = 0;   // the copy-data block's tag
    uint32_t copySize = 0;  // bytes after the header
    uint32_t reserved = 0;
};
static_assert(sizeof(PacketHeader) == 56);

// A bound, listening, non-blocking endpoint at path; -1 (errno) on failure
// (EADDRINUSE when the path exists). Paths longer than a socket address holds
// are reached through the folder's descriptor.
int listenEndpoint(const std::string& path);

// A connected, non-blocking socket to the endpoint at path, retrying while
// the receiver's queue is full until deadlineMs (CLOCK_MONOTONIC, ms);
// -1 (errno: ECONNREFUSED or ENOENT when nobody listens, ETIMEDOUT).
int connectEndpoint(const std::string& path, int64_t deadlineMs);

// Writes one packet (header + bytes) before deadlineMs; false on failure.
bool writePacket(int fd, const PacketHeader& header, const void* bytes, int64_t deadlineMs);

// Reads one reply packet (header only) before deadlineMs; false on timeout,
// hang-up or a malformed packet.
bool readReply(int fd, PacketHeader& header, int64_t deadlineMs);

// Receiver side: accepts one pending connection from the listening socket,
// checks the peer's user, and reads its request into header and bytes (room
// bytes; a request carrying more is malformed). Returns the connection (the
// caller closes it), or -1 when nothing valid was taken (no connection,
// another user, no packet within a short wait, malformed packet).
int acceptRequest(int listenFd, PacketHeader& header, unsigned char* bytes, uint32_t room);

// Receiver side, for a Send: tells the sender the message was taken. False
// when the sender has already given up (then the message must be dropped).
bool confirmTaken(int connection);

// Receiver side: the procedure's result for a Send.
void sendAnswer(int connection, int64_t result);

// Milliseconds of CLOCK_MONOTONIC.
using detail::monotonicMs;

}  // namespace platform::window_detail
