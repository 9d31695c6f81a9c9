/*
 * Covers what a member exchanges with the room server: messages and status calls going out,
 * messages of others coming in, and the roster. A participantChanged call from the server makes
 * the client ask for getParticipants, and the reply is merged into the participant list, which
 * raises add, change and remove events. Some tests go through the scripted server and must wait
 * for the event loop; others call the playback's handlers directly and can check at once.
 */
#include "media/support/PlaybackFixture.h"

using namespace mediatest;
using rtmp::AmfValue;

namespace {

AmfValue str(const char* text)
{
    return AmfValue::string(text);
}

// One roster record as the server sends it. The default play name "pn" differs from the user
// names, so a test can tell which of the two the roster took.
AmfValue member(
    const char* userName, const char* status, const char* playname = "pn", const char* farID = "id")
{
    return AmfValue::object({{"userName", str(userName)}, {"farID", str(farID)}, {"protocol", str("rtmp")},
        {"role", str("2")}, {"status", str(status)}, {"playname", str(playname)}});
}

// "name/status/playname" of each roster member, in order, with "*" after oneself.
QString roster(const VideoPlayback& playback)
{
    QStringList members;
    for (const auto& m : playback.participants())
        members << m->userName() + "/" + m->status() + "/" + m->playname() + (m->self() ? "*" : "");
    return members.join(' ');
}

// The server has no session to hand out before a client has connected, so roomSession() waits for
// the connect request first. It uses EXPECT because gtest's ASSERT macros return without a value
// and cannot be used in a function that returns one.
class RoomTest : public PlaybackFixture {
protected:
    // The room server's session once the member's connect was accepted.
    rtmp::Session& roomSession()
    {
        EXPECT_TRUE(room.waitFor<rtmp::ConnectRequest>());
        return *room.client(0).session;
    }
};

} // namespace

TEST_F(RoomTest, SendAmessageAndOnLiveClickCallTheRoomServer)
{
    build();
    const AmfValue message =
        AmfValue::object({{"a", str("down")}, {"x", AmfValue::number(12)}, {"y", AmfValue::number(34)}});
    playback->sendAmessage(message);
    playback->onLiveClick(true);
    playback->onLiveClick(false);

    const rtmp::CallRequest* send = room.waitForCall("sendMessage");
    ASSERT_TRUE(send);
    EXPECT_EQ(send->transactionId, 0) << "no reply asked";
    EXPECT_EQ(send->arguments,
        (std::vector<AmfValue> {str("meeting"), AmfValue::string(UserName.toStdString()), message}));

    // One sendMessage and two setStatus calls make three; they are recorded in the order sent, so
    // the status calls are at 1 and 2.
    ASSERT_TRUE(QTest::qWaitFor([&] { return room.all<rtmp::CallRequest>().size() == 3; }));
    const auto calls = room.all<rtmp::CallRequest>();
    // Call 1 comes from onLiveClick(true) and says "pub", call 2 from onLiveClick(false) and says
    // "free".
    for (size_t i : {1u, 2u}) {
        EXPECT_EQ(calls[i]->name, "setStatus");
        EXPECT_EQ(calls[i]->transactionId, 0);
        EXPECT_EQ(calls[i]->arguments,
            (std::vector<AmfValue> {str("meeting"), AmfValue::string(UserName.toStdString()),
                str(i == 1 ? "pub" : "free"), str("NULL")}));
    }
    EXPECT_EQ(log.joined(), "");
}

TEST_F(RoomTest, MessagesOfOthersArriveStampedAndOwnCopiesAreDropped)
{
    build();
    rtmp::Session& server = roomSession();
    // Another member's message, carrying a forged sender; the member's own copy; one more; and
    // calls that carry no usable record.
    server.call("onMessage",
        {str("User-555"),
            AmfValue::object({{"a", str("onSendMsg")}, {"txt", str("你好")}, {"from", str("forged")}})});
    server.call(
        "onMessage", {AmfValue::string(UserName.toStdString()), AmfValue::object({{"a", str("down")}})});
    server.call(
        "onMessage", {str("User-556"), AmfValue::object({{"a", str("move")}, {"x", AmfValue::number(1)}})});
    server.call("onMessage", {str("User-557")});
    server.call("onMessage", {str("User-557"), str("not a record")});
    server.call("onBWDone", {});
    server.call("onBWDone", {AmfValue::null(), AmfValue::number(8192)});
    server.call("onMessage", {str("User-558"), AmfValue::object({{"a", str("jiao_btn")}})});
    room.flush();

    // Of the eight calls only three may reach the log. The wait ends at the third, and settle()
    // then leaves time for a wrong fourth to appear.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.lines.size() >= 3; }));
    settle();
    EXPECT_EQ(log.joined(), "tmmessage:onSendMsg tmmessage:move tmmessage:jiao_btn");
    ASSERT_EQ(log.messages.size(), 3u);
    // The name comes from the call's first argument, which replaced the "forged" one inside the
    // record.
    EXPECT_EQ(log.messages[0]->stringAt("from"), "User-555");
    EXPECT_EQ(log.messages[0]->stringAt("txt"), "你好");
    EXPECT_EQ(log.messages[1]->stringAt("from"), "User-556");

    // A name that only differs in case is someone else.
    playback->onMessage(UserName.toUpper(), AmfValue::object({{"a", str("pen_btn")}}));
    EXPECT_EQ(log.lines.last(), "tmmessage:pen_btn");

    // A record naming a sender twice keeps only the stamped one, so no reader can take a forged name.
    playback->onMessage("User-559",
        AmfValue::object({{"from", str("forged")}, {"a", str("onSendMsg")}, {"from", str("forged too")}}));
    // Three messages came through the server and two from the direct calls.
    ASSERT_EQ(log.messages.size(), 5u);
    std::vector<std::string> senders;
    for (const rtmp::AmfProperty& property : log.messages.back()->properties())
        if (property.name == "from")
            senders.push_back(property.value.asString());
    EXPECT_EQ(senders, std::vector<std::string> {"User-559"});
}

TEST_F(RoomTest, ShowMessageEventClonesShareTheRecord)
{
    auto record = std::make_shared<AmfValue>(AmfValue::object({{"a", str("clear_btn")}}));
    ShowMessageEvent event(ShowMessageEvent::WBMESSAGE, record);
    const ShowMessageEvent copy = event.clone();
    EXPECT_EQ(copy.type(), "wbmessage");
    // Compares addresses: clone() shares the record and does not copy it.
    EXPECT_EQ(copy.msg().get(), record.get());
    EXPECT_FALSE(copy.bubbles());
    // An event made without a record still gives a usable, empty one, so listeners can read msg()
    // without a null check.
    EXPECT_EQ(ShowMessageEvent(ShowMessageEvent::TXTMESSAGE, nullptr).msg()->properties().size(), 0u);
}

TEST_F(RoomTest, ParticipantChangedAsksForTheRosterAndTakesTheReply)
{
    build();
    rtmp::Session& server = roomSession();
    server.call("participantChanged", {});
    room.flush();
    const rtmp::CallRequest* ask = room.waitForCall("getParticipants");
    ASSERT_TRUE(ask);
    EXPECT_NE(ask->transactionId, 0) << "a reply is asked";
    EXPECT_EQ(ask->arguments, std::vector<AmfValue> {str("meeting")});
    // The reply carries the id of the request, which is how the client matches it to its question.
    server.replyResult(ask->transactionId,
        {AmfValue::strictArray({member("User-1", "pub"), member(UserName.toUtf8().constData(), "free")})});
    room.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return playback->participants().size() == 2; }));
    // Both records said "pn", but a member seen for the first time gets its user name as play
    // name.
    EXPECT_EQ(roster(*playback), "User-1/pub/User-1 User-123456/free/User-123456*");
    // Only User-1 has the status "pub", so only it is announced; the member that is "free" joins
    // the roster silently.
    EXPECT_EQ(log.joined(), "add:User-1");
    const Participant& other = *playback->participants()[0];
    EXPECT_EQ(other.id(), "id");
    EXPECT_EQ(other.protocol(), "rtmp");
    EXPECT_EQ(other.role(), "2");
    ASSERT_TRUE(other.video());
    EXPECT_EQ(other.video()->width(), 640);
    EXPECT_FALSE(playback->participants()[1]->video()) << "no surface for oneself";

    // An error reply, and a result that is no list, leave the roster alone.
    server.call("participantChanged", {str("ignored")});
    room.flush();
    // The records keep the first request, so the new one is at index 1, and the one after it at
    // index 2.
    const rtmp::CallRequest* second = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        auto calls = room.all<rtmp::CallRequest>();
        second = calls.size() >= 2 ? calls[1] : nullptr;
        return second;
    }));
    server.replyError(second->transactionId, {AmfValue::null()});
    server.call("participantChanged", {});
    room.flush();
    ASSERT_TRUE(QTest::qWaitFor([&] { return room.all<rtmp::CallRequest>().size() == 3; }));
    server.replyResult(room.all<rtmp::CallRequest>()[2]->transactionId, {str("no list")});
    room.flush();
    // Neither reply has a visible effect to wait for, so a wrong change to the roster gets time to
    // happen before the count is checked.
    settle();
    EXPECT_EQ(playback->participants().size(), 2u);
}

// Feeds lists straight to participantsReceived() and compares the roster and the events
// afterwards. The events follow broadcasting, not membership: "add" and "remove" tell that another
// member with the status "pub" appeared or stopped, and a "free" member comes and goes without
// one.
TEST_F(RoomTest, RosterReconciliation)
{
    struct Case {
        const char* what;
        std::vector<AmfValue> before; // replies taken first, each a list
        AmfValue reply;
        QString roster;
        QString events;
    };
    const std::string me = UserName.toStdString();
    // In the second case B and C stand side by side, so a loop that steps on after removing B
    // would skip C; only B was "pub", hence the single "remove:B". In the case of the user named
    // twice, the first record adds A as "free" with play name A, the second turns it to "pub" with
    // p2 and raises change and add, and the third has the same status, so p3 is not taken.
    const Case cases[] = {
        {"an empty list empties the roster",
            {AmfValue::strictArray({member("A", "free"), member(me.c_str(), "free")})},
            AmfValue::strictArray(), "", ""},
        {"two neighbours missing are both removed",
            {AmfValue::strictArray(
                {member("A", "free"), member("B", "pub"), member("C", "free"), member("D", "free")})},
            AmfValue::strictArray({member("A", "free"), member("D", "free")}), "A/free/A D/free/D",
            "remove:B"},
        {"same status keeps the old play name", {AmfValue::strictArray({member("A", "free")})},
            AmfValue::strictArray({member("A", "free", "new")}), "A/free/A", ""},
        {"a new status takes the record's play name", {AmfValue::strictArray({member("A", "free")})},
            AmfValue::strictArray({member("A", "pub", "A_cam")}), "A/pub/A_cam", "change:A add:A"},
        {"stopping a broadcast", {AmfValue::strictArray({member("A", "pub")})},
            AmfValue::strictArray({member("A", "free", "x")}), "A/free/x", "change:A remove:A"},
        {"a new member's play name is its user name, and new members go last",
            {AmfValue::strictArray({member("A", "free")})},
            AmfValue::strictArray({member("B", "free", "other"), member("A", "free")}), "A/free/A B/free/B",
            ""},
        {"a user named twice: the second record only updates", {},
            AmfValue::strictArray({member("A", "free", "p1", "id1"), member("A", "pub", "p2", "id2"),
                member("A", "pub", "p3", "id3")}),
            "A/pub/p2", "change:A add:A"},
        {"oneself is marked and never counted as a speaker", {},
            AmfValue::strictArray({member(me.c_str(), "pub"), member("A", "free")}),
            "User-123456/pub/User-123456* A/free/A", ""},
        {"records without a user name are skipped", {},
            AmfValue::strictArray(
                {AmfValue::object({{"status", str("pub")}}), str("junk"), member("A", "free")}),
            "A/free/A", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case, so that no member from the case before is in the roster.
        build();
        for (const AmfValue& list : c.before)
            playback->participantsReceived(list);
        // Drops the events of the lists taken first, such as "add:B", so that only those of the
        // reply under test are compared.
        log.clear();
        playback->participantsReceived(c.reply);
        EXPECT_EQ(roster(*playback), c.roster);
        EXPECT_EQ(log.joined(), c.events);
        if (std::string(c.what).starts_with("a user named twice")) {
            // Later records for the same user change status and play name, but the id stays that
            // of the first.
            EXPECT_EQ(playback->participants()[0]->id(), "id1");
        }
    }
}
