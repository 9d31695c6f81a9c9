#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace server {

// The server's counters since start, for /metrics. They only grow; what is current (rooms,
// players, queued bytes) is read from the applications when asked, not counted here.
// Reasons are fixed words chosen by the code that counts, never text from a peer, so the
// number of series stays bounded. Each thread counts its own (ConnectionSet::metrics);
// Server::metrics() sums them.
struct Metrics {
    struct Traffic {
        uint64_t accepted = 0; // connections
        uint64_t bytesIn = 0;
        uint64_t bytesOut = 0;
    };

    // By application ("room", "live"); a node stays where it is, so a connection may keep
    // a pointer to its own.
    std::map<std::string, Traffic, std::less<>> traffic;
    uint64_t roomMessagesRelayed = 0; // "onMessage" calls, one per member of the room
    uint64_t mediaFramesRelayed = 0; // audio and video messages sent to players
    uint64_t framesSkipped = 0; // not sent to players that were too slow
    std::map<std::string, uint64_t, std::less<>> drops; // connections closed by the server
    std::map<std::string, uint64_t, std::less<>> refusals; // connections, joins, calls, publishes

    Traffic& trafficOf(std::string_view app) { return traffic.try_emplace(std::string(app)).first->second; }
    void drop(std::string_view reason) { ++drops[std::string(reason)]; }
    void refuse(std::string_view reason) { ++refusals[std::string(reason)]; }
    void add(const Metrics& other)
    {
        for (const auto& [app, counted] : other.traffic) {
            Traffic& sum = trafficOf(app);
            sum.accepted += counted.accepted;
            sum.bytesIn += counted.bytesIn;
            sum.bytesOut += counted.bytesOut;
        }
        roomMessagesRelayed += other.roomMessagesRelayed;
        mediaFramesRelayed += other.mediaFramesRelayed;
        framesSkipped += other.framesSkipped;
        for (const auto& [reason, count] : other.drops)
            drops[reason] += count;
        for (const auto& [reason, count] : other.refusals)
            refusals[reason] += count;
    }
};

} // namespace server
