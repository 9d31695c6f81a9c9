/*
 * Exercises a room's member list through its public calls: joining, changing status, leaving by
 * connection, and reading the roster as an AMF value and in encoded form. Each test builds its own
 * Room, so no state passes between them. Members come from a shared helper that leaves the
 * connection unset, and a test that removes a member gives it a fake one first.
 */
#include "server/Room.h"

#include "rtmp/AmfDecoder.h"

#include <gtest/gtest.h>

#include <functional>

using namespace server;
using rtmp::AmfValue;

namespace {

Member member(std::string name, std::string id)
{
    Member m;
    // Copied here and moved into playName below; the other way round, userName would read a
    // moved-from string.
    m.userName = name;
    m.farId = std::move(id);
    m.role = "2";
    m.playName = std::move(name);
    return m;
}

} // namespace

TEST(Room, RosterKeepsJoiningOrderAndEveryField)
{
    Room room("meeting");
    ASSERT_TRUE(room.add(member("User-2", "7")));
    ASSERT_TRUE(room.add(member("User-1", "9")));
    // The id differs from the first User-2, so the refusal rests on the user name alone.
    EXPECT_FALSE(room.add(member("User-2", "11"))) << "one member per user name";
    EXPECT_TRUE(room.setStatus("User-1", "pub"));
    EXPECT_FALSE(room.setStatus("User-1", "pub")) << "no change, no notice";
    EXPECT_FALSE(room.setStatus("User-3", "pub"));

    const AmfValue roster = room.roster();
    ASSERT_TRUE(roster.isStrictArray());
    ASSERT_EQ(roster.elements().size(), 2u);
    // User-2 joined before User-1, so a roster sorted by name would fail here.
    const AmfValue& first = roster.elements()[0];
    EXPECT_EQ(first.stringAt("userName"), "User-2");
    EXPECT_EQ(first.stringAt("farID"), "7");
    EXPECT_EQ(first.stringAt("protocol"), "rtmp");
    EXPECT_EQ(first.stringAt("role"), "2");
    EXPECT_EQ(first.stringAt("status"), "free");
    EXPECT_EQ(first.stringAt("playname"), "User-2");
    EXPECT_EQ(roster.elements()[1].stringAt("userName"), "User-1");
    EXPECT_EQ(roster.elements()[1].stringAt("status"), "pub");
}

TEST(Room, RemovesOnlyTheMemberOfThatConnection)
{
    Room room("meeting");
    auto a = member("A", "1");
    auto b = member("B", "2");
    // Fake identities: the room compares connection pointers and never uses them.
    a.connection = std::shared_ptr<Connection>(reinterpret_cast<Connection*>(0x10), [](Connection*) {});
    // The empty deleter keeps shared_ptr from deleting an address that was never allocated.
    b.connection = std::shared_ptr<Connection>(reinterpret_cast<Connection*>(0x20), [](Connection*) {});
    // Taken before the move below, which leaves a.connection empty.
    const Connection* aIdentity = a.connection.get();
    room.add(std::move(a));
    room.add(std::move(b));
    EXPECT_FALSE(room.remove(reinterpret_cast<Connection*>(0x30)));
    EXPECT_TRUE(room.remove(aIdentity));
    ASSERT_EQ(room.size(), 1u);
    EXPECT_EQ(room.members()[0].userName, "B");
}

TEST(Room, EncodedRosterFollowsEveryChange)
{
    Room room("meeting");
    auto a = member("A", "1");
    a.connection = std::shared_ptr<Connection>(reinterpret_cast<Connection*>(0x10), [](Connection*) {});
    const Connection* aIdentity = a.connection.get();
    // Encodes afresh on each call; anything but exactly one decoded value becomes null, which
    // cannot equal the roster array.
    const auto decoded = [&room] {
        rtmp::AmfDecoder decoder(room.encodedRoster(), {});
        std::vector<AmfValue> values;
        EXPECT_EQ(decoder.decodeAll(values), rtmp::DecodeStatus::Done);
        return values.size() == 1 ? values[0] : AmfValue::null();
    };
    // Order matters: the status needs B and the leave needs A. The first entry moves from a, so
    // the list can run only once.
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a join", [&] { room.add(std::move(a)); }},
        {"another join", [&] { room.add(member("B", "2")); }},
        {"a status", [&] { room.setStatus("B", "pub"); }},
        {"a leave", [&] { room.remove(aIdentity); }},
    };
    // Reading the encoded form before the first change and after each one exposes bytes kept from
    // an earlier state.
    EXPECT_EQ(decoded(), room.roster()) << "empty";
    for (const auto& [what, change] : changes) {
        change();
        EXPECT_EQ(decoded(), room.roster()) << what;
    }
    EXPECT_EQ(room.roster().elements().size(), 1u);
}
