// The bare stack for the HTTPS load benchmark (bench/https-load.sh): one
// libmicrohttpd daemon with the service's flags (its epoll loop), TLS texts,
// priority string, timeout and memory limit, answering every request with a
// fixed text. What the service's front end adds on top of this is what the
// benchmark measures.
//
// Usage: bare_https_server <port> <certificate.pem> <key.pem>
// Runs on 127.0.0.1 until its standard input closes.
#include "Tolvanest/HttpsFrontEnd.h"
#include "Tolvanest/Key.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr char kReply[] = "{\"result\": \"MA==\"}";

int bodyMarker;  // the per-request pointer once the first call is done

MHD_Result answer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char*,
                  size_t* uploadDataSize, void** requestPointer)
{
    if (!*requestPointer) {
        *requestPointer = &bodyMarker;
        return MHD_YES;
    }
    if (*uploadDataSize != 0) {
        *uploadDataSize = 0;
        return MHD_YES;
    }
    MHD_Response* response =
        MHD_create_response_from_buffer(sizeof kReply - 1, const_cast<char*>(kReply), MHD_RESPMEM_PERSISTENT);
    const char* connectionHeader = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Connection");
    if (connectionHeader && strcasecmp(connectionHeader, "keep-alive") == 0)
        MHD_add_response_header(response, "Keep-Alive", "timeout=15, max=100");
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

std::string readFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: %s <port> <certificate.pem> <key.pem>\n", argv[0]);
        return 2;
    }
    const int port = atoi(argv[1]);
    std::string certificate = readFile(argv[2]);
    std::string key = readFile(argv[3]);
    char* priorities = buildTlsPriorities();

    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    MHD_Daemon* daemon = MHD_start_daemon(
        kDaemonFlagsIPv4, static_cast<uint16_t>(port), nullptr, nullptr, answer, nullptr, MHD_OPTION_SOCK_ADDR,
        &address, MHD_OPTION_HTTPS_MEM_CERT, certificate.c_str(), MHD_OPTION_HTTPS_MEM_KEY, key.c_str(),
        MHD_OPTION_HTTPS_PRIORITIES, priorities, MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
        MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryLimit, MHD_OPTION_END);
    free(priorities);
    if (!daemon) {
        fprintf(stderr, "bare_https_server: the daemon did not start on port %d\n", port);
        return 1;
    }
    printf("RUNNING 1\n");
    fflush(stdout);
    char buffer[256];
    while (read(0, buffer, sizeof buffer) > 0) {
    }
    MHD_stop_daemon(daemon);
    return 0;
}
