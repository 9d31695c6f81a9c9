#pragma once

#include "rtmp/AmfValue.h"
#include "rtmp/Bytes.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace server {

class Connection;

// One member of a room as the roster reports it. `farId` is the server's number for the
// member's connection, unique for the process' life; `playName` names the member's own
// stream (its user name).
struct Member {
    std::string userName;
    std::string farId;
    std::string protocol = "rtmp";
    std::string role;
    std::string status = "free";
    std::string playName;
    std::shared_ptr<Connection> connection;
};

// The members of one room, in the order they joined, at most one per user name.
class Room {
public:
    explicit Room(std::string name)
        : m_name(std::move(name))
    { }

    const std::string& name() const { return m_name; }
    const std::vector<Member>& members() const { return m_members; }
    size_t size() const { return m_members.size(); }
    bool isEmpty() const { return m_members.empty(); }

    Member* find(std::string_view userName);
    // False, adding nothing, when the user name is taken.
    bool add(Member member);
    // Removes the member joined through `connection`; false when there is none.
    bool remove(const Connection* connection);
    // True when the status changed.
    bool setStatus(std::string_view userName, std::string_view status);

    // The reply of "getParticipants": a strict array of records with userName, farID,
    // protocol, role, status and playname, in joining order.
    rtmp::AmfValue roster() const;
    // The roster across room nodes, which replies give instead of this node's own members;
    // none: this node's members again.
    void setSharedRoster(std::optional<rtmp::AmfValue> roster);
    // The same, AMF0-encoded: made once per change of the room, however many members ask.
    const rtmp::Bytes& encodedRoster() const;

private:
    std::string m_name;
    std::vector<Member> m_members;
    std::optional<rtmp::AmfValue> m_sharedRoster;
    mutable rtmp::Bytes m_encodedRoster; // empty until asked for after a change
};

} // namespace server
