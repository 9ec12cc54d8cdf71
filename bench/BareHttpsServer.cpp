// The bare stack for the HTTPS load benchmark (bench/https-load.sh): one
// libmicrohttpd daemon with the service's flags (its epoll loop), TLS texts,
// priority string, timeout and memory limit, answering every request with a
// fixed text. What the service's front end adds on top of this is what the
// benchmark measures.
//
// Usage: bare_https_server [--library-calls] <port> <certificate.pem> <key.pem>
// Runs on 127.0.0.1 until its standard input closes.
//
// With --library-calls it makes, around the same fixed text, the library calls
// every answered request of the service's front end makes (a post processor
// with its 8 KiB buffer collecting the field, the header lookups, the TLS
// protocol query, the connection timeout set twice, a reply text of its own
// with its three headers): the floor under the front end that no change of
// the service's own code can go below.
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
bool libraryCalls = false;

// --library-calls: the request's post processor and the field it collects.
struct FloorRequest {
    MHD_PostProcessor* postProcessor;
    char field[512];
    size_t length;
};

MHD_Result collectField(void* cls, MHD_ValueKind, const char* key, const char*, const char*, const char*,
                        const char* data, uint64_t, size_t size)
{
    auto* request = static_cast<FloorRequest*>(cls);
    if (key && strcmp(key, "Parameter") == 0 && data && request->length + size < sizeof request->field) {
        memcpy(request->field + request->length, data, size);
        request->length += size;
    }
    return MHD_YES;
}

MHD_Result answerWithLibraryCalls(MHD_Connection* connection, size_t* uploadDataSize, const char* uploadData,
                                  void** requestPointer)
{
    auto* request = static_cast<FloorRequest*>(*requestPointer);
    if (!request) {
        request = new FloorRequest{};  // as the front end makes its record
        MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        request->postProcessor = MHD_create_post_processor(connection, kPostProcessorBuffer, collectField, request);
        *requestPointer = request;
        return MHD_YES;
    }
    if (*uploadDataSize != 0) {
        MHD_post_process(request->postProcessor, uploadData, *uploadDataSize);
        *uploadDataSize = 0;
        return MHD_YES;
    }
    MHD_get_connection_info(connection, MHD_CONNECTION_INFO_PROTOCOL);
    MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
    MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Referer");
    const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin");
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
    MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, kConnectionTimeoutSeconds);
    char* text = strdup(kReply);
    MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
        strlen(text), text, [](void* held) { free(held); }, text);
    if (origin)
        MHD_add_response_header(response, "Access-Control-Allow-Origin", origin);
    const char* connectionHeader = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Connection");
    if (connectionHeader && strcasecmp(connectionHeader, "keep-alive") == 0)
        MHD_add_response_header(response, "Keep-Alive", "timeout=15, max=100");
    MHD_add_response_header(response, "X-XSS-Protection", "1; mode=block");
    MHD_Result queued = MHD_queue_response(connection, MHD_HTTP_OK, response);
    MHD_destroy_response(response);
    return queued;
}

void requestDone(void*, MHD_Connection*, void** requestPointer, MHD_RequestTerminationCode)
{
    if (!libraryCalls || !requestPointer || !*requestPointer)
        return;
    auto* request = static_cast<FloorRequest*>(*requestPointer);
    MHD_destroy_post_processor(request->postProcessor);
    delete request;
    *requestPointer = nullptr;
}

MHD_Result answer(void*, MHD_Connection* connection, const char*, const char*, const char*, const char* uploadData,
                  size_t* uploadDataSize, void** requestPointer)
{
    if (libraryCalls)
        return answerWithLibraryCalls(connection, uploadDataSize, uploadData, requestPointer);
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
    if (argc == 5 && strcmp(argv[1], "--library-calls") == 0) {
        libraryCalls = true;
        --argc;
        ++argv;
    }
    if (argc != 4) {
        fprintf(stderr, "usage: %s [--library-calls] <port> <certificate.pem> <key.pem>\n", argv[0]);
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
    MHD_Daemon* daemon =
        MHD_start_daemon(kDaemonFlagsIPv4, static_cast<uint16_t>(port), nullptr, nullptr, answer, nullptr,
                         MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_HTTPS_MEM_CERT, certificate.c_str(),
                         MHD_OPTION_HTTPS_MEM_KEY, key.c_str(), MHD_OPTION_HTTPS_PRIORITIES, priorities,
                         MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                         kConnectionMemoryLimit, MHD_OPTION_NOTIFY_COMPLETED, requestDone, nullptr, MHD_OPTION_END);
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
