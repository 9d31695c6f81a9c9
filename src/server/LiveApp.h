#pragma once

#include "server/Config.h"
#include "server/ConnectionHandler.h"
#include "server/StreamService.h"

#include <cstdint>
#include <unordered_set>

namespace server {

// The live application "hls": a relay of named live streams, one publisher each, any
// number of players. Connect arguments are not read. Nothing is recorded, whatever the
// publish type.
class LiveApp : public ConnectionHandler {
public:
    explicit LiveApp(const ServerConfig& config)
        : m_streams(config)
    { }

    void onEvent(Connection& connection, rtmp::SessionEvent& event) override;
    void onClosed(Connection& connection) override;

    StreamService& streams() { return m_streams; }

private:
    void onCall(Connection& connection, const rtmp::CallRequest& call);

    StreamService m_streams;
    std::unordered_set<uint64_t> m_connected; // connection ids whose connect was accepted
};

} // namespace server
