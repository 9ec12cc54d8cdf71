// The service's session core: start-up of the sessions and the request
// dispatcher, which turns one decoded page request and the page origin into
// the reply map the HTTPS front end sends back. The sessions themselves are
// the session table's (SessionTable.h); each loads its adapter through the
// adapter hosting (AdapterHosting.h).
//
// A session belongs to the page origin that opened it: a request naming it
// from another origin is refused (61012), and only origins on the
// installation's allow-list (TolvanestUtil/OriginAllowList.h) get any session
// at all.
#pragma once

#include "TolvanestSession/SessionTable.h"
#include "TolvanestUtil/Json.h"

inline constexpr char kServiceVersionFileName[] = "VellacorTolvanestMainVersion";
inline constexpr char kServiceVersionFileText[] = "Tolvanest version=1.0.23.0510";

// Start-up of the sessions, once, before any request: the data folder (0700
// when created), the version file, the value store's per-run key and cleared
// entries, the session folders "<data>\Tempfile\Session_<n>" (0700, emptied),
// the table cleared and every age entry -1. Takes sessionLock.
void initSessions(const char16_t* dataFolder, const char16_t* programFolder);

// Handles one request; the reply map is the caller's (freeJsonMap), null when
// no reply is to be sent. Takes sessionLock.
TolvanestJson* dispatchRequest(TolvanestJson* requestMap, const char* origin);
