// The HTTPS front end (see HttpsFrontEnd.h): daemon start, accept policy,
// libmicrohttpd's log sink, the access handler with its checks, the CORS
// preflight and the replies.
#include "Tolvanest/HttpsFrontEnd.h"

#include "Platform/AsciiText.h"
#include "QelLog/QelLog.h"
#include "Tolvanest/HttpsSettings.h"
#include "Tolvanest/RepeatedMessages.h"
#include "Tolvanest/RequestDeadline.h"
#include "TolvanestSession/TolvanestSession.h"
#include "TolvanestUtil/Json.h"
#include "TolvanestUtil/JsonWriter.h"
#include "TolvanestUtil/Log.h"
#include "TolvanestUtil/Tool.h"

#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <netinet/in.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

namespace {

// The body cap stays at its default until setMaxBodyBytes receives a nonzero value. It is read for
// each check, so a change applies to requests that are already under way.
std::atomic<size_t> bodyLimit{kDefaultMaxBodyBytes};
// The dispatcher is loaded once per POST request. setRequestDispatcher replaces a null dispatcher
// with dispatchRequest, so this pointer is never null.
std::atomic<RequestDispatcher> requestDispatcher{dispatchRequest};
// This value is used until setConnectionLimit is called. It is read only when a daemon starts, so
// a change affects only daemons started afterwards.
std::atomic<unsigned> daemonConnectionLimit{128};

// The library's messages as the log sink holds them back (RepeatedMessages.h).
std::mutex libraryMessagesLock;
// This state is shared by every daemon thread that calls mhdLogSink and by flushLibraryMessages,
// and it is only touched under libraryMessagesLock.
RepeatedMessages libraryMessages;

void writeLibraryLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        logPrint(5, nullptr, "%s", line.c_str());
}

// ---- the collected body ----------------------------------------------------------

// Appends `size` bytes; false when memory runs out. The old block is wiped
// before it is freed, since the field carries the page's request.
bool appendText(GrowableText& text, const char* data, size_t size)
{
    // The extra byte in the checks below is for the terminating NUL, so data stays a C string.
    if (size == 0)
        return true;
    if (text.length + size + 1 > text.capacity) {
        // Capacity starts at 256 and doubles until it fits. For example, appending 300 bytes to
        // empty text needs 301, which gives 512.
        size_t capacity = text.capacity ? text.capacity : 256;
        while (capacity < text.length + size + 1)
            capacity *= 2;
        char* grown = static_cast<char*>(malloc(capacity));
        // On failure the text is left exactly as it was.
        if (!grown)
            return false;
        if (text.data) {
            memcpy(grown, text.data, text.length);
            wipeFreeBlock(text.data, text.length);
        }
        text.data = grown;
        text.capacity = capacity;
    }
    memcpy(text.data + text.length, data, size);
    text.length += size;
    text.data[text.length] = '\0';
    return true;
}

void freeRequestState(RequestState& state)
{
    wipeFreeBlock(state.body.data, state.body.length);
    freeJsonMap(state.requestMap);
    freeJsonMap(state.responseMap);
    free(state.referer);
    free(state.origin);
    wipeFreeText(state.decoded);
    // The state is reset so that a later call finds only nulls and zeros and frees nothing twice.
    state = RequestState{};
}

// A reply map holding only "result"; null (reported) when there is no memory.
TolvanestJson* resultMap(int32_t code)
{
    TolvanestJson* map = newJsonMap();
    if (map)
        setJsonResult(map, code);
    return map;
}

// The raw body seen so far stays within the limit; logs when it does not.
bool withinBodyLimit(size_t bytes)
{
    const size_t limit = bodyLimit.load();
    // The limit is inclusive: a body of exactly the limit passes.
    if (bytes <= limit)
        return true;
    logWarning("Request body over the limit, connection closed; limit in bytes: ", std::to_string(limit).c_str());
    return false;
}

// ---- request steps ----------------------------------------------------------------

// Step 2: the TLS protocol of the connection. False when the request gets no
// reply at all; a missing answer gives the 61001 reply map.
bool checkTlsProtocol(MHD_Connection* connection, RequestState& state, bool& failed)
{
    // There are three outcomes. False means no reply at all. True with failed set means the 61001
    // reply. True alone means the request continues.
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_PROTOCOL);
    if (!info) {
        logWarning("Get connection information error", "");
        state.responseMap = resultMap(kResultNoConnectionInfo);
        failed = true;
        return true;
    }
    // Only TLS 1.2, TLS 1.3 and the DTLS versions are accepted. Any other value is refused and its
    // number is logged.
    switch (info->protocol) {
    case GNUTLS_TLS1_0:
        logWarning("Insecure connection: ", "TLS 1.0");
        return false;
    case GNUTLS_TLS1_1:
        logWarning("Insecure connection: ", "TLS 1.1");
        return false;
    case GNUTLS_TLS1_2:
        logNormal("TLS version: ", "TLS 1.2");
        return true;
    case GNUTLS_TLS1_3:
        logNormal("TLS version: ", "TLS 1.3");
        return true;
    case GNUTLS_DTLS0_9:
        logNormal("TLS version: ", "DTLS 0.9");
        return true;
    case GNUTLS_DTLS1_0:
        logNormal("TLS version: ", "DTLS 1.0");
        return true;
    case GNUTLS_DTLS1_2:
        logNormal("TLS version: ", "DTLS 1.2");
        return true;
    default:
        logWarning("Insecure connection: ", "Unknow connection protocol");
        logWarningInt("Insecure connection: ", info->protocol);
        return false;
    }
}

// Step 3: the Host header names localhost or 127.0.0.1 with a port.
bool hostIsLocal(MHD_Connection* connection)
{
    char host[64] = {};
    copyBounded(host, sizeof host, MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host"));
    logNormal("Host: ", host);
    // A port is required. "localhost:8080" passes, but "localhost" and "[::1]:8080" fail, so a
    // request to the IPv6 daemon that names [::1] in its Host header gets the not-localhost reply.
    return startsWith("localhost:", host) || startsWith("127.0.0.1:", host);
}

// Step 6: the origin scheme://host:port rebuilt from the Referer. False (logged)
// when there is no usable Referer.
bool originFromReferer(RequestState& state)
{
    logWarning("Empty origin: ", state.origin);
    logWarning("Extract origin from referer: ", "Start");
    // An empty Referer, a missing one, or the literal "null" cannot give an origin.
    if (!state.referer || !*state.referer || strcmp(state.referer, "null") == 0) {
        logWarning("Empty Referer: ", state.referer);
        logWarning("Extract origin from referer: ", "Fail");
        return false;
    }
    char** pieces = splitString(state.referer, "/");
    if (!pieces) {
        LOG_ALLOC_FAILURE();
        return false;
    }
    int count = 0;
    // The split result ends with a null entry, which bounds both this loop and the frees below.
    for (; pieces[count]; ++count) {
        char label[32];
        snprintf(label, sizeof label, "UrlList[%d]: ", count);
        logNormal(label, pieces[count]);
    }
    bool rebuilt = false;
    if (count < 3) {
        logWarning("UrlList error: ", "");
        logWarning("Extract origin from referer: ", "Fail");
    } else {
        // Only the first three pieces are joined back with slashes, so the path after the host is
        // dropped.
        std::string origin = std::string(pieces[0]) + "/" + pieces[1] + "/" + pieces[2];
        char* copy = dupString(origin.c_str());
        if (copy) {
            // This frees the empty or "null" origin copied from the header.
            free(state.origin);
            state.origin = copy;
            logNormal("New Origin: ", state.origin);
            rebuilt = true;
        } else {
            LOG_ALLOC_FAILURE();
        }
    }
    for (int i = 0; i < count; ++i)
        free(pieces[i]);
    free(pieces);
    return rebuilt;
}

// The final call of a POST: the checks, the decode, the origin, the dispatch,
// the reply.
MHD_Result finishPost(MHD_Connection* connection, RequestState& state)
{
    logNormal("Release Mode", "");
    bool failed = false;
    // The checks run in order: TLS protocol, then Host, then decode and parse, then origin. The
    // first one that fails decides the reply.
    if (!checkTlsProtocol(connection, state, failed)) {
        // Old or unknown TLS: no reply at all.
    } else if (!failed && !hostIsLocal(connection)) {
        logWarning("This connection is NOT from localhost", "");
        state.responseMap = resultMap(kResultNotLocalhost);
    } else if (!failed) {
        // A POST without a Parameter field decodes an empty string.
        state.decoded = urlBase64Decode(state.body.data ? state.body.data : "");
        if (state.decoded)
            state.requestMap = parseJsonMap(state.decoded);
        // A decode failure and a parse failure both leave requestMap null and are logged the same
        // way.
        if (!state.requestMap) {
            LOG_ALLOC_FAILURE();
        } else {
            state.referer = dupString(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Referer"));
            logNormal("Referer: ", state.referer);
            const char* origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin");
            state.origin = dupString(origin ? origin : "");
            logNormal("Origin: ", state.origin);
            if (!state.origin) {
                LOG_ALLOC_FAILURE();
            } else if ((!*state.origin || strcmp(state.origin, "null") == 0) && !originFromReferer(state)) {
                state.responseMap = resultMap(kResultNoPageOrigin);
            } else {
                // The connection's silence timer does not run while the request
                // is handled: a long component call, or a wait for the session
                // lock behind one, still gets its reply. Setting the timeout
                // again restarts the timer.
                MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, 0u);
                state.responseMap = requestDispatcher.load()(state.requestMap, state.origin);
                MHD_set_connection_option(connection, MHD_CONNECTION_OPTION_TIMEOUT, kConnectionTimeoutSeconds);
            }
        }
    }

    // When responseMap is still null (refused TLS, or memory running out), sendResponse returns
    // MHD_NO and the request gets no reply.
    MHD_Result result = sendResponse(connection, false, &state);
    // The fields are freed and nulled here. The body stays until requestCompleted calls
    // freeRequestState, which then finds nulls for these fields.
    free(state.origin);
    state.origin = nullptr;
    free(state.referer);
    state.referer = nullptr;
    wipeFreeText(state.decoded);
    state.decoded = nullptr;
    freeJsonMap(state.requestMap);
    state.requestMap = nullptr;
    logBannerLine(kSeparatorLine);
    return result;
}

// The final call of any other method: only a preflight that asks for POST and
// private-network access is answered.
MHD_Result finishOther(MHD_Connection* connection, const char* method, RequestState& state)
{
    if (strcmp(method, "OPTIONS") == 0) {
        const char* requestMethod =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Access-Control-Request-Method");
        const char* privateNetwork =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Access-Control-Request-Private-Network");
        // Both headers must match exactly and case-sensitively, as "POST" and "true".
        if (requestMethod && strcmp(requestMethod, "POST") == 0 && privateNetwork &&
            strcmp(privateNetwork, "true") == 0)
            return sendResponse(connection, true, &state);
    }
    // Returning MHD_NO makes the library close the connection, so a GET or an unmatched preflight
    // gets no reply.
    logError("Request method error: ", method);
    return MHD_NO;
}

}  // namespace

void logBannerLine(const char* line)
{
    // Banner lines are written only while logging is enabled, at level 5, the same level as the
    // library's lines.
    if (logFrontState.logEnabled.load())
        logPrint(5, nullptr, "%s", line);
}

void setRequestDispatcher(RequestDispatcher dispatcher)
{
    requestDispatcher.store(dispatcher ? dispatcher : dispatchRequest);
}

void setMaxBodyBytes(size_t limit)
{
    // A zero limit is ignored and the previous cap is kept.
    if (limit > 0)
        bodyLimit.store(limit);
}

size_t maxBodyBytes() { return bodyLimit.load(); }

void setConnectionLimit(unsigned limit)
{
    // A zero limit is ignored, so the limit never becomes 0.
    if (limit > 0)
        daemonConnectionLimit.store(limit);
}

unsigned connectionLimit() { return daemonConnectionLimit.load(); }

MHD_Daemon* startDaemonOnPort(unsigned flags, const struct sockaddr* socketAddress, const char* certificateText,
                              const char* keyText, const char* priorityText)
{
    // Only IPv4 and IPv6 addresses are accepted. A null address is logged as family -1.
    if (!socketAddress || (socketAddress->sa_family != AF_INET && socketAddress->sa_family != AF_INET6)) {
        logErrorInt("Unknow address family: ", socketAddress ? socketAddress->sa_family : -1);
        return nullptr;
    }
    const bool ipv6 = socketAddress->sa_family == AF_INET6;
    // The port is read from the address itself and converted from network byte order.
    const uint16_t port = ntohs(ipv6 ? reinterpret_cast<const sockaddr_in6*>(socketAddress)->sin6_port
                                     : reinterpret_cast<const sockaddr_in*>(socketAddress)->sin_port);

    const std::string probeLabel = "Detect port " + std::to_string(port) + " state: ";
    // A port that is already in use returns null without the library being asked to start a
    // daemon.
    if (isPortInUse(port, ipv6)) {
        logNormal(probeLabel.c_str(), "In use, try next port");
        return nullptr;
    }
    logNormal(probeLabel.c_str(), "Free");

    // Only the IPv4 daemon gets the accept callback. The connection limit is read now, so it must
    // already be set.
    MHD_Daemon* daemon = MHD_start_daemon(
        flags, port, ipv6 ? nullptr : acceptLoopbackOnly, nullptr, accessHandler, nullptr, MHD_OPTION_EXTERNAL_LOGGER,
        mhdLogSink, nullptr, MHD_OPTION_SOCK_ADDR, socketAddress, MHD_OPTION_HTTPS_MEM_CERT, certificateText,
        MHD_OPTION_HTTPS_MEM_KEY, keyText, MHD_OPTION_HTTPS_PRIORITIES, priorityText, MHD_OPTION_NOTIFY_COMPLETED,
        requestCompleted, nullptr, MHD_OPTION_NOTIFY_CONNECTION, requestDeadlineNotify, nullptr,
        MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds, MHD_OPTION_CONNECTION_MEMORY_LIMIT,
        kConnectionMemoryLimit, MHD_OPTION_CONNECTION_LIMIT, connectionLimit(), MHD_OPTION_END);

    const std::string daemonLabel =
        std::string("VellacorTolvanest") + " at " + (ipv6 ? "[::1]:" : "127.0.0.1:") + std::to_string(port);
    if (daemon)
        logNormal((daemonLabel + " launch state: ").c_str(), "Success");
    else
        logWarning((daemonLabel + " launch state: ").c_str(), "Fail");
    // The flags are read back from the daemon and logged in hex.
    const MHD_DaemonInfo* info = daemon ? MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_FLAGS) : nullptr;
    if (info) {
        char flagsText[16];
        snprintf(flagsText, sizeof flagsText, "0x%X", static_cast<unsigned>(info->flags));
        logNormal((daemonLabel + " daemon flags: ").c_str(), flagsText);
    }
    return daemon;
}

enum MHD_Result accessHandler(void*, struct MHD_Connection* connection, const char*, const char* method, const char*,
                              const char* uploadData, size_t* uploadDataSize, void** requestPointer)
{
    auto* record = static_cast<ConnectionRecord*>(*requestPointer);
    // The library calls this handler at least three times per request: first with no record, then
    // once for each chunk of upload data, and finally with a size of zero.
    if (!record) {
        // From the heap's per-thread cache of small blocks, which calloc
        // never takes from: one record per request.
        record = new (std::nothrow) ConnectionRecord{};
        if (!record)
            return MHD_NO;
        // A declared length over the limit is refused before any of it is read.
        const char* declared = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        if (declared) {
            char* end = nullptr;
            unsigned long long length = strtoull(declared, &end, 10);
            // An end pointer that moved means digits were read. A value beyond SIZE_MAX is clamped
            // so the check still refuses it. For example, with a limit of 1000000, a
            // Content-Length of 2000000 is refused here.
            if (end != declared && !withinBodyLimit(length > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(length))) {
                delete record;
                return MHD_NO;
            }
        }
        if (strcmp(method, "POST") != 0) {
            // Records for other methods get no post processor; requestCompleted checks kind before
            // destroying one.
            record->kind = kConnectionOther;
            *requestPointer = record;
            return MHD_YES;
        }
        record->postProcessor =
            MHD_create_post_processor(connection, kPostProcessorBuffer, collectParameterField, record);
        if (!record->postProcessor) {
            delete record;
            return MHD_NO;
        }
        record->kind = kConnectionPost;
        *requestPointer = record;
        return MHD_YES;
    }

    if (*uploadDataSize != 0) {
        // Bytes are counted for every method, but only a POST passes its data on to the parser;
        // other bodies are dropped.
        record->state.bodyBytes += *uploadDataSize;
        if (!withinBodyLimit(record->state.bodyBytes))
            return MHD_NO;
        if (record->kind == kConnectionPost)
            MHD_post_process(record->postProcessor, uploadData, *uploadDataSize);
        *uploadDataSize = 0;
        return MHD_YES;
    }

    // The request is whole: its deadline no longer applies while it is handled.
    stopRequestClock(connection);
    if (record->kind == kConnectionPost)
        return finishPost(connection, record->state);
    return finishOther(connection, method, record->state);
}

enum MHD_Result collectParameterField(void* record, enum MHD_ValueKind, const char* key, const char*, const char*,
                                      const char*, const char* data, uint64_t, size_t size)
{
    // Only the "Parameter" field is collected, and each chunk of it is appended. Any other field
    // is ignored.
    if (!record || !key || strcmp(key, "Parameter") != 0 || !data)
        return MHD_YES;
    auto* connection = static_cast<ConnectionRecord*>(record);
    if (!appendText(connection->state.body, data, size))
        LOG_ALLOC_FAILURE();
    // MHD_YES is returned even when memory runs out, so parsing of the rest of the body continues.
    return MHD_YES;
}

void requestCompleted(void*, struct MHD_Connection* connection, void** requestPointer, enum MHD_RequestTerminationCode)
{
    // The clock restarts for each connection, even one whose record was never made.
    if (connection)
        restartRequestClock(connection);
    if (!requestPointer || !*requestPointer)
        return;
    auto* record = static_cast<ConnectionRecord*>(*requestPointer);
    if (record->kind == kConnectionPost && record->postProcessor)
        MHD_destroy_post_processor(record->postProcessor);
    freeRequestState(record->state);
    delete record;
    *requestPointer = nullptr;
}

enum MHD_Result sendResponse(struct MHD_Connection* connection, bool preflight, RequestState* state)
{
    MHD_Response* response = nullptr;
    if (!preflight) {
        // Building the reply consumes responseMap, so each map is sent at most once.
        if (!state->responseMap)
            return MHD_NO;
        char* text = jsonMapToText(state->responseMap);
        freeJsonMap(state->responseMap);
        state->responseMap = nullptr;
        if (!text) {
            LOG_ALLOC_FAILURE();
            return MHD_NO;
        }
        // The response takes the text itself and wipes it when it is done, so
        // no unwiped copy of a reply (it may carry a stored value) stays behind.
        response = MHD_create_response_from_buffer_with_free_callback_cls(
            strlen(text), text, [](void* held) { wipeFreeText(static_cast<char*>(held)); }, text);
        if (!response)
            wipeFreeText(text);
    } else {
        // A preflight has an empty body. Its origin is taken from this request's Origin header,
        // used for the header below and then freed.
        response = MHD_create_response_from_buffer(0, const_cast<char*>(""), MHD_RESPMEM_PERSISTENT);
        free(state->origin);
        state->origin = dupString(MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Origin"));
    }
    if (!response) {
        if (preflight) {
            free(state->origin);
            state->origin = nullptr;
        }
        return MHD_NO;
    }

    // The origin is echoed only when it starts with "http", which covers both http and https
    // origins.
    if (state->origin && startsWith("http", state->origin))
        MHD_add_response_header(response, "Access-Control-Allow-Origin", state->origin);
    const char* connectionHeader = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Connection");
    // The header name is matched without regard to case.
    if (connectionHeader && platform::equalNoCase(connectionHeader, "keep-alive"))
        MHD_add_response_header(response, "Keep-Alive", "timeout=15, max=100");

    unsigned status;
    if (preflight) {
        free(state->origin);
        state->origin = nullptr;
        MHD_add_response_header(response, "Access-Control-Allow-Methods", "POST");
        MHD_add_response_header(response, "Access-Control-Allow-Private-Network", "true");
        MHD_add_response_header(response, "Access-Control-Max-Age", "30");
        status = MHD_HTTP_NO_CONTENT;
    } else {
        MHD_add_response_header(response, "X-XSS-Protection", "1; mode=block");
        status = MHD_HTTP_OK;
    }
    MHD_Result queued = MHD_queue_response(connection, status, response);
    // The queued response holds its own reference in the library, so dropping this one here does
    // not cancel the reply.
    MHD_destroy_response(response);
    return queued;
}

enum MHD_Result acceptLoopbackOnly(void*, const struct sockaddr* address, socklen_t addressLength)
{
    if (address && address->sa_family == AF_INET && addressLength >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
        const auto* bytes =
            reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(address)->sin_addr);
        if (bytes[0] == 127 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1)
            return MHD_YES;
    }
    std::string shown;
    if (address) {
        // For the log, every byte of sa_data is shown as a signed decimal, separated by dots.
        for (size_t i = 0; i < sizeof address->sa_data; ++i) {
            if (i)
                shown += '.';
            shown += std::to_string(static_cast<int>(static_cast<signed char>(address->sa_data[i])));
        }
    }
    logWarning("Illegal connection ip: ", shown.c_str());
    return MHD_NO;
}

void mhdLogSink(void*, const char* format, va_list arguments)
{
    // Below level 5, library messages are dropped before they are formatted.
    if (qelLogState.level.load() < 5 || !format)
        return;
    // The library ends its messages with a line feed; the log adds its own.
    std::string text;
    if (!formatLogText(text, format, arguments))
        return;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Steady-clock milliseconds give repeat detection a time that moves only forward.
    const int64_t nowMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    std::vector<std::string> lines;
    // The lock is held while the lines are written as well, so lines from different threads keep
    // their order.
    std::lock_guard<std::mutex> hold(libraryMessagesLock);
    takeRepeatedMessage(libraryMessages, text, nowMs, lines);
    writeLibraryLines(lines);
}

void flushLibraryMessages()
{
    std::vector<std::string> lines;
    std::lock_guard<std::mutex> hold(libraryMessagesLock);
    // Everything held back is handed over and written, whatever its timing.
    flushRepeatedMessages(libraryMessages, lines);
    writeLibraryLines(lines);
}
