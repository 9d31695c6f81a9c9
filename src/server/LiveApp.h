#pragma once

#include "server/Config.h"
#include "server/ConnectionHandler.h"
#include "server/StreamService.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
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
//
// Threads: its connections run on the relay workers of `fanOut` and the pulls on the main
// thread of `io`. The application's own state (who connected, the streams, their
// publishers and who plays them, the pulls) is shared by those threads and guarded by one
// lock, taken by every entry point: the handler calls, tick(), stop(), inspect(), the pulls'
// completions and the work one connection's call hands to another's thread. The players
// and keyframe caches of each stream belong to the workers (StreamShard), which get every
// change as a posted handler, so fanning a frame out takes no lock.
class LiveApp : public ConnectionHandler {
public:
    LiveApp(const ServerConfig& config, asio::io_context& io, FanOut fanOut);
    ~LiveApp() override;

    void onEvent(Connection& connection, rtmp::SessionEvent& event) override;
    void onClosed(Connection& connection) override;
    // The server's tick, for the pulls' time-outs, retries and ends.
    void tick(std::chrono::steady_clock::time_point now);
    // Stops the pulls, which would keep the server's loop running.
    void stop();

    // Runs `f(*this)` under the lock, from any thread: the only way in for the status pages
    // and tests, which use streams() and pulls() there.
    template<class F> auto inspect(F f)
    {
        const std::lock_guard lock(m_control);
        return f(*this);
    }
    StreamService& streams() { return m_streams; }
    // Null unless an edge.
    OriginPulls* pulls() { return m_pulls.get(); }

private:
    void onCall(Connection& connection, const rtmp::CallRequest& call);
    bool mayPublish(const Connection& connection) const;

    const ServerConfig& m_config;
    std::mutex m_control;
    StreamService m_streams;
    std::unique_ptr<OriginPulls> m_pulls; // after m_streams, which the pulls feed
    std::unordered_set<uint64_t> m_connected; // connection ids whose connect was accepted
};

} // namespace server
