#pragma once

#include "server/AddressRange.h"
#include "server/cluster/RedisAddress.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace server {

// A listening address: an IPv4 or IPv6 literal and a port.
struct Endpoint {
    std::string host;
    uint16_t port = 0;
};

// Whether an application listens at all: one of them may run beside another server
// (the room application beside nginx-rtmp, an edge relay without rooms).
enum class Serving { On, Off };

// What a play of a name that nobody publishes gets.
enum class UnpublishedPlay {
    Wait, // nothing until a publisher comes; then Play.Start and the stream
    NotFound, // "NetStream.Play.StreamNotFound"
};

// Bounds on what one member may make the room application hold or send.
struct RoomLimits {
    size_t maxNameLength = 128; // user and room names, bytes
    size_t maxRoleLength = 32; // the third connect argument
    size_t maxRecordBytes = 16 * 1024; // one message record, AMF0-encoded
    size_t maxMembersPerRoom = 1000;
    size_t maxRooms = 1000;
    // Calls one member may make: a token bucket of this rate and burst. A presenter drawing
    // sends about 100 "move" a second; what goes beyond is refused and the member stays.
    double maxCallsPerSecond = 200;
    double callBurst = 400;
};

// Bounds and timings of every connection.
struct ConnectionLimits {
    size_t maxConnections = 8192; // both listeners together
    std::chrono::milliseconds connectTimeout {10000}; // accept to connect call
    std::chrono::milliseconds sendTimeout {20000}; // one write may stay pending this long
    std::chrono::milliseconds pingInterval {30000}; // silence after which the peer is pinged
    std::chrono::milliseconds pingTimeout {15000}; // then further silence after which it is dropped
    // A newcomer claiming a name (a member's user name, a stream being published) whose
    // holder has been silent this long makes the server probe the holder with a ping; a
    // holder that does not answer within probeTimeout is taken for dead and replaced.
    std::chrono::milliseconds probeAfter {1000};
    std::chrono::milliseconds probeTimeout {2000};
    // Bytes of the room's traffic a member may leave unread; more drops it. Replies to its
    // own calls are bounded apart: beyond memberReplyLimit unsent, its calls are refused.
    size_t memberQueueLimit = 1024 * 1024;
    size_t memberReplyLimit = 4 * 1024 * 1024;
    size_t playerQueueHigh = 2 * 1024 * 1024; // a player with more queued bytes skips frames
    size_t playerQueueLow = 256 * 1024; // and resumes at a keyframe once below this
    size_t hardQueueLimit = 16 * 1024 * 1024; // any connection beyond this is dropped
    // While writes to a player back up, relayed media waits this long at most before it is
    // written, so that one system call carries several frames instead of one each (a frame
    // is ~33 ms at 30 fps). A player whose socket keeps up gets each frame at once, as it
    // gets status, calls and the fast start. 0 writes every frame at once.
    std::chrono::milliseconds mediaWriteDelay {40};
};

// Bounds of one stream's keyframe cache.
struct CacheLimits {
    size_t maxBytes = 8 * 1024 * 1024; // frames since the last keyframe; beyond, the cache waits for the next
    size_t maxFrames = 4096;
};

// An edge's origin: the live application whose streams it pulls when its own players ask
// for a name nobody publishes here, and how the pulls behave.
struct OriginConfig {
    std::string host; // a name or an address literal
    uint16_t port = 0;
    std::string app;
    std::chrono::milliseconds linger {3000}; // a pull outlives its last player this long
    std::chrono::milliseconds retryFirst {500}; // wait after a failed pull, doubled on each failure
    std::chrono::milliseconds retryMax {8000};
};

// A room node: the Redis that the room nodes share, this node's name among them, and the
// address the others reach it at.
struct ClusterConfig {
    RedisAddress redis;
    std::string node;
    std::optional<Endpoint> advertise;
};

// The live relay's threads unless --relay-threads says otherwise: one a core, at most 8,
// beyond which one stream's fan-out gains little and the threads only cost memory.
inline size_t defaultRelayThreads()
{
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
}

struct ServerConfig {
    Endpoint room {"127.0.0.1", 1987};
    Endpoint live {"127.0.0.1", 1937};
    Serving roomServing = Serving::On;
    Serving liveServing = Serving::On;
    std::optional<OriginConfig> origin; // set: the live application is an edge
    UnpublishedPlay unpublishedPlay = UnpublishedPlay::Wait;
    // Who may publish on the live application; empty: everyone.
    std::vector<AddressRange> publishAllow;
    std::optional<Endpoint> http; // set: /healthz, /metrics and /stat are served there
    std::optional<ClusterConfig> cluster; // set: the room application is a room node
    RoomLimits roomLimits;
    ConnectionLimits connectionLimits;
    CacheLimits cacheLimits;
    std::chrono::milliseconds tick {250}; // granularity of the time-outs
    size_t relayThreads = defaultRelayThreads(); // the live connections are spread over these
};

} // namespace server
