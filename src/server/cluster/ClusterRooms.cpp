/*
 * Shares this node's rooms with other nodes through Redis. Joins, leaves and status changes go out
 * as scripts over one connection, while room channels come in over another, bringing messages or a
 * cue to read a roster again. m_rooms holds this node's own members and is what registerAll
 * rebuilds the Redis entries from after an outage. While Redis is away, joins are accepted
 * locally, publish returns false and the roster hook gets no roster. The heartbeat keeps the
 * node's entries alive and removes those of silent nodes.
 */
#include "server/cluster/ClusterRooms.h"

#include "rtmp/AmfDecoder.h"
#include "server/Log.h"
#include "server/Names.h"
#include "server/cluster/RoomScripts.h"

#include <algorithm>
#include <hiredis/hiredis.h>
#include <vector>

namespace server {

namespace {

using namespace std::chrono_literals;
using rtmp::AmfValue;

// The subscription pattern, publish and onChannel all build on this prefix; what follows it is the
// room name.
constexpr std::string_view ChannelPrefix = "zv:room:";
// Several beats fit into the liveness of 5 seconds, so one late beat does not cost the node its
// members.
constexpr std::chrono::seconds HeartbeatInterval {1};
constexpr std::string_view LivenessSeconds = "5";
constexpr size_t MaxFarIdLength = 64;

// The view points into the reply and needs a reply that carries text; copy it to keep it after the
// reply is freed.
std::string_view text(const redisReply* reply)
{
    return {reply->str, reply->len};
}

// Accepts null, so it has to be asked before text(), which does not.
bool isString(const redisReply* reply)
{
    return reply && (reply->type == REDIS_REPLY_STRING || reply->type == REDIS_REPLY_STATUS);
}

// "NODE\nFARID\nROLE\nSTATUS" → its four fields; false when it is not of that form.
bool splitRecord(std::string_view record, std::string_view (&fields)[4])
{
    // Splits at the first three newlines, letting empty fields through: "n1\n17\n\nfree" gives
    // "n1", "17", "" and "free".
    for (int i = 0; i < 3; ++i) {
        const size_t end = record.find('\n');
        if (end == std::string_view::npos)
            return false;
        fields[i] = record.substr(0, end);
        record.remove_prefix(end + 1);
    }
    fields[3] = record;
    // A further newline would mean a fifth field, so the record is refused.
    return record.find('\n') == std::string_view::npos;
}

} // namespace

ClusterRooms::ClusterRooms(
    asio::io_context& io, const ClusterConfig& config, const RoomLimits& limits, Hooks hooks)
    : m_config(config)
    , m_limits(limits)
    , m_hooks(std::move(hooks))
    , m_commands(io, config.redis, "commands")
    , m_channels(io, config.redis, "channels")
    , m_heartbeat(io)
{ }

// Two connections are used because a Redis connection in subscribed mode does not take ordinary
// commands such as EVAL.
void ClusterRooms::start()
{
    m_commands.start([this] { availabilityChanged(); }, [this] { availabilityChanged(); });
    m_channels.start(
        [this] {
            // Redis forgets subscriptions when a connection ends, so each new connection has to
            // subscribe again.
            m_channels.subscribe(
                std::string(ChannelPrefix) + "*", [this](const redisReply* reply) { onChannel(reply); });
        },
        [this] {
            m_subscribed = false;
            availabilityChanged();
        });
    // Starts the loop even before Redis answers; beats without a connection just set the timer
    // again.
    heartbeat();
}

void ClusterRooms::stop()
{
    // Set first, so that callbacks from the two clients stopping do not report an outage or
    // register members again.
    m_stopped = true;
    m_heartbeat.cancel();
    // The other nodes' rosters lose this node's members now, not when its liveness expires.
    if (isAvailable())
        eval(scripts::Reap, {m_config.node});
    m_commands.stop();
    m_channels.stop();
}

// The "0" tells EVAL that no keys follow, so every argument reaches the script in ARGV. False
// means that the command was not sent, which join relies on to accept the member locally.
bool ClusterRooms::eval(
    std::string_view script, std::vector<std::string_view> arguments, RedisClient::Reply reply)
{
    arguments.insert(arguments.begin(), {"EVAL", script, "0"});
    return m_commands.command(arguments, std::move(reply));
}

// Both connections and the subscription report here, often without changing the overall answer;
// only a real change leads to registering again or to withdrawing the rosters.
void ClusterRooms::availabilityChanged()
{
    const bool available = isAvailable();
    if (available == m_wasAvailable || m_stopped)
        return;
    m_wasAvailable = available;
    if (available) {
        registerAll();
        return;
    }
    for (const auto& [name, room] : m_rooms)
        m_hooks.rosterChanged(name, std::nullopt);
}

void ClusterRooms::registerAll()
{
    // Entries left from before the outage may name members that have gone since.
    eval(scripts::Reap, {m_config.node});
    // The reap above also makes the next heartbeat find this node's liveness gone. The flag marks
    // that as expected; otherwise the reply would start another registration, and so on without
    // end.
    m_registering = true;
    heartbeat();
    struct Entry {
        uint64_t order;
        std::string room;
        std::string user;
    };
    std::vector<Entry> entries;
    for (const auto& [name, room] : m_rooms) {
        for (const auto& [user, member] : room.members)
            entries.push_back({member.order, name, user});
    }
    // Walking the maps gives no join order. Sorting by the local join counter sends the members to
    // Redis in the order in which they came, across all rooms.
    std::sort(
        entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.order < b.order; });
    for (const Entry& entry : entries) {
        const LocalMember& member = m_rooms[entry.room].members[entry.user];
        // A number from an earlier registration is handed back to the script; a member that has
        // none yet sends an empty string.
        const std::string number = member.number > 0 ? std::to_string(member.number) : std::string();
        eval(scripts::Join,
            {entry.room, entry.user, m_config.node, member.farId, member.role, member.status, number},
            [this, entry](const redisReply* reply) {
                if (!reply || reply->type != REDIS_REPLY_INTEGER)
                    return;
                if (reply->integer > 0) {
                    numbered(entry.room, entry.user, reply->integer);
                    return;
                }
                logLine("cluster: " + entry.user + " of room " + entry.room
                    + " was taken by another node while Redis was unreachable");
                // Looked up afresh, as the room may have ended before the reply. The member is
                // erased before the hook runs, so a leave() that follows from the eviction finds
                // nothing and sends no script.
                auto room = m_rooms.find(entry.room);
                if (room != m_rooms.end() && room->second.members.erase(entry.user)
                    && room->second.members.empty())
                    m_rooms.erase(room);
                m_hooks.evict(entry.room, entry.user);
            });
    }
    if (entries.empty() && m_rooms.empty())
        logLine("cluster: node " + m_config.node + " registered");
    else
        logLine("cluster: node " + m_config.node + " registered " + std::to_string(entries.size())
            + " members again");
    // Redis runs the commands of one connection in order, so these reads come after the joins
    // above.
    for (const auto& [name, room] : m_rooms)
        refresh(name);
}

// Runs from its timer and also directly from registerAll, which needs the node's liveness set
// before its members join.
void ClusterRooms::heartbeat()
{
    if (m_stopped)
        return;
    if (isAvailable()) {
        const std::string where = m_config.advertise
            ? m_config.advertise->host + ":" + std::to_string(m_config.advertise->port)
            : std::string();
        eval(scripts::Heartbeat, {m_config.node, where, LivenessSeconds}, [this](const redisReply* reply) {
            // Only a reply of 0 says that the liveness had expired. A failed or missing reply
            // proves nothing about it and must not cause a registration.
            if (!reply || reply->type != REDIS_REPLY_INTEGER || reply->integer != 0) {
                m_registering = false;
                return;
            }
            if (std::exchange(m_registering, false))
                return; // the registration removed it on purpose
            // This node was silent too long (a stalled loop, a slow network): the others may
            // have removed its members, which are still here.
            logLine(
                "cluster: node " + m_config.node + "'s liveness had expired; registering its members again");
            registerAll();
        });
        // Without a node name the script looks for silent nodes instead of removing this one.
        eval(scripts::Reap, {}, [](const redisReply* reply) {
            if (reply && reply->type == REDIS_REPLY_INTEGER && reply->integer > 0)
                logLine(
                    "cluster: removed the members of " + std::to_string(reply->integer) + " silent nodes");
        });
    }
    // Setting the expiry cancels a wait still pending, whose handler then sees an error and stops.
    // A direct call therefore does not leave two loops running.
    m_heartbeat.expires_after(HeartbeatInterval);
    m_heartbeat.async_wait([this](const std::error_code& error) {
        if (!error)
            heartbeat();
    });
}

// The counter gives each member its place for a later registration. A user already in the room is
// overwritten and counts as the latest.
void ClusterRooms::remember(
    const std::string& room, const std::string& user, const std::string& farId, const std::string& role)
{
    m_rooms[room].members[user] = LocalMember {farId, role, "free", ++m_joins};
}

// Uses find and not operator[], because the member may have left before the number arrived and
// must not come back as an empty entry.
void ClusterRooms::numbered(const std::string& room, const std::string& user, int64_t number)
{
    auto it = m_rooms.find(room);
    if (it == m_rooms.end())
        return;
    auto member = it->second.members.find(user);
    if (member != it->second.members.end())
        member->second.number = number;
}

// Only a reply of 0, meaning that the name is taken, refuses the member. A script error, a lost
// connection or a command that could not be sent all accept it, and registerAll settles the name
// later. The callback may run before join returns, or later from the reply; until then the member
// is not in m_rooms.
void ClusterRooms::join(const std::string& room, const std::string& user, const std::string& farId,
    const std::string& role, std::function<void(bool)> done)
{
    const bool sent = isAvailable()
        && eval(scripts::Join, {room, user, m_config.node, farId, role, "free", ""},
            [this, room, user, farId, role, done](const redisReply* reply) {
                if (reply && reply->type == REDIS_REPLY_INTEGER && reply->integer == 0) {
                    done(false);
                    return;
                }
                if (reply && reply->type == REDIS_REPLY_ERROR)
                    logLine("cluster: join script failed: " + std::string(text(reply)).substr(0, 200));
                // Joined, or Redis went away meanwhile and it registers when back.
                remember(room, user, farId, role);
                if (reply && reply->type == REDIS_REPLY_INTEGER)
                    numbered(room, user, reply->integer);
                done(true);
            });
    if (sent)
        return;
    remember(room, user, farId, role);
    done(true);
}

void ClusterRooms::leave(const std::string& room, const std::string& user)
{
    auto it = m_rooms.find(room);
    if (it == m_rooms.end())
        return;
    auto member = it->second.members.find(user);
    if (member == it->second.members.end())
        return;
    // Copied before the erase, as the script still needs it to name the entry to remove.
    const std::string farId = member->second.farId;
    it->second.members.erase(member);
    if (it->second.members.empty())
        m_rooms.erase(it);
    // Nothing has to be remembered for an outage: registerAll first removes all entries of this
    // node, and this member is no longer among those it adds.
    if (isAvailable())
        eval(scripts::Leave, {room, user, m_config.node, farId});
}

void ClusterRooms::setStatus(const std::string& room, const std::string& user, const std::string& status)
{
    auto it = m_rooms.find(room);
    if (it == m_rooms.end() || !it->second.members.contains(user))
        return;
    LocalMember& member = it->second.members[user];
    // Stored even without Redis, so that a later registration sends the current status. Roster
    // readers accept just "pub" and "free" and drop a record with anything else.
    member.status = status;
    if (isAvailable())
        eval(scripts::SetStatus, {room, user, m_config.node, member.farId, status});
}

// The leading "m" sets a message apart from the roster cue "r". The sender must not contain a
// newline, since the receiver splits at the first one; the binary record may. This node is
// subscribed as well, so its own messages come back through onChannel.
bool ClusterRooms::publish(const std::string& room, const std::string& sender, const rtmp::Bytes& record)
{
    if (!isAvailable())
        return false;
    std::string payload = "m" + sender + "\n";
    payload.append(reinterpret_cast<const char*>(record.data()), record.size());
    return m_commands.command({"PUBLISH", std::string(ChannelPrefix) + room, payload});
}

void ClusterRooms::refresh(const std::string& room)
{
    auto it = m_rooms.find(room);
    if (it == m_rooms.end() || !isAvailable())
        return;
    // One read per room is under way at a time. Any number of cues during it lead to a single
    // further read, which is enough because a roster is read whole.
    if (it->second.reading) {
        it->second.again = true;
        return;
    }
    const std::string most = std::to_string(m_limits.maxMembersPerRoom);
    it->second.reading = eval(scripts::Roster, {room, most}, [this, room](const redisReply* reply) {
        auto reading = m_rooms.find(room);
        if (reading == m_rooms.end())
            return;
        reading->second.reading = false;
        // Both flags are settled before onRoster, whose hook may end the room and leave this
        // iterator dangling.
        const bool again = std::exchange(reading->second.again, false);
        onRoster(room, reply); // may close members, and so end the room here
        if (again)
            refresh(room);
    });
}

void ClusterRooms::onRoster(const std::string& room, const redisReply* reply)
{
    // The reply is a flat list of user and record in turn, so its length is even and at most twice
    // the member limit. A bad reply is dropped whole and the last roster reported stands.
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements % 2 != 0
        || reply->elements > 2 * m_limits.maxMembersPerRoom) {
        if (reply)
            logLine("cluster: roster of room " + room + " is not a list of records; ignored");
        return;
    }
    std::vector<AmfValue> records;
    size_t rejected = 0;
    for (size_t i = 0; i < reply->elements; i += 2) {
        const redisReply* user = reply->element[i];
        const redisReply* record = reply->element[i + 1];
        std::string_view fields[4];
        // Records come from other nodes and are held to this node's own limits; a bad one is
        // skipped without losing the rest. The type checks come first because text() needs a
        // string.
        if (!isString(user) || !isString(record) || !isAcceptableName(text(user), m_limits.maxNameLength)
            || !splitRecord(text(record), fields) || !isAcceptableName(fields[0], m_limits.maxNameLength)
            || fields[1].size() > MaxFarIdLength
            || (!fields[2].empty() && !isAcceptableName(fields[2], m_limits.maxRoleLength))
            || (fields[3] != "pub" && fields[3] != "free")) {
            ++rejected;
            continue;
        }
        // For user "ann" with the record "n1\n17\n\nfree", farID becomes "n1-17", the role is
        // empty and the status "free".
        const std::string name(text(user));
        records.push_back(AmfValue::object({
            {"userName", AmfValue::string(name)},
            // Connection numbers are each node's own: with the node's name they are unique.
            {"farID", AmfValue::string(std::string(fields[0]) + "-" + std::string(fields[1]))},
            {"protocol", AmfValue::string("rtmp")},
            {"role", AmfValue::string(std::string(fields[2]))},
            {"status", AmfValue::string(std::string(fields[3]))},
            {"playname", AmfValue::string(name)},
        }));
    }
    if (rejected > 0)
        logLine("cluster: " + std::to_string(rejected) + " malformed roster records of room " + room
            + " skipped");
    // An empty room is reported as an empty array, which differs from the nullopt that stands for
    // an outage.
    m_hooks.rosterChanged(room, AmfValue::strictArray(std::move(records)));
}

void ClusterRooms::onChannel(const redisReply* reply)
{
    if (!reply || reply->type != REDIS_REPLY_ARRAY || reply->elements < 3 || !isString(reply->element[0]))
        return;
    const std::string_view kind = text(reply->element[0]);
    if (kind == "psubscribe") {
        // Set on the confirmation and not on sending the request, as cues published before it
        // would be missed.
        m_subscribed = true;
        availabilityChanged();
        return;
    }
    // A pattern message holds the kind, the pattern, the channel and the payload, in that order.
    if (kind != "pmessage" || reply->elements != 4 || !isString(reply->element[2])
        || !isString(reply->element[3]))
        return;
    const std::string_view channel = text(reply->element[2]);
    const std::string_view payload = text(reply->element[3]);
    if (!channel.starts_with(ChannelPrefix))
        return;
    const std::string room(channel.substr(ChannelPrefix.size()));
    // One pattern covers the rooms of all nodes, so traffic for rooms without a local member ends
    // here.
    if (!m_rooms.contains(room))
        return; // nobody here is in that room
    if (payload == "r") {
        refresh(room);
        return;
    }
    // In "mbob\n" followed by the record, the newline is at 4, the sender is the 3 characters from
    // 1 and the record starts at 5. The size limit applies to the record alone.
    const size_t newline = payload.find('\n');
    if (!payload.starts_with('m') || newline == std::string_view::npos
        || payload.size() - newline - 1 > m_limits.maxRecordBytes) {
        logLine("cluster: a malformed payload on room " + room + "'s channel; dropped");
        return;
    }
    const std::string_view sender = payload.substr(1, newline - 1);
    const std::string_view encoded = payload.substr(newline + 1);
    AmfValue record;
    rtmp::AmfDecoder decoder(
        rtmp::ByteView(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()));
    // The record must be exactly one value with properties; bytes left over after it also cause
    // the message to be dropped.
    if (!isAcceptableName(sender, m_limits.maxNameLength)
        || decoder.decode(record) != rtmp::DecodeStatus::Done || !decoder.atEnd()
        || !record.hasProperties()) {
        logLine("cluster: a malformed message on room " + room + "'s channel; dropped");
        return;
    }
    m_hooks.deliver(room, std::string(sender), record);
}

} // namespace server
