/*
 * Keeps one room's members in a vector, together with a cached AMF0 encoding of their roster. Each
 * method here that changes the room's state clears that cache, and encodedRoster() fills it on the
 * next request. A shared roster, while one is set, takes the place of the records built from the
 * members.
 */
#include "server/Room.h"

#include "rtmp/AmfEncoder.h"

#include <algorithm>

namespace server {

using rtmp::AmfValue;

// The pointer goes into the vector, so it holds only until the next add or remove. A change made
// through it leaves the encoded roster stale unless the cache is cleared too, as setStatus does.
Member* Room::find(std::string_view userName)
{
    auto it = std::find_if(m_members.begin(), m_members.end(),
        [&](const Member& member) { return member.userName == userName; });
    return it == m_members.end() ? nullptr : &*it;
}

bool Room::add(Member member)
{
    if (find(member.userName))
        return false;
    m_members.push_back(std::move(member));
    m_encodedRoster.clear();
    return true;
}

bool Room::remove(const Connection* connection)
{
    if (std::erase_if(m_members, [&](const Member& member) { return member.connection.get() == connection; })
        == 0)
        return false;
    m_encodedRoster.clear();
    return true;
}

bool Room::setStatus(std::string_view userName, std::string_view status)
{
    Member* member = find(userName);
    if (!member || member->status == status)
        return false;
    member->status = std::string(status);
    m_encodedRoster.clear();
    return true;
}

void Room::setSharedRoster(std::optional<rtmp::AmfValue> roster)
{
    m_sharedRoster = std::move(roster);
    m_encodedRoster.clear();
}

AmfValue Room::roster() const
{
    if (m_sharedRoster)
        return *m_sharedRoster;
    std::vector<AmfValue> records;
    records.reserve(m_members.size());
    for (const Member& member : m_members) {
        records.push_back(AmfValue::object({
            {"userName", AmfValue::string(member.userName)},
            {"farID", AmfValue::string(member.farId)},
            {"protocol", AmfValue::string(member.protocol)},
            {"role", AmfValue::string(member.role)},
            {"status", AmfValue::string(member.status)},
            {"playname", AmfValue::string(member.playName)},
        }));
    }
    return AmfValue::strictArray(std::move(records));
}

const rtmp::Bytes& Room::encodedRoster() const
{
    // Even an array of no records encodes in AMF0 to a marker and a count, so an empty buffer can
    // only mean that the roster must be encoded again.
    if (m_encodedRoster.empty())
        rtmp::encodeAmf0(roster(), m_encodedRoster);
    return m_encodedRoster;
}

} // namespace server
