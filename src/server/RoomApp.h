#pragma once

#include "rtmp/Commands.h"
#include "server/Config.h"
#include "server/ConnectionHandler.h"
#include "server/Room.h"
#include "server/StreamService.h"
#include "server/TokenBucket.h"
#include "server/cluster/ClusterRooms.h"

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace server {

// The room application "zendra": rooms of members who exchange messages and status.
//
// A connection joins with the connect arguments user name, room name and role ("2"), and
// is then known by that name in that room and nowhere else: "sendMessage" and "setStatus"
// must name the member's own room and user name, and a call that names another is refused
// (answered with _error when it asked for a reply, logged once). "sendMessage" goes to
// every member of the room, the sender included, as "onMessage"(user name, record) with the
// record as received, encoded once for all of them. "getParticipants"(room) answers the
// roster of the member's own room, encoded once per change of the room.
//
// Roster notices. Joins, leaves and status changes call "participantChanged"(room) on the
// room's members, and each member answers with "getParticipants". One notice per change
// would make a join storm cost n notices, requests and replies of n records per join, so
// notices are folded, per member:
// - A change is notified at once, unless the member's last notice is less than
//   noticeSpacing(room size) old (40 ms, 0.5 ms more per member, at most 500 ms), or it is
//   still reading the reply to its last request; then one notice goes at the end of that
//   spacing, for every change since.
// - A member that was sent a notice and has not asked for the roster since is sent nothing
//   more for a second: the answer to its request is built when the request arrives, so it
//   carries every change until then, and a request cancels a notice that is due. (A member
//   that never asks still hears of later changes, once a second at most.)
// - A "getParticipants" that is refused (rate or reply bound) leaves the member owing a
//   roster: it gets a notice one spacing later.
// So a member that asks as told holds the final roster at most one spacing and a round trip
// after the last change; a change after quiet is notified at once.
//
// Bounds per member, so that none can make the room work for it:
// - Calls pass a token bucket (RoomLimits::maxCallsPerSecond, callBurst). A call beyond it is
//   refused (_error when it asked for a reply; one log line per member per minute) and the
//   member stays; what others receive is not delayed.
// - A member that leaves more than memberQueueLimit bytes of the room's traffic unread is
//   dropped: messages are never skipped, and one member must not hold memory for the whole
//   room. Replies to its own calls are not counted there: while more than memberReplyLimit
//   bytes of them are unsent, its calls get no reply (a member that keeps reading is never
//   dropped for what it asked).
// - Records are bounded by RoomLimits::maxRecordBytes.
//
// A member may publish a live stream under its own user name on this connection, and the
// members of its room may play it. A join under a user name that is present is refused
// while the holder answers a ping, and takes the holder's place when it does not (see
// StreamService for the same rule on publishers).
//
// A room node (--cluster) shares its rooms with the other nodes through ClusterRooms: a
// join also claims the name across nodes, accepted messages go out on the room's channel
// and reach every member, this node's own too, from there in one order, and the roster
// replies and notices follow the shared roster. The checks above stay here, where the
// member's connection is. While Redis is unreachable the node serves its own members alone.
class RoomApp : public ConnectionHandler {
public:
    using Clock = std::chrono::steady_clock;

    RoomApp(const ServerConfig& config, asio::io_context& io);

    void onEvent(Connection& connection, rtmp::SessionEvent& event) override;
    void onClosed(Connection& connection) override;
    // Stops the notice timer, so that the loop can end.
    void shutdown();

    const Room* room(const std::string& name) const;
    const std::map<std::string, Room>& rooms() const { return m_rooms; }
    // The members' own streams.
    const StreamService& streams() const { return m_streams; }

    static Clock::duration noticeSpacing(size_t members);

private:
    struct JoinRequest {
        double transactionId = 0;
        std::string userName;
        std::string roomName;
        std::string role;
    };
    struct MemberRef {
        MemberRef(std::string room, std::string user, const RoomLimits& limits, Clock::time_point now)
            : roomName(std::move(room))
            , userName(std::move(user))
            , calls(limits.maxCallsPerSecond, limits.callBurst, now)
        { }

        std::string roomName;
        std::string userName;
        uint64_t refusals = 0;
        TokenBucket calls;
        uint64_t overRate = 0; // calls refused for the rate since the last log line about it
        Clock::time_point rateLogged {}; // that line
        Clock::time_point noticed {}; // the last "participantChanged" sent
        bool awaitingRequest = false; // notified, and no "getParticipants" came since
        std::optional<Clock::time_point> noticeDue; // a folded notice is scheduled then
    };

    void onConnect(Connection& connection, const rtmp::ConnectRequest& request);
    void tryJoin(Connection& connection, const JoinRequest& request);
    // The name is free here: a room node claims it across nodes before admitting.
    void joinAcrossNodes(Connection& connection, const JoinRequest& request);
    void admit(Connection& connection, const JoinRequest& request);
    ClusterRooms::Hooks clusterHooks();
    // Whether roster notices wait for the shared roster, which announces every change.
    bool rosterIsShared() const { return m_cluster && m_cluster->isAvailable(); }
    void leave(Connection& connection);

    void onCall(Connection& connection, const rtmp::CallRequest& call);
    void onSendMessage(Connection& connection, MemberRef& member, const rtmp::CallRequest& call);
    void onSetStatus(Connection& connection, MemberRef& member, const rtmp::CallRequest& call);
    void onGetParticipants(Connection& connection, MemberRef& member, const rtmp::CallRequest& call);
    // The identity rule: the call's first two arguments are the member's room and user name.
    bool checkIdentity(Connection& connection, MemberRef& member, const rtmp::CallRequest& call);
    void refuseCall(
        Connection& connection, MemberRef& member, const rtmp::CallRequest& call, const std::string& reason);
    void refuseOverRate(Connection& connection, MemberRef& member, const rtmp::CallRequest& call);
    // Queues what `queue` sends as the answer to a call of the connection, within the reply
    // bound; false, sending nothing, beyond it.
    template<class F> bool answer(Connection& connection, F queue);

    void onPlay(Connection& connection, const rtmp::PlayRequest& request);
    void onPublish(Connection& connection, const rtmp::PublishRequest& request);

    // Sends one command to every member of the room, encoded once.
    void fanOut(Room& room, const rtmp::Command& command);
    // The folding rule above, for one change of `room`.
    void notifyChanged(Room& room);
    void sendNotice(Connection& connection, MemberRef& member, Clock::time_point now);
    void scheduleNotice(uint64_t connectionId, MemberRef& member, Clock::time_point due);
    void cancelNotice(uint64_t connectionId, MemberRef& member);
    // A refused "getParticipants": the member gets a notice one spacing from now.
    void oweRoster(Connection& connection, MemberRef& member);
    void onNoticeTimer();
    void armNoticeTimer();

    MemberRef* member(const Connection& connection);
    std::string streamKey(const std::string& roomName, const std::string& userName) const;

    const ServerConfig& m_config;
    std::map<std::string, Room> m_rooms;
    std::unordered_map<uint64_t, MemberRef> m_members; // by connection id
    StreamService m_streams;

    std::set<std::pair<Clock::time_point, uint64_t>> m_dueNotices; // (due, connection id)
    asio::steady_timer m_noticeTimer;
    std::optional<Clock::time_point> m_timerArmedFor;
    bool m_stopping = false;
    std::set<std::pair<std::string, std::string>> m_joining; // (room, user) claimed across nodes
    std::unique_ptr<ClusterRooms> m_cluster; // last: its callbacks reach the members above
};

} // namespace server
