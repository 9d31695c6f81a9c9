#pragma once

#include "rtmp/AmfValue.h"
#include "rtmp/Bytes.h"
#include "server/Config.h"
#include "server/cluster/RedisClient.h"

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace server {

// The part of the rooms that room nodes share, kept in Redis (see RoomScripts.h for the
// keys): the roster of each room across nodes, the liveness of the nodes, and one channel
// per room that carries every accepted message and every roster change to all nodes in
// one order. The room application keeps its own members and its checks (identity, bounds,
// folding of notices); this class tells it what the other nodes did, through the hooks.
//
// Two connections: one for commands, which keeps this node's changes in the order made,
// and one subscribed to every room channel. The cluster is available while both are up;
// meanwhile joins, leaves and status changes are recorded here and the room application
// serves its own members alone (rosterChanged with no roster). When both are back, this
// node's entries are removed and its members registered again, in their joining order; a
// member whose name another node took meanwhile is evicted.
//
// What comes from Redis is input: replies and channel payloads are checked for type, size
// and the name rules before use, and a bad one is dropped with a log line.
class ClusterRooms {
public:
    struct Hooks {
        // A message for the room's own members, in the cluster's order.
        std::function<void(const std::string& room, const std::string& sender, const rtmp::AmfValue& record)>
            deliver;
        // The room's roster across nodes, in joining order; none while the cluster is
        // unavailable, when the room's own members are its roster.
        std::function<void(const std::string& room, std::optional<rtmp::AmfValue> roster)> rosterChanged;
        // A member whose name another node took while this one could not reach Redis.
        std::function<void(const std::string& room, const std::string& user)> evict;
    };

    ClusterRooms(asio::io_context& io, const ClusterConfig& config, const RoomLimits& limits, Hooks hooks);

    void start();
    // Removes this node's members from the shared rooms and closes both connections.
    void stop();
    bool isAvailable() const { return m_commands.isUp() && m_subscribed; }

    // Joins across nodes: done(true) once joined, done(false) when a member of another
    // live node holds the name. While the cluster is unavailable it joins at once and
    // registers later. `done` may run after the member is gone: it must check.
    void join(const std::string& room, const std::string& user, const std::string& farId,
        const std::string& role, std::function<void(bool)> done);
    void leave(const std::string& room, const std::string& user);
    void setStatus(const std::string& room, const std::string& user, const std::string& status);
    // Publishes an accepted record on the room's channel; false when the cluster is
    // unavailable, and then the caller delivers it to its own members.
    bool publish(const std::string& room, const std::string& sender, const rtmp::Bytes& record);
    // Reads the room's roster again, then calls rosterChanged.
    void refresh(const std::string& room);

private:
    struct LocalMember {
        std::string farId;
        std::string role;
        std::string status = "free";
        uint64_t order = 0; // joining order on this node
        int64_t number = 0; // its join number in the shared room, once known
    };
    struct LocalRoom {
        std::map<std::string, LocalMember> members;
        bool reading = false; // a roster read is in flight
        bool again = false; // and a change came since it was sent
    };

    void availabilityChanged();
    void registerAll();
    void heartbeat();
    void onChannel(const redisReply* reply);
    void onRoster(const std::string& room, const redisReply* reply);
    void numbered(const std::string& room, const std::string& user, int64_t number);
    void remember(
        const std::string& room, const std::string& user, const std::string& farId, const std::string& role);
    bool eval(
        std::string_view script, std::vector<std::string_view> arguments, RedisClient::Reply reply = {});

    const ClusterConfig& m_config;
    const RoomLimits& m_limits;
    Hooks m_hooks;
    RedisClient m_commands;
    RedisClient m_channels;
    asio::steady_timer m_heartbeat;
    std::map<std::string, LocalRoom> m_rooms; // rooms with members on this node
    uint64_t m_joins = 0;
    bool m_subscribed = false;
    bool m_wasAvailable = false;
    bool m_registering = false; // a registration removed this node's liveness; its heartbeat is due
    bool m_stopped = false;
};

} // namespace server
