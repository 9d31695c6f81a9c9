#pragma once

#include "server/Config.h"
#include "server/ConnectionHandler.h"
#include "server/StreamService.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <unordered_set>

namespace server {

class OriginPulls;

// The live application "hls": a relay of named live streams, one publisher each, any
// number of players. Connect arguments are not read. Nothing is recorded, whatever the
// publish type.
//
// Publishing may be limited to networks (ServerConfig::publishAllow): a publish from
// elsewhere gets "NetStream.Publish.BadName" and the connection stays, as a player may.
//
// With an origin configured it is an edge: a play of a name nobody publishes here pulls
// the stream from the origin (OriginPulls).
class LiveApp : public ConnectionHandler {
public:
    LiveApp(const ServerConfig& config, asio::io_context& io);
    ~LiveApp() override;

    void onEvent(Connection& connection, rtmp::SessionEvent& event) override;
    void onClosed(Connection& connection) override;
    // The server's tick, for the pulls' time-outs, retries and ends.
    void tick(std::chrono::steady_clock::time_point now);
    // Stops the pulls, which would keep the server's loop running.
    void stop();

    StreamService& streams() { return m_streams; }
    // Null unless an edge.
    OriginPulls* pulls() { return m_pulls.get(); }

private:
    void onCall(Connection& connection, const rtmp::CallRequest& call);
    bool mayPublish(const Connection& connection) const;

    const ServerConfig& m_config;
    StreamService m_streams;
    std::unique_ptr<OriginPulls> m_pulls; // after m_streams, which the pulls feed
    std::unordered_set<uint64_t> m_connected; // connection ids whose connect was accepted
};

} // namespace server
