/*
 * Exercises the room application end to end: real clients join named rooms on a test server, call
 * its methods and read what it sends back. Helpers wrap the calls: some send without asking for a
 * reply, one waits for the reply of its own call, others collect relayed messages or roster names.
 * The tests build on them to check joins, rosters, refusals, takeovers of dead names, slow
 * members, rate bounds and audio within a room. Clients answer pings and take in data only while
 * they are pumped, so a client left alone plays a dead or slow member. Roster checks rely on
 * members being listed in the order they joined.
 */
#include "server/support/MediaHelpers.h"
#include "server/support/TestClient.h"
#include "server/support/TestServer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

using namespace server;
using namespace server::test;
using rtmp::AmfValue;

namespace {

const std::string Meeting = "meeting";

// Records compare by value, so a test can build the same move again and compare it with what
// arrived.
AmfValue move(double x, double y)
{
    return AmfValue::object(
        {{"a", AmfValue::string("move")}, {"x", AmfValue::number(x)}, {"y", AmfValue::number(y)}});
}

AmfValue chat(std::string text)
{
    return AmfValue::object(
        {{"a", AmfValue::string("onSendMsg")}, {"txt", AmfValue::string(std::move(text))}});
}

// A failed step is recorded but does not end the test, and the client is returned either way. A
// small receiveBuffer makes the socket fill early, so that a member that does not read soon backs
// up into the server's own queue.
std::unique_ptr<TestClient> join(
    TestServer& server, const std::string& user, const std::string& room = Meeting, int receiveBuffer = 0)
{
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->open(server.room(), receiveBuffer));
    EXPECT_TRUE(
        client->connect("zendra", {AmfValue::string(user), AmfValue::string(room), AmfValue::string("2")}))
        << user;
    return client;
}

// The room and user are what the client claims, and tests pass false ones on purpose. No reply is
// asked for, so a refusal goes unseen here; use ask() to see the error.
void sendMessage(TestClient& client, const std::string& room, const std::string& user, AmfValue record)
{
    client.session().call("sendMessage", {AmfValue::string(room), AmfValue::string(user), std::move(record)});
    client.flush();
}

void setStatus(
    TestClient& client, const std::string& room, const std::string& user, const std::string& status)
{
    client.session().call("setStatus",
        {AmfValue::string(room), AmfValue::string(user), AmfValue::string(status), AmfValue::string("NULL")});
    client.flush();
}

// Asks for the roster and waits for the reply.
std::optional<rtmp::CallReply> ask(
    TestClient& client, const std::string& method, std::vector<AmfValue> arguments)
{
    // Replies are matched by transaction number, so a reply to an earlier call is not mistaken for
    // this one.
    const double transaction =
        client.session().call(method, std::move(arguments), rtmp::Session::Reply::Expected);
    client.flush();
    auto reply = client.next([&](const rtmp::SessionEvent& e) {
        auto* r = std::get_if<rtmp::CallReply>(&e);
        return r && r->transactionId == transaction;
    });
    // No reply in time gives nullopt, while a refusal gives a reply with isError set; tests check
    // the two apart.
    if (!reply)
        return std::nullopt;
    return std::get<rtmp::CallReply>(*reply);
}

std::vector<std::string> rosterNames(TestClient& client, const std::string& room = Meeting)
{
    auto reply = ask(client, "getParticipants", {AmfValue::string(room)});
    std::vector<std::string> names;
    // The placeholder makes a failed request differ from an empty roster, and shows up readably in
    // the failed comparison.
    if (!reply || reply->isError || reply->arguments.empty())
        return {"<no roster>"};
    for (const AmfValue& record : reply->arguments[0].elements())
        names.emplace_back(record.stringAt("userName"));
    return names;
}

// The onMessage calls that arrive within `timeout`, as (sender, record).
std::vector<std::pair<std::string, AmfValue>> messages(
    TestClient& client, size_t expected, std::chrono::milliseconds timeout = 3s)
{
    std::vector<std::pair<std::string, AmfValue>> got;
    // The time-out starts again for each message, so n messages can take up to n times as long. A
    // short result means that one did not come in time, so callers check the size before they
    // index.
    while (got.size() < expected) {
        auto call = client.nextCall("onMessage", timeout);
        if (!call)
            break;
        EXPECT_EQ(call->arguments.size(), 2u);
        // at() throws on a call with too few arguments, which fails the test instead of reading
        // past the end.
        got.emplace_back(call->arguments.at(0).asString(), call->arguments.at(1));
    }
    return got;
}

// Between 116 and 117 characters for i below 100, to make a roster large; a name of 200 is refused
// in BadJoinsAreRejected.
std::string longName(int i)
{
    return "User-" + std::string(110, 'x') + std::to_string(i);
}

// A pass costs the whole timeout, so callers keep it short.
bool noMessageWithin(TestClient& client, std::chrono::milliseconds timeout)
{
    return !client.nextCall("onMessage", timeout);
}

} // namespace

TEST(RoomApp, JoinIsAnsweredWithSuccessThenOnBWDoneAndParticipantChanged)
{
    TestServer server;
    TestClient client;
    ASSERT_TRUE(client.open(server.room()));
    // Connects through the session by hand, so that the test can examine the result event itself
    // rather than a plain yes or no.
    client.session().connect(rtmp::makeConnectObject("zendra", "rtmp://127.0.0.1/zendra/"),
        {AmfValue::string("User-123456"), AmfValue::string(Meeting), AmfValue::string("2")});
    client.flush();
    auto result = client.next([](const auto& e) { return std::holds_alternative<rtmp::ConnectResult>(e); });
    ASSERT_TRUE(result);
    EXPECT_EQ(std::get<rtmp::ConnectResult>(*result).info.stringAt("code"), "NetConnection.Connect.Success");
    EXPECT_TRUE(client.nextCall("onBWDone"));
    EXPECT_TRUE(client.nextCall("participantChanged"));
}

TEST(RoomApp, TwoMembersExchangeMessagesInOrder)
{
    TestServer server;
    auto a = join(server, "User-100001");
    auto b = join(server, "User-100002");

    constexpr int Count = 200;
    // Each record carries its own index, so a lost, repeated or swapped message shows at the
    // position where it happened.
    for (int i = 0; i < Count; ++i)
        sendMessage(*a, Meeting, "User-100001", move(i, 2 * i));
    sendMessage(*b, Meeting, "User-100002", chat("你好, 世界"));

    const auto atB = messages(*b, Count + 1);
    ASSERT_EQ(atB.size(), size_t(Count + 1));
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(atB[i].first, "User-100001");
        EXPECT_EQ(atB[i].second, move(i, 2 * i)) << "the record as sent, in order";
    }
    EXPECT_EQ(atB[Count].first, "User-100002") << "the sender gets its own copy";
    EXPECT_EQ(atB[Count].second, chat("你好, 世界"));

    // The sender is a member like the others: A gets its 200 own messages back and then B's one,
    // 201 in all.
    const auto atA = messages(*a, Count + 1);
    ASSERT_EQ(atA.size(), size_t(Count + 1));
    EXPECT_EQ(atA.back().first, "User-100002");
    EXPECT_EQ(atA.back().second.stringAt("txt"), "你好, 世界");
}

TEST(RoomApp, RosterFollowsJoinsStatusChangesAndLeaves)
{
    TestServer server;
    auto a = join(server, "User-A");
    ASSERT_TRUE(a->nextCall("participantChanged"));
    EXPECT_EQ(rosterNames(*a), std::vector<std::string>({"User-A"}));

    auto b = join(server, "User-B");
    ASSERT_TRUE(a->nextCall("participantChanged")) << "a join is announced to the room";
    // Asked only after the notice, by which time the server has B in the room. B joined second, so
    // its record is at index 1.
    auto reply = ask(*a, "getParticipants", {AmfValue::string(Meeting)});
    ASSERT_TRUE(reply && !reply->isError);
    const AmfValue& roster = reply->arguments.at(0);
    ASSERT_TRUE(roster.isStrictArray());
    ASSERT_EQ(roster.elements().size(), 2u);
    const AmfValue& second = roster.elements()[1];
    EXPECT_EQ(second.stringAt("userName"), "User-B");
    EXPECT_FALSE(second.stringAt("farID").empty());
    EXPECT_NE(second.stringAt("farID"), roster.elements()[0].stringAt("farID"));
    EXPECT_EQ(second.stringAt("protocol"), "rtmp");
    // The role is the third argument that join() passes to connect.
    EXPECT_EQ(second.stringAt("role"), "2");
    EXPECT_EQ(second.stringAt("status"), "free");
    EXPECT_EQ(second.stringAt("playname"), "User-B");

    // Drops notices that came before, so that they are less likely to pass for the one the status
    // change causes.
    a->clear();
    setStatus(*b, Meeting, "User-B", "pub");
    ASSERT_TRUE(a->nextCall("participantChanged")) << "a status change is announced";
    reply = ask(*a, "getParticipants", {AmfValue::string(Meeting)});
    ASSERT_TRUE(reply && !reply->isError);
    EXPECT_EQ(reply->arguments.at(0).elements().at(1).stringAt("status"), "pub");

    setStatus(*b, Meeting, "User-B", "pub");
    EXPECT_FALSE(a->nextCall("participantChanged", 300ms)) << "the same status is no change";

    b->close();
    ASSERT_TRUE(a->nextCall("participantChanged")) << "a leave is announced";
    EXPECT_EQ(rosterNames(*a), std::vector<std::string>({"User-A"}));
}

TEST(RoomApp, AMemberCannotSpeakAsAnotherOrIntoAnotherRoom)
{
    TestServer server;
    auto a = join(server, "User-A");
    auto b = join(server, "User-B");
    // C sits in the room that A tries to reach, so a message that crossed rooms would show up
    // there.
    auto c = join(server, "User-C", "other");

    // Each of these is refused: nobody gets it, and a reply-asking call gets an _error.
    sendMessage(*a, Meeting, "User-B", chat("I am B"));
    sendMessage(*a, "other", "User-A", chat("into the other room"));
    // Both names fit each other, since User-C is a member of "other". A check that merely looked
    // the user up in the named room would let this through; the claim has to match the caller.
    sendMessage(*a, "other", "User-C", chat("as C in the other room"));
    setStatus(*a, Meeting, "User-B", "pub");
    // The same false claim as the first one, now with a reply asked for, so that the refusal
    // itself can be seen.
    auto spoof =
        ask(*a, "sendMessage", {AmfValue::string(Meeting), AmfValue::string("User-B"), chat("again")});
    ASSERT_TRUE(spoof);
    EXPECT_TRUE(spoof->isError);
    auto foreignRoster = ask(*a, "getParticipants", {AmfValue::string("other")});
    ASSERT_TRUE(foreignRoster);
    EXPECT_TRUE(foreignRoster->isError) << "a member lists only its own room";

    // A message of its own still goes through, and it is the first anyone sees.
    sendMessage(*a, Meeting, "User-A", chat("honest"));
    for (TestClient* member : {a.get(), b.get()}) {
        const auto got = messages(*member, 1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].first, "User-A");
        EXPECT_EQ(got[0].second.stringAt("txt"), "honest");
    }
    EXPECT_TRUE(noMessageWithin(*c, 300ms));
    // A sent its false setStatus before the "honest" message that B has just received, so the
    // server has dealt with it by now and a change would be visible.
    auto reply = ask(*b, "getParticipants", {AmfValue::string(Meeting)});
    ASSERT_TRUE(reply && !reply->isError);
    EXPECT_EQ(reply->arguments.at(0).elements().at(1).stringAt("status"), "free") << "B's status is B's";
}

TEST(RoomApp, BadAndOversizedInputIsRefusedWithoutHarmToOthers)
{
    TestServer server;
    auto a = join(server, "User-A");
    auto b = join(server, "User-B");

    struct Case {
        const char* what;
        std::vector<AmfValue> arguments;
    };
    // The first record has 20000 characters of text, past the bound of 16 KiB (16384 bytes). The
    // others lack an argument or have one of the wrong type. Each must give an error reply and
    // leave A connected, as the same client goes on to the next case.
    const Case cases[] = {
        {"record over the bound",
            {AmfValue::string(Meeting), AmfValue::string("User-A"), chat(std::string(20000, 'x'))}},
        {"record not an object",
            {AmfValue::string(Meeting), AmfValue::string("User-A"), AmfValue::string("move")}},
        {"no record", {AmfValue::string(Meeting), AmfValue::string("User-A")}},
        {"no arguments", {}},
        {"names are not text", {AmfValue::number(1), AmfValue::number(2), chat("x")}},
    };
    for (const Case& c : cases) {
        auto reply = ask(*a, "sendMessage", c.arguments);
        ASSERT_TRUE(reply) << c.what;
        EXPECT_TRUE(reply->isError) << c.what;
    }
    auto badStatus = ask(*a, "setStatus",
        {AmfValue::string(Meeting), AmfValue::string("User-A"), AmfValue::string("busy"),
            AmfValue::string("NULL")});
    ASSERT_TRUE(badStatus);
    EXPECT_TRUE(badStatus->isError);

    // A third member that breaks the protocol is dropped; the room carries on.
    auto rogue = join(server, "User-R");
    ASSERT_TRUE(b->nextCall("participantChanged"));
    // Past the handshake these bytes are read as chunks: 0xff is a type 3 header, which continues
    // an earlier message on chunk stream 63.
    rogue->writeRaw(rtmp::Bytes(64, 0xff));
    EXPECT_TRUE(rogue->waitClosed());
    ASSERT_TRUE(b->nextCall("participantChanged"));

    // 16384 less 16000 leaves 384 bytes for the rest of the record, so this tests just below the
    // bound where the first case tests above it.
    const std::string largest(16000, 'y'); // under the 16 KiB bound with its envelope
    sendMessage(*a, Meeting, "User-A", chat(largest));
    const auto got = messages(*b, 1);
    ASSERT_EQ(got.size(), 1u) << "only the valid message arrives";
    EXPECT_EQ(got[0].second.stringAt("txt"), largest);
    EXPECT_EQ(rosterNames(*b), std::vector<std::string>({"User-A", "User-B"}));
}

TEST(RoomApp, BadJoinsAreRejected)
{
    ServerConfig config = TestServer::quickConfig();
    // A and B fill the room, so the first case below is refused for its size alone.
    config.roomLimits.maxMembersPerRoom = 2;
    TestServer server(config);
    auto a = join(server, "User-A");
    auto b = join(server, "User-B");

    struct Case {
        const char* what;
        std::string app;
        std::vector<AmfValue> arguments;
    };
    // Only the first case names the full room. The others use another room name or none, so that a
    // full room cannot be the reason for their refusal and hide a missing check.
    const Case cases[] = {
        {"room is full", "zendra",
            {AmfValue::string("User-C"), AmfValue::string(Meeting), AmfValue::string("2")}},
        {"unknown application", "other",
            {AmfValue::string("User-D"), AmfValue::string("r"), AmfValue::string("2")}},
        {"no arguments", "zendra", {}},
        {"user name not text", "zendra", {AmfValue::number(5), AmfValue::string("r")}},
        {"empty user name", "zendra", {AmfValue::string(""), AmfValue::string("r")}},
        {"user name too long", "zendra", {AmfValue::string(std::string(200, 'u')), AmfValue::string("r")}},
        {"control character", "zendra", {AmfValue::string("User\n-E"), AmfValue::string("r")}},
        {"empty room name", "zendra", {AmfValue::string("User-F"), AmfValue::string("")}},
    };
    for (const Case& c : cases) {
        // Each case needs a new connection, since a refused join also closes the one it came on.
        TestClient client;
        ASSERT_TRUE(client.open(server.room()));
        EXPECT_FALSE(client.connect(c.app, c.arguments)) << c.what;
        EXPECT_TRUE(client.waitClosed()) << c.what;
    }
    EXPECT_EQ(rosterNames(*a), std::vector<std::string>({"User-A", "User-B"}));
}

TEST(RoomApp, ATakenUserNameIsRefusedWhileItsHolderAnswersAndTakenOverWhenItIsDead)
{
    TestServer server;
    auto watcher = join(server, "User-W");
    auto holder = join(server, "User-U");

    // The holder is silent long enough to be pinged, and answers from its own thread.
    std::this_thread::sleep_for(300ms);
    // The main thread is blocked in the twin's connect while the server waits for the holder's
    // answer, so something else has to pump the holder.
    std::thread answering([&] { holder->pumpFor(800ms); });
    {
        TestClient twin;
        ASSERT_TRUE(twin.open(server.room()));
        EXPECT_FALSE(twin.connect("zendra", {AmfValue::string("User-U"), AmfValue::string(Meeting)}));
    }
    // The holder belongs to the other thread until this returns; only then may this one look at
    // it.
    answering.join();
    EXPECT_FALSE(holder->isClosed());
    EXPECT_EQ(rosterNames(*watcher), std::vector<std::string>({"User-W", "User-U"}));

    // Now the holder reads nothing: a half-open connection. The newcomer takes its place.
    watcher->clear();
    // Nothing has pumped the holder since the thread ended, so the server's ping stays unanswered
    // and this join succeeds once the probe gives up.
    auto comeback = join(server, "User-U");
    EXPECT_TRUE(holder->waitClosed(2s)) << "the dead holder is closed";
    // Still one User-U: the newcomer replaces the holder and is not added beside it.
    EXPECT_EQ(rosterNames(*watcher), std::vector<std::string>({"User-W", "User-U"}));
    sendMessage(*comeback, Meeting, "User-U", chat("back"));
    const auto got = messages(*watcher, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].first, "User-U");
}

TEST(RoomApp, AMemberThatCannotKeepUpIsDroppedAndTheRoomGoesOn)
{
    ServerConfig config = TestServer::quickConfig();
    // With texts of 4000 bytes, about 16 unsent messages reach this limit.
    config.connectionLimits.memberQueueLimit = 64 * 1024;
    // The sender goes as fast as it can, past the call rate bound, which is not under test here.
    config.roomLimits.maxCallsPerSecond = config.roomLimits.callBurst = 1e6;
    TestServer server(config);
    auto a = join(server, "User-A");
    auto b = join(server, "User-B");
    auto slow = join(server, "User-S", Meeting, 4096); // reads nothing from here on

    const std::string text(4000, 'z');
    int sent = 0;
    bool dropped = false;
    // The cap of 4000 messages, some 16 MB, ends the test if the slow member is never dropped.
    for (; sent < 4000 && !dropped; ++sent) {
        sendMessage(*a, Meeting, "User-A", chat(text + std::to_string(sent)));
        // A and B have to read as well, or they would fall behind themselves. Ten messages are
        // about 40 KB, under the limit of 64 KiB, so a pause in their reading between two pumps
        // does not get them dropped.
        if (sent % 10 == 9) {
            a->pumpFor(5ms);
            b->pumpFor(5ms);
            dropped = server.onServer([](Server& s) { return s.roomApp().room(Meeting)->size() == 2; });
        }
    }
    ASSERT_TRUE(dropped) << "the slow member is dropped, not buffered without end";
    a->clear();
    // B got every message, in order, and the room still works.
    int expected = 0;
    // Stops at the last message sent or after 2 s of silence. Messages missing at the end do not
    // fail inside the loop; the count after it catches them.
    while (auto call = b->nextCall("onMessage", 2s)) {
        ASSERT_EQ(call->arguments.at(1).stringAt("txt"), text + std::to_string(expected));
        if (++expected == sent)
            break;
    }
    EXPECT_EQ(expected, sent);
    EXPECT_EQ(rosterNames(*a), std::vector<std::string>({"User-A", "User-B"}));
}

TEST(RoomApp, DroppingASlowMemberWhoseNameIsClaimedSkipsNoOneElse)
{
    // The slow member is dropped in the middle of a fan-out while a newcomer's claim on its
    // name waits for it to answer a ping: the takeover must not reshape the room under the
    // fan-out, which would skip the member after it.
    ServerConfig config = TestServer::quickConfig();
    config.connectionLimits.memberQueueLimit = 64 * 1024;
    // The sender goes as fast as it can, past the call rate bound, which is not under test here.
    config.roomLimits.maxCallsPerSecond = config.roomLimits.callBurst = 1e6;
    // Long enough for the flood to overrun the slow member while the claim on its name is still
    // waiting for the ping.
    config.connectionLimits.probeTimeout = 2500ms;
    TestServer server(config);
    // Joins before A, so that in a fan-out in join order A is the member right after it, the one
    // that would be skipped.
    auto slow = join(server, "User-S", Meeting, 4096); // reads nothing from here on
    auto a = join(server, "User-A");
    // The slow member must have been silent for a while, or the claim would find it alive and be
    // refused without a probe.
    std::this_thread::sleep_for(300ms);
    TestClient twin;
    // Opened before the flood starts: the loop below waits for the connections to fall from three
    // to two, and without the twin there would be two from the start.
    ASSERT_TRUE(twin.open(server.room()));
    bool tookOver = false;
    std::thread claiming([&] {
        tookOver = twin.connect("zendra", {AmfValue::string("User-S"), AmfValue::string(Meeting)});
    });

    const std::string text(4000, 'z');
    int sent = 0;
    bool dropped = false;
    for (; sent < 4000 && !dropped; ++sent) {
        sendMessage(*a, Meeting, "User-A", chat(text + std::to_string(sent)));
        if (sent % 10 == 9) {
            a->pumpFor(5ms);
            // Counts connections, not members: the twin may take the freed place at once, and the
            // room would then have two members again.
            dropped = server.onServer([](Server& s) { return s.connectionCount() == 2; });
        }
    }
    // The thread writes tookOver, so it may be read only after this.
    claiming.join();
    ASSERT_TRUE(dropped);
    EXPECT_TRUE(tookOver);
    // A is both the sender and the member at risk, so its own copies show whether a fan-out passed
    // it over.
    const auto got = messages(*a, static_cast<size_t>(sent));
    ASSERT_EQ(got.size(), static_cast<size_t>(sent));
    for (int i = 0; i < sent; ++i)
        EXPECT_EQ(got[static_cast<size_t>(i)].second.stringAt("txt"), text + std::to_string(i)) << i;
}

TEST(RoomApp, AMemberPublishesUnderItsOwnNameAndItsRoomMayPlayIt)
{
    TestServer server;
    auto a = join(server, "User-A");
    auto b = join(server, "User-B");
    auto c = join(server, "User-C", "other");

    const uint32_t voice = a->createStream();
    ASSERT_TRUE(a->publish(voice, "User-A"));
    std::string code;
    EXPECT_FALSE(b->publish(b->createStream(), "User-A", &code));
    EXPECT_EQ(code, "NetStream.Publish.BadName") << "nobody publishes under another's name";

    // Both ask for the same stream name, each from its own room. They play before any audio is
    // sent, so B should get all of it from the config on.
    for (TestClient* member : {b.get(), c.get()}) {
        member->pumpFor(50ms);
        // Drops the room's notices, so that the lines taken later come from the play alone.
        member->clear();
        member->play(member->createStream(), "User-A");
    }
    a->session().sendAudio(voice, 0, audioConfig());
    a->session().sendAudio(voice, 23, audioFrame(1));
    a->flush();
    const std::vector<std::string> start = {
        "begin", "status NetStream.Play.Reset", "status NetStream.Play.Start", "data |RtmpSampleAccess"};
    auto withAudio = start;
    withAudio.insert(withAudio.end(), {"audio 0 config", "audio 0 frame 1"});
    // Six lines: the four that start a play, then the config and one frame.
    EXPECT_EQ(takeLines(*b, 6), withAudio);
    EXPECT_EQ(takeLines(*c, 0), std::vector<std::string>())
        << "another room's member waits for a stream of its own room";
}

TEST(RoomApp, ReferencesInARecordStillPointIntoItOnceRelayed)
{
    // AMF0 references count the objects of the whole message. Relayed in "onMessage", the
    // record loses the sender's command object before it, so its references must shift;
    // one into the command object has nothing to point at and is refused.
    TestServer server;
    auto a = join(server, "User-A");
    auto b = join(server, "User-B");
    // Builds the message by hand because the test needs a real object in the command object's
    // place: it takes number 0 and so moves the numbering of the record that follows.
    auto sendWithCommandObject = [&](const AmfValue& record) {
        const rtmp::Bytes payload = rtmp::encodeCommand({"sendMessage", 0, AmfValue::object({}),
            {AmfValue::string(Meeting), AmfValue::string("User-A"), record}});
        rtmp::ChunkWriter writer; // on a chunk stream of its own, past the client session
        rtmp::Bytes bytes;
        writer.write({rtmp::MessageType::CommandAmf0, 10, 0, 0}, payload, bytes);
        a->writeRaw(bytes);
    };
    // Takes the record by value, so the caller's record stays unchanged.
    auto withMember = [](AmfValue record, AmfValue member) {
        record.set("r", std::move(member));
        return record;
    };

    // The command object is object 0, the record object 1 and its member "r" object 2.
    sendWithCommandObject(withMember(chat("x"), AmfValue::reference(0)));
    AmfValue inner = withMember(chat("y"), AmfValue::object({{"v", AmfValue::number(1)}}));
    // Reference 2 is the member "r" just added, so this record refers only to itself and may be
    // relayed.
    inner.set("again", AmfValue::reference(2));
    sendWithCommandObject(inner);

    // Asks for two although one is due, so that a wrongly relayed first record would be noticed;
    // the missing one costs the 1 s wait.
    const auto got = messages(*b, 2, 1s);
    ASSERT_EQ(got.size(), 1u) << "only the record whose references stay inside it";
    // Without the command object the record is object 0 and "r" object 1, so the reference sent as
    // 2 must arrive as 1.
    AmfValue relayed = withMember(chat("y"), AmfValue::object({{"v", AmfValue::number(1)}}));
    relayed.set("again", AmfValue::reference(1));
    EXPECT_EQ(got[0].second, relayed);
    EXPECT_FALSE(b->isClosed());
}

TEST(RoomApp, ABurstOfChangesGivesEachMemberOneNoticeAndItsReplyTheFinalRoster)
{
    TestServer server;
    auto a = join(server, "User-A");
    std::vector<std::unique_ptr<TestClient>> watchers;
    for (const char* name : {"User-W1", "User-W2", "User-W3"})
        watchers.push_back(join(server, name));
    std::this_thread::sleep_for(1500ms); // past every spacing and hold of the joins
    for (auto& watcher : watchers) {
        watcher->pumpFor(20ms);
        watcher->clear();
    }

    // Fifty status changes that the server reads at once.
    for (int i = 0; i < 50; ++i) {
        // The calls pile up in the session until the flush below, so they go out together. The
        // status alternates from "free" to "pub" and back, which makes each call a real change and
        // not a repeat.
        a->session().call("setStatus",
            {AmfValue::string(Meeting), AmfValue::string("User-A"), AmfValue::string(i % 2 ? "free" : "pub"),
                AmfValue::string("NULL")});
    }
    // The loop ends on "free" (i = 49), so this is one more change, and "pub" can only be the
    // state after the last call.
    a->session().call("setStatus",
        {AmfValue::string(Meeting), AmfValue::string("User-A"), AmfValue::string("pub"),
            AmfValue::string("NULL")});
    a->flush();
    for (auto& watcher : watchers) {
        ASSERT_TRUE(watcher->nextCall("participantChanged")) << "the first change after quiet";
        // A joined first, so its record is at index 0. Asking after the notice is what settles the
        // member's debt: the roster it gets already holds the later changes.
        auto reply = ask(*watcher, "getParticipants", {AmfValue::string(Meeting)});
        ASSERT_TRUE(reply && !reply->isError);
        EXPECT_EQ(reply->arguments.at(0).elements().at(0).stringAt("status"), "pub") << "the final roster";
    }
    auto wait = 300ms; // folded notices would come after one spacing, 40 ms here
    for (auto& watcher : watchers) {
        EXPECT_FALSE(watcher->nextCall("participantChanged", wait)) << "its answer carried every change";
        // The first wait has given late notices to the other watchers time to arrive too, so a
        // short look is enough for them.
        wait = 20ms;
    }

    // After quiet a change is told at once: before a message sent right after it.
    setStatus(*a, Meeting, "User-A", "free");
    sendMessage(*a, Meeting, "User-A", chat("after the change"));
    for (auto& watcher : watchers) {
        // Takes whichever of the two calls comes first, so the check is on their order and not
        // merely on the arrival of both.
        auto first = watcher->next([](const rtmp::SessionEvent& e) {
            auto* call = std::get_if<rtmp::CallRequest>(&e);
            return call && (call->name == "participantChanged" || call->name == "onMessage");
        });
        ASSERT_TRUE(first);
        EXPECT_EQ(std::get<rtmp::CallRequest>(*first).name, "participantChanged");
    }
}

TEST(RoomApp, CallsPastTheRateBoundAreRefusedAndTheMemberStays)
{
    TestServer server;
    auto a = join(server, "User-A");
    auto b = join(server, "User-B");
    constexpr int Sent = 1000;
    for (int i = 0; i < Sent; ++i) {
        // An accepted sendMessage sends no reply even when one is asked for, so the replies
        // counted below are the refusals.
        a->session().call("sendMessage", {AmfValue::string(Meeting), AmfValue::string("User-A"), move(i, i)},
            rtmp::Session::Reply::Expected);
    }
    a->flush();
    int refused = 0;
    while (
        auto reply = a->next(
            [](const rtmp::SessionEvent& e) { return std::holds_alternative<rtmp::CallReply>(e); }, 500ms)) {
        const auto& r = std::get<rtmp::CallReply>(*reply);
        ASSERT_TRUE(r.isError);
        EXPECT_EQ(r.arguments.at(0).stringAt("description"), "Too many calls: at most 200 a second.");
        ++refused;
    }
    // Of 1000 calls the burst lets 400 through, so at most 600 are refused. The lower limit of 500
    // allows for 100 more accepted by the refill, half a second's worth at 200 a second.
    EXPECT_GE(refused, Sent - 400 - 100) << "a burst of 400, then 200 a second";
    EXPECT_LE(refused, Sent - 400);

    // Others get exactly what was accepted (the burst, then what the refill let through), in
    // order; the sender stays and is heard again.
    const auto got = messages(*b, static_cast<size_t>(Sent - refused));
    ASSERT_EQ(got.size(), static_cast<size_t>(Sent - refused));
    double last = -1;
    for (size_t i = 0; i < got.size(); ++i) {
        const double x = got[i].second.find("x")->asNumber();
        // The burst covers the first 400 calls without a gap, so x runs from 0 to 399. After that
        // calls get through only as the refill allows: x may jump but must keep growing.
        if (i < 400) {
            ASSERT_EQ(x, static_cast<double>(i));
        }
        ASSERT_GT(x, last);
        last = x;
    }
    EXPECT_TRUE(noMessageWithin(*b, 300ms));
    // At 200 calls a second, 100 ms gives back about 20, more than the one needed next.
    std::this_thread::sleep_for(100ms);
    sendMessage(*a, Meeting, "User-A", chat("still here"));
    const auto later = messages(*b, 1);
    ASSERT_EQ(later.size(), 1u);
    EXPECT_EQ(later[0].second.stringAt("txt"), "still here");
    EXPECT_FALSE(a->isClosed());
}

TEST(RoomApp, RepliesAMemberAskedForAreBoundedApartFromTheRoomsTraffic)
{
    // A member asks for the roster again and again without reading. What it asked for does
    // not make it "too slow" for the room; past its own bound its requests go unanswered,
    // and once it reads it is told to ask again.
    ServerConfig config = TestServer::quickConfig();
    // Five rosters of 13 KB would already pass this limit, so the asker would soon be dropped if
    // its replies were counted against it.
    config.connectionLimits.memberQueueLimit = 64 * 1024;
    TestServer server(config);
    auto asker = join(server, "User-Asker", Meeting, 4096);
    std::vector<std::unique_ptr<TestClient>> others;
    // With its long name in both userName and playname, a record comes to about 320 bytes; 41 of
    // them make the 13 KB.
    for (int i = 0; i < 40; ++i)
        others.push_back(join(server, longName(i))); // a roster of about 13 KB
    std::this_thread::sleep_for(1200ms);
    asker->pumpFor(50ms);
    asker->clear();

    constexpr int Asked = 390; // within the call burst; 5 MB of replies, past the bound of 4 MiB
    for (int i = 0; i < Asked; ++i)
        asker->session().call("getParticipants", {AmfValue::string(Meeting)}, rtmp::Session::Reply::Expected);
    asker->flush();
    // Lets the server work through the requests first, so that the message is sent while the
    // asker's replies are still backed up.
    std::this_thread::sleep_for(300ms);
    sendMessage(*others[0], Meeting, longName(0), chat("to everyone"));
    std::this_thread::sleep_for(300ms);

    int replies = 0;
    // Now the asker reads, until no reply has come for 500 ms. The count must lie between none and
    // all: some were answered before the bound was reached, the rest dropped.
    while (asker->next(
        [](const rtmp::SessionEvent& e) { return std::holds_alternative<rtmp::CallReply>(e); }, 500ms))
        ++replies;
    EXPECT_FALSE(asker->isClosed()) << "not dropped for what it asked";
    EXPECT_GT(replies, 0);
    EXPECT_LT(replies, Asked) << "its own bound";
    const auto got = messages(*asker, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second.stringAt("txt"), "to everyone");
    ASSERT_TRUE(asker->nextCall("participantChanged", 2s)) << "owed a roster";
    // The 40 others and the asker itself; a request is answered again once the backlog is gone.
    EXPECT_EQ(rosterNames(*asker).size(), 41u);
}
