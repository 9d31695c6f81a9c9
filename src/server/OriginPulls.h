#pragma once

#include "server/Config.h"
#include "server/OriginPull.h"

#include <asio.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace server {

class StreamService;

// The pulls of an edge, one per stream name its players want: a play of a name that nobody
// publishes here starts one (want()); it keeps running while the name has players and for
// OriginConfig::linger after the last one left, so that a player who comes back finds the
// keyframe cache warm. A local publisher of the name stops its pull; when that publisher
// leaves players behind, the pull starts again. At most maxConnections pulls run at once:
// they hold descriptors as connections do.
class OriginPulls {
public:
    using Clock = OriginPull::Clock;

    // The pulls run on `io`'s thread; every call here and every completion of theirs holds
    // `control`, the lock of the streams they feed.
    OriginPulls(
        asio::io_context& io, const ServerConfig& config, StreamService& streams, std::mutex& control);
    ~OriginPulls();
    OriginPulls(const OriginPulls&) = delete;
    OriginPulls& operator=(const OriginPulls&) = delete;

    // A player of `name` was added to the streams; from any thread.
    void want(const std::string& name);
    void tick(Clock::time_point now);
    // Stops every pull (the server shuts down).
    void stopAll();

    size_t size() const { return m_pulls.size(); }

private:
    struct Entry {
        std::shared_ptr<OriginPull> pull;
        std::optional<Clock::time_point> idleSince; // when its last player left
    };

    asio::io_context& m_io;
    const ServerConfig& m_config;
    StreamService& m_streams;
    std::mutex& m_control;
    std::unordered_map<std::string, Entry> m_pulls;
};

} // namespace server
