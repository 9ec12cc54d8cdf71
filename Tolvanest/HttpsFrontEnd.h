// The HTTPS front end: the service's only door to web pages. libmicrohttpd
// daemons speaking TLS 1.2 or 1.3 on 127.0.0.1 and [::1]; for each request
// the access handler collects the form field "Parameter" of a POST, refuses
// old TLS and a Host that does not name localhost, decodes the field (URL-
// escaped Base64 of a flat JSON object) into a request map, derives the page
// origin from Origin or the Referer, hands both to dispatchRequest and turns
// the reply map into the reply. It answers the browser's CORS preflight that
// asks for Private Network Access.
//
// Everything of one request lives in its ConnectionRecord, from the first
// call of the access handler to requestCompleted; requests never share it,
// not even one after the other on a keep-alive connection.
//
// Limits: a request body larger than the body cap (HttpsSettings.h) closes
// the connection; a connection silent for 15 s is closed, except while its
// request is being handled, so a reply that took longer (a long component
// call, or a wait for the session lock behind one) is still delivered; a
// request must arrive whole within the request deadline (RequestDeadline.h),
// so trickling a byte now and then does not keep a connection either; each
// connection's header memory is bounded by the daemon's memory limit; each
// daemon holds at most its connection limit (set from the process's open-
// file limit by HttpsDaemonSet.h): beyond it, new clients wait in the
// listener's queue until a connection closes.
#pragma once

#include <microhttpd.h>
#include <sys/socket.h>
#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct TolvanestJson;

// Daemon flags: error log, TLS, one internal thread running an epoll loop
// (0x20B); the [::1] daemons add MHD_USE_IPv6 (0x21B). A select() loop could
// not watch a descriptor numbered 1024 or above anywhere in the process, so
// about a thousand idle connections from any local program would lock every
// page out.
inline constexpr unsigned kDaemonFlagsIPv4 = MHD_USE_ERROR_LOG | MHD_USE_TLS | MHD_USE_EPOLL_INTERNAL_THREAD;
inline constexpr unsigned kDaemonFlagsIPv6 = kDaemonFlagsIPv4 | MHD_USE_IPv6;
static_assert(kDaemonFlagsIPv4 == 0x20B && kDaemonFlagsIPv6 == 0x21B, "the daemon flags");

// Seconds of silence after which a connection is closed; the replies
// advertise it as "Keep-Alive: timeout=15, max=100".
inline constexpr unsigned kConnectionTimeoutSeconds = 15;
// Memory of one connection for its headers and read buffer.
inline constexpr size_t kConnectionMemoryLimit = 32 * 1024;
// Buffer of the form processor.
inline constexpr size_t kPostProcessorBuffer = 8192;

// The line of 79 '=' that frames the service's banner and closes each request
// in the log.
inline constexpr char kSeparatorLine[] =
    "===============================================================================";
static_assert(sizeof kSeparatorLine == 80, "the separator line is 79 characters");

// Writes `line` to the log as it stands (level 5), when logging is on.
void logBannerLine(const char* line);

// Result codes of the front end's own failure replies.
inline constexpr int32_t kResultNoConnectionInfo = 61001;
inline constexpr int32_t kResultNoPageOrigin = 61012;
inline constexpr int32_t kResultNotLocalhost = 61904;

// The collected "Parameter" text: `length` bytes at `data`, followed by a zero.
struct GrowableText {
    char* data;
    size_t length;
    size_t capacity;
};

// One request's working data; owned by its ConnectionRecord.
struct RequestState {
    GrowableText body;           // the "Parameter" field's data, as decoded by the form processor
    TolvanestJson* requestMap;   // the parsed request, or null
    TolvanestJson* responseMap;  // the dispatcher's answer or a failure map; consumed by sendResponse
    char* referer;               // copy of "Referer", or null
    char* origin;                // copy of "Origin", "" when absent, or rebuilt from the referer
    char* decoded;               // the decoded body the request map was parsed from
    size_t bodyBytes;            // raw body bytes received so far (the body cap)
};

enum ConnectionKind : int32_t {
    kConnectionPost = 1,   // a POST with its form processor
    kConnectionOther = 2,  // any other method
};

struct ConnectionRecord {
    int32_t kind;
    MHD_PostProcessor* postProcessor;  // kind 1 only; destroyed by requestCompleted
    RequestState state;
};

// What answers a decoded request map and its page origin with the reply map
// (null: no reply): the session core's dispatchRequest (TolvanestSession.h),
// unless a host sets another (the front end's tests record what they are
// handed; the load benchmark measures the front end alone). Null puts
// dispatchRequest back. Set it before the daemons start.
using RequestDispatcher = TolvanestJson* (*)(TolvanestJson* requestMap, const char* origin);
void setRequestDispatcher(RequestDispatcher dispatcher);

// Sets the request-body limit the access handler applies (bytes, at least 1).
void setMaxBodyBytes(size_t limit);
size_t maxBodyBytes();

// Sets how many connections each daemon started afterwards holds at most (at
// least 1; 128 until set).
void setConnectionLimit(unsigned limit);
unsigned connectionLimit();

// Probes the port for the address family (isPortInUse) and starts one daemon
// on the address: the accept policy for IPv4, the access handler, the external
// logger, the TLS texts, the request-completed callback, the connection
// notification of the request deadline, the 15 s connection timeout, the
// memory limit and the connection limit. Logs the launch state and the flags
// the daemon reports it runs with ("... daemon flags: " "0x20B"). Null when
// the family is neither AF_INET nor AF_INET6, the port is in use, or the
// daemon does not start (all logged).
MHD_Daemon* startDaemonOnPort(unsigned flags, const struct sockaddr* socketAddress, const char* certificateText,
                              const char* keyText, const char* priorityText);

// libmicrohttpd's access handler; MHD_NO closes the connection without a reply.
enum MHD_Result accessHandler(void* closure, struct MHD_Connection* connection, const char* url, const char* method,
                              const char* version, const char* uploadData, size_t* uploadDataSize,
                              void** requestPointer);

// Form iterator: appends the data of the field "Parameter" (by its length) to
// the request's body; every other field is ignored. Always MHD_YES.
enum MHD_Result collectParameterField(void* record, enum MHD_ValueKind kind, const char* key, const char* fileName,
                                      const char* contentType, const char* transferEncoding, const char* data,
                                      uint64_t offset, size_t size);

// Frees the request's record and everything it still holds; the connection's
// request deadline starts to run again, for its next request.
void requestCompleted(void* closure, struct MHD_Connection* connection, void** requestPointer,
                      enum MHD_RequestTerminationCode termination);

// Queues the reply: the response map as JSON of Base64 values with status 200,
// or, for a preflight, an empty 204 with the CORS headers. MHD_NO (no reply)
// when there is no response map or it cannot be written.
enum MHD_Result sendResponse(struct MHD_Connection* connection, bool preflight, RequestState* state);

// Accept policy of the IPv4 daemons: only 127.0.0.1.
enum MHD_Result acceptLoopbackOnly(void* closure, const struct sockaddr* address, socklen_t addressLength);

// libmicrohttpd's messages, written to the log at level 5 when the log level
// allows it; repeats of one message within 10 s are counted and written with
// its next line instead (RepeatedMessages.h).
void mhdLogSink(void* closure, const char* format, va_list arguments);

// Writes the counts of library messages still held back (when the daemons stop).
void flushLibraryMessages();
