#pragma once

#include "rtmp/SessionEvent.h"

namespace server {

class Connection;

// An RTMP application behind a listener: it gets every session event of its connections,
// in arrival order, and one onClosed per connection, after the socket is closed. Both run
// on the connection's thread (the main thread for the rooms, a relay worker's for the live
// relay, whose application guards what its threads share); onClosed never runs inside
// another handler call, so an application may close connections of that thread (its own or
// others) while it handles an event.
class ConnectionHandler {
public:
    virtual ~ConnectionHandler() = default;
    virtual void onEvent(Connection& connection, rtmp::SessionEvent& event) = 0;
    virtual void onClosed(Connection& connection) = 0;
};

} // namespace server
