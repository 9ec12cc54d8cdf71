// "netstat -n -a" lines from the kernel's TCP tables.
#include "Platform/Netstat.h"

#include "Platform/AsciiText.h"
#include "Platform/LayerHelpers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {
namespace {

// Windows names of the kernel's TCP states (include/net/tcp_states.h).
const char* stateName(unsigned state)
{
    // Any other value returns null, and the caller leaves that line out.
    switch (state) {
    case 0x01:
        return "ESTABLISHED";
    case 0x02:
        return "SYN_SENT";
    case 0x03:
        return "SYN_RECEIVED";
    case 0x04:
        return "FIN_WAIT_1";
    case 0x05:
        return "FIN_WAIT_2";
    case 0x06:
        return "TIME_WAIT";
    case 0x07:
        return "CLOSED";
    case 0x08:
        return "CLOSE_WAIT";
    case 0x09:
        return "LAST_ACK";
    case 0x0A:
        return "LISTENING";
    case 0x0B:
        return "CLOSING";
    case 0x0C:
        return "SYN_RECEIVED";  // new SYN_RECV
    default:
        return nullptr;
    }
}

bool readHex(std::string_view text, uint32_t& value)
{
    // At most 8 digits are read, so the value always fits in 32 bits.
    if (text.empty() || text.size() > 8)
        return false;
    uint32_t v = 0;
    for (char c : text) {
        int d = hexDigitValue(c);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint32_t>(d);
    }
    value = v;
    return true;
}

// "0100007F:DCA9" -> "127.0.0.1:56489"; "...(32 digits):0050" -> "[::1]:80".
// The kernel prints each 32-bit word of the address as a number in this
// machine's byte order, so the words go back into memory as they are.
bool formatAddress(std::string_view field, bool v6, std::string& out)
{
    size_t colon = field.find(':');
    if (colon == std::string_view::npos)
        return false;
    std::string_view hex = field.substr(0, colon);
    uint32_t port = 0;
    // The port must be exactly four hex digits: "DCA9" gives 56489.
    if (field.size() - colon - 1 != 4 || !readHex(field.substr(colon + 1), port))
        return false;
    char text[INET6_ADDRSTRLEN] = {};
    if (!v6) {
        uint32_t word = 0;
        if (hex.size() != 8 || !readHex(hex, word))
            return false;
        in_addr addr{};
        // "0100007F" reads as 0x0100007F; stored in a little-endian machine's order its bytes are
        // 7F 00 00 01, which inet_ntop prints as 127.0.0.1.
        memcpy(&addr.s_addr, &word, sizeof word);
        if (!inet_ntop(AF_INET, &addr, text, sizeof text))
            return false;
        out = std::string(text) + ":" + std::to_string(port);
    } else {
        if (hex.size() != 32)
            return false;
        in6_addr addr{};
        // The 32 digits form four 8-digit words, each copied to bytes 4i to 4i+3 the same way as
        // the IPv4 word.
        for (int i = 0; i < 4; ++i) {
            uint32_t word = 0;
            if (!readHex(hex.substr(static_cast<size_t>(i) * 8, 8), word))
                return false;
            memcpy(addr.s6_addr + i * 4, &word, sizeof word);
        }
        if (!inet_ntop(AF_INET6, &addr, text, sizeof text))
            return false;
        out = "[" + std::string(text) + "]:" + std::to_string(port);
    }
    return true;
}

std::string padded(const std::string& text, size_t width)
{
    // Text longer than the width is kept whole, so a long IPv6 address widens its column instead
    // of being cut.
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

std::vector<std::string_view> words(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size()) {
        // Runs of spaces and tabs count as one separator and leading ones are skipped, so no word
        // is ever empty.
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

void appendTable(std::string_view table, bool v6, std::string& out)
{
    size_t pos = 0;
    while (pos < table.size()) {
        size_t end = table.find('\n', pos);
        // A last line without LF is still read; pos then passes the end and the loop stops.
        if (end == std::string_view::npos)
            end = table.size();
        std::vector<std::string_view> w = words(table.substr(pos, end - pos));
        pos = end + 1;
        // "sl: local remote st ...": the slot number ends with ':'.
        if (w.size() < 4 || w[0].back() != ':')
            continue;
        std::string local, foreign;
        uint32_t state = 0;
        // A line whose address fails to parse is dropped whole rather than printed in part.
        if (!formatAddress(w[1], v6, local) || !formatAddress(w[2], v6, foreign))
            continue;
        // The state must be exactly two hex digits, as "0A" for LISTENING.
        if (w[3].size() != 2 || !readHex(w[3], state))
            continue;
        const char* name = stateName(state);
        if (!name)
            continue;
        // "TCP" is padded to 7 and each address to 22 plus a space, so the columns line up under
        // the heading netstatText writes.
        out += "  " + padded("TCP", 7) + padded(local, 22) + " " + padded(foreign, 22) + " " + name + "\n";
    }
}

}  // namespace

std::string netstatText(std::string_view procNetTcp, std::string_view procNetTcp6)
{
    std::string out = "\nActive Connections\n\n";
    out += "  " + padded("Proto", 7) + padded("Local Address", 22) + " " + padded("Foreign Address", 22) + " State\n";
    // The IPv4 table comes first, then IPv6, each in the order its lines appear.
    appendTable(procNetTcp, false, out);
    appendTable(procNetTcp6, true, out);
    return out;
}

std::string netstatText()
{
    std::string tcp, tcp6;
    // A table that cannot be read (no IPv6) lists nothing; one cut short by a
    // read error lists what was read.
    detail::readWholeFile("/proc/net/tcp", tcp);
    detail::readWholeFile("/proc/net/tcp6", tcp6);
    return netstatText(tcp, tcp6);
}

}  // namespace platform
