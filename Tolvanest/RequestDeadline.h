// The whole-request deadline of the HTTPS daemons: a request must arrive
// whole (headers and body) within the deadline, counted from the start of its
// connection or, on a keep-alive connection, from the end of the previous
// reply. libmicrohttpd's own timeout counts only silence, so without this a
// client that trickles a byte every few seconds would hold its connection,
// and one of the daemon's connection slots, for as long as it liked.
//
// How it works: the daemons' connection notification (requestDeadlineNotify)
// keeps each connection's socket and clock in one table, the entry hanging on
// the connection's socket context. A watcher thread shuts down the socket
// (both directions) of every connection whose deadline has passed; the daemon
// then sees a peer that went away and closes the connection itself. The
// daemon's close notification comes before it closes the descriptor and takes
// the entry out under the table's lock, so the watcher never shuts a
// descriptor that has been closed and handed to something else meanwhile.
//
// The clock stops when the final access-handler call of a request begins (the
// request is whole; the reply may take as long as its work takes) and starts
// again when the request completes (requestCompleted), for the next request
// on the connection. A connection whose deadline passed is shut once; it is
// not given a new deadline.
//
// Each pass that shuts connections logs "Request deadline passed, connections
// closed: " with their number (one line per pass, not per connection).
#pragma once

#include <microhttpd.h>

#include <cstddef>

// Seconds a request has to arrive whole; the daemons' start-up sets it from
// the setting (HttpsSettings.h). At least 1.
void setRequestDeadlineSeconds(unsigned seconds);
unsigned requestDeadlineSeconds();

// Starts the watcher thread (for the first caller; later callers only count);
// stopRequestDeadlineWatch from the last one stops it. Stop it only after the
// daemons that use the table have been stopped.
void startRequestDeadlineWatch();
void stopRequestDeadlineWatch();

// libmicrohttpd's connection notification: records a started connection's
// socket with a running clock, takes a closed connection's entry out.
void requestDeadlineNotify(void* closure, struct MHD_Connection* connection, void** socketContext,
                           enum MHD_ConnectionNotificationCode code);

// The final access-handler call of the connection's request begins: its clock stops.
void stopRequestClock(struct MHD_Connection* connection);
// The connection's request completed: the clock runs again, for the next request.
void restartRequestClock(struct MHD_Connection* connection);

// Connections in the table now (for tests).
size_t trackedConnectionCount();
