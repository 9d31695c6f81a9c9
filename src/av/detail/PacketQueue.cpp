/*
 * Queues packets in arrival order and keeps a byte total in step with each change. A time found by
 * newestKeyframeAtOrBefore can go straight to dropBefore, which discards what precedes that
 * keyframe. Filtering keeps the order of what remains, and configuration survives it unless a
 * newer one replaces it.
 */
#include "av/detail/PacketQueue.h"

#include <algorithm>

namespace av::detail {

void PacketQueue::count(const Packet& packet, int sign)
{
    // A packet's own size counts too: a flood of tiny bodies must not hide behind the bound.
    const auto bytes = packet.body.size() + sizeof(Packet);
    m_bytes = sign > 0 ? m_bytes + bytes : m_bytes - bytes;
}

void PacketQueue::push(Packet packet)
{
    // Counted before the move empties the body.
    count(packet, +1);
    m_packets.push_back(std::move(packet));
}

Packet PacketQueue::pop()
{
    Packet packet = std::move(m_packets.front());
    m_packets.pop_front();
    count(packet, -1);
    return packet;
}

void PacketQueue::clear()
{
    m_packets.clear();
    m_bytes = 0;
}

std::optional<std::int64_t> PacketQueue::newestKeyframeAtOrBefore(std::int64_t latestMs, TagType type) const
{
    // Newest means last to arrive, even if an earlier arrival has a higher timestamp.
    for (auto it = m_packets.rbegin(); it != m_packets.rend(); ++it) {
        if (it->type == type && it->keyframe && !it->config && it->timestampMs <= latestMs)
            return it->timestampMs;
    }
    return std::nullopt;
}

std::size_t PacketQueue::dropBefore(std::int64_t keyframeMs, TagType type)
{
    auto key = std::find_if(m_packets.rbegin(), m_packets.rend(), [&](const Packet& p) {
        return p.type == type && p.keyframe && !p.config && p.timestampMs == keyframeMs;
    });
    if (key == m_packets.rend())
        return 0;
    // A key at index 3 is 4 steps from rend, hence the minus one.
    const auto keyIndex = static_cast<std::size_t>(std::distance(key, m_packets.rend()) - 1);

    std::deque<Packet> kept;
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < m_packets.size(); ++i) {
        Packet& p = m_packets[i];
        // The keyframe's type goes by position, the other by time: for a key at index 3 and 2000
        // ms, the other type's packet of 1990 ms goes even from index 4.
        const bool stale = p.type == type ? i < keyIndex : p.timestampMs < keyframeMs;
        if (stale && !p.config) {
            count(p, -1);
            ++dropped;
        } else {
            kept.push_back(std::move(p));
        }
    }
    m_packets = std::move(kept);
    return dropped;
}

std::size_t PacketQueue::dropSupersededConfig()
{
    // From the newest back: whether a configuration of the medium comes later, before any frame of it.
    bool newerConfig[2] = {false, false};
    std::deque<Packet> kept;
    std::size_t dropped = 0;
    for (auto it = m_packets.rbegin(); it != m_packets.rend(); ++it) {
        bool& newer = newerConfig[it->type == TagType::Video ? 1 : 0];
        if (it->config && newer) {
            count(*it, -1);
            ++dropped;
            continue;
        }
        // A frame clears the flag, as it needs the configuration before it: configurations A and
        // B, a frame, then C lose only A.
        newer = it->config;
        kept.push_front(std::move(*it));
    }
    m_packets = std::move(kept);
    return dropped;
}

std::size_t PacketQueue::keepConfigOnly()
{
    const std::size_t before = m_packets.size();
    std::erase_if(m_packets, [](const Packet& p) { return !p.config; });
    // Erasing subtracted nothing, so the total is rebuilt before dropSupersededConfig subtracts
    // from it.
    m_bytes = 0;
    for (const Packet& p : m_packets)
        count(p, +1);
    return before - m_packets.size() + dropSupersededConfig();
}

} // namespace av::detail
