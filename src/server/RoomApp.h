#pragma once

#include "rtmp/Commands.h"
#include "server/Config.h"
#include "server/ConnectionHandler.h"
#include "server/Room.h"
#include "server/StreamService.h"

#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>

namespace server {

// The room application "zendra": rooms of members who exchange messages and status.
//
// A connection joins with the connect arguments user name, room name and role ("2"), and
// is then known by that name in that room and nowhere else: "sendMessage" and "setStatus"
// must name the member's own room and user name, and a call that names another is refused
// (answered with _error when it asked for a reply, logged once). "sendMessage" goes to
// every member of the room, the sender included, as "onMessage"(user name, record) with the
// record as received, encoded once for all of them. Joins, leaves and status changes call
// "participantChanged"(room) on the room's members; "getParticipants"(room) answers the
// roster of the member's own room.
//
// A member may publish a live stream under its own user name on this connection, and the
// members of its room may play it.
//
// A member whose send queue passes memberQueueLimit is dropped: messages are never skipped,
// and one member must not hold memory for the whole room. A join under a user name that is
// present is refused while the holder answers a ping, and takes the holder's place when it
// does not (see StreamService for the same rule on publishers).
class RoomApp : public ConnectionHandler {
public:
    explicit RoomApp(const ServerConfig& config);

    void onEvent(Connection& connection, rtmp::SessionEvent& event) override;
    void onClosed(Connection& connection) override;

    const Room* room(const std::string& name) const;

private:
    struct JoinRequest {
        double transactionId = 0;
        std::string userName;
        std::string roomName;
        std::string role;
    };
    struct MemberRef {
        std::string roomName;
        std::string userName;
        uint64_t refusals = 0;
    };

    void onConnect(Connection& connection, const rtmp::ConnectRequest& request);
    void tryJoin(Connection& connection, const JoinRequest& request);
    void leave(Connection& connection);

    void onCall(Connection& connection, const rtmp::CallRequest& call);
    void onSendMessage(Connection& connection, MemberRef& member, const rtmp::CallRequest& call);
    void onSetStatus(Connection& connection, MemberRef& member, const rtmp::CallRequest& call);
    void onGetParticipants(Connection& connection, MemberRef& member, const rtmp::CallRequest& call);
    // The identity rule: the call's first two arguments are the member's room and user name.
    bool checkIdentity(Connection& connection, MemberRef& member, const rtmp::CallRequest& call);
    void refuseCall(
        Connection& connection, MemberRef& member, const rtmp::CallRequest& call, const std::string& reason);

    void onPlay(Connection& connection, const rtmp::PlayRequest& request);
    void onPublish(Connection& connection, const rtmp::PublishRequest& request);

    // Sends one command to every member of the room, encoded once.
    void fanOut(Room& room, const rtmp::Command& command);
    void notifyChanged(Room& room);

    MemberRef* member(const Connection& connection);
    std::string streamKey(const std::string& roomName, const std::string& userName) const;

    const ServerConfig& m_config;
    std::map<std::string, Room> m_rooms;
    std::unordered_map<uint64_t, MemberRef> m_members; // by connection id
    StreamService m_streams;
};

} // namespace server
