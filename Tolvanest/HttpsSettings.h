// The HTTPS front end's settings: the three ports and the request-body limit.
//
//   ports      "port=56489 56589 56689": after "port=", exactly three plain
//              decimal numbers separated by blanks. The environment variable
//              TOLVANEST_PORTS ("<p1> <p2> <p3>", blanks between) replaces the
//              three numbers, so tests and a second installation can listen
//              elsewhere.
//   body cap   at most 16 MiB of request body per request; the environment
//              variable TOLVANEST_MAX_BODY_BYTES (decimal bytes, at least 1)
//              sets another limit. A longer body closes the connection.
//   deadline   a request must arrive whole (headers and body) within 30 s of
//              its connection's start, or of the previous reply on a keep-
//              alive connection (RequestDeadline.h); the environment variable
//              TOLVANEST_REQUEST_DEADLINE_SECONDS (decimal seconds, 1 to
//              86400) sets another deadline.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char kDefaultPortSetting[] = "port=56489 56589 56689";
inline constexpr char kPortsVariable[] = "TOLVANEST_PORTS";
inline constexpr char kMaxBodyVariable[] = "TOLVANEST_MAX_BODY_BYTES";
inline constexpr size_t kDefaultMaxBodyBytes = 16u * 1024u * 1024u;
inline constexpr char kRequestDeadlineVariable[] = "TOLVANEST_REQUEST_DEADLINE_SECONDS";
inline constexpr unsigned kDefaultRequestDeadlineSeconds = 30;
inline constexpr unsigned kLongestRequestDeadlineSeconds = 86400;

// The port setting text: the default, or "port=" followed by TOLVANEST_PORTS.
std::string servicePortSetting();

// Reads the three ports from the setting and logs "Support port: " with them
// joined by blanks. False (logged, ports untouched) when the setting does not
// hold exactly three numbers from 1 to 65535.
bool readServicePorts(int32_t ports[3]);

// The request-body limit in bytes: TOLVANEST_MAX_BODY_BYTES when it holds a
// number of at least 1, else 16 MiB (an unusable value is logged).
size_t readMaxBodyBytes();

// The request deadline in seconds: TOLVANEST_REQUEST_DEADLINE_SECONDS when it
// holds a number from 1 to 86400, else 30 (an unusable value is logged).
unsigned readRequestDeadlineSeconds();
