// The connection list of "netstat -n -a" in the Windows line format, built from
// the kernel's TCP tables (/proc/net/tcp and /proc/net/tcp6), so the programs'
// own parser of netstat lines reads it unchanged:
//
//   (empty line)
//   Active Connections
//   (empty line)
//     Proto  Local Address          Foreign Address        State
//     TCP    127.0.0.1:56489        0.0.0.0:0              LISTENING
//     TCP    [::1]:56489            [::]:0                 LISTENING
//
// IPv4 sockets first, then IPv6, each in the kernel's order. IPv6 addresses are
// written in brackets in their short form. States are the Windows names
// (LISTENING, ESTABLISHED, TIME_WAIT, SYN_RECEIVED, FIN_WAIT_1, ...). Lines end
// with "\n".
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The output for the given contents of /proc/net/tcp and /proc/net/tcp6 (as
// this machine writes them). Lines that are not socket entries are skipped.
std::string netstatText(std::string_view procNetTcp, std::string_view procNetTcp6);

// The output for this machine now. A table that cannot be read (no IPv6, say)
// counts as empty.
std::string netstatText();

}  // namespace platform
