#pragma once

// The compressed packets of a played stream that wait for the decoder, in arrival order, with what
// the player's timing and catch-up need to know of them. Not thread-safe: the player uses it under its
// lock.

#include "av/MediaSource.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

namespace av::detail {

struct Packet {
    TagType type = TagType::Video;
    std::int64_t timestampMs = 0;
    bool keyframe = false; // a point the decoder can start from: a video keyframe, any audio frame
    bool config = false; // decoder configuration: never dropped by catch-up
    std::vector<std::uint8_t> body;
    std::int64_t arrivedUs = 0; // steady clock, for the latency trace
};

class PacketQueue {
public:
    bool empty() const { return m_packets.empty(); }
    const Packet& front() const { return m_packets.front(); }
    // Memory the packets hold: their bodies and the packets themselves.
    std::size_t bytes() const { return m_bytes; }

    void push(Packet packet);
    Packet pop();
    void clear();

    // The newest keyframe of `type` at or before `latestMs`, if the queue holds one.
    std::optional<std::int64_t> newestKeyframeAtOrBefore(std::int64_t latestMs, TagType type) const;
    // Drops the packets of `type` that come before its keyframe at `keyframeMs` and the packets of the
    // other type older than that time, keeping decoder configuration. Returns how many were dropped.
    std::size_t dropBefore(std::int64_t keyframeMs, TagType type);
    // Keeps only the newest decoder configuration of each medium (a new timeline starts). Returns how
    // many were dropped.
    std::size_t keepConfigOnly();
    // Drops each configuration that a newer one of its medium follows with no frame of that medium
    // between: it would never be used. Returns how many were dropped.
    std::size_t dropSupersededConfig();

private:
    void count(const Packet& packet, int sign);

    std::deque<Packet> m_packets;
    std::size_t m_bytes = 0;
};

} // namespace av::detail
