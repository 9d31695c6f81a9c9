/*
 * Joins a client and a server session in memory, with no sockets, and checks what each side
 * reports when the other acts. Calls on a session queue bytes, pump() carries those bytes across
 * until both sides fall silent, and the resulting events are compared as short text lines. Most
 * tests first run connect() and then createStream(), because stream commands need a connected pair
 * and a stream id. Events pile up in the pair until clear(), so a test that reads them by index
 * depends on what was cleared before. Some tests skip pump() and hand a session raw bytes, to
 * control exactly where input is cut or how it is malformed.
 */
#include "rtmp/Session.h"

#include "rtmp/AmfEncoder.h"
#include "rtmp/Overloaded.h"
#include "support/ByteFeeder.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

using namespace rtmp;

namespace {

// The seed makes a session repeatable. The replay test relies on this: it feeds bytes recorded
// with a client of seed 1 to new clients of seed 1, whose handshake has to fit the recorded
// answer.
SessionOptions options(uint64_t seed, uint32_t window = 2500000)
{
    SessionOptions o;
    o.seed = seed;
    o.windowAckSize = window;
    return o;
}

// A client and a server session joined in memory. pump() carries bytes both ways until
// both are quiet, and collects each side's events.
struct Pair {
    // Only the server's options vary between tests; the client uses seed 1 and the default window
    // throughout.
    explicit Pair(SessionOptions serverOptions = options(2))
        : server(Role::Server, serverOptions)
    { }

    // An ASSERT that fails in here leaves pump() but not the test that called it, and the events
    // of that call then stay in the sessions. The same holds for connect() below.
    void pump()
    {
        // Each round goes up and then down, so the server's answer to a request returns in the
        // same round, while the client's answer to that needs another one. The limit of 20 turns
        // two sessions that keep answering each other into a failed check instead of an endless
        // loop.
        for (int round = 0; round < 20 && (client.hasOutput() || server.hasOutput()); ++round) {
            const Bytes up = client.takeOutputBytes();
            toServer.insert(toServer.end(), up.begin(), up.end());
            // When only the server has output, this passes an empty buffer, which must also count
            // as Ok.
            ASSERT_EQ(server.receive(up), Session::ReceiveStatus::Ok) << server.failureReason();
            const Bytes down = server.takeOutputBytes();
            toClient.insert(toClient.end(), down.begin(), down.end());
            ASSERT_EQ(client.receive(down), Session::ReceiveStatus::Ok) << client.failureReason();
        }
        // Events are collected after all bytes have moved. Each side's own order is kept, but
        // nothing tells whether a client event came before a server event.
        while (auto event = client.pollEvent())
            clientEvents.push_back(std::move(*event));
        while (auto event = server.pollEvent())
            serverEvents.push_back(std::move(*event));
    }

    // Connects with the room's three arguments and accepts.
    void connect()
    {
        client.connect(makeConnectObject("zendra", "rtmp://127.0.0.1:1987/zendra/"),
            {AmfValue::string("User-123456"), AmfValue::string("meeting"), AmfValue::string("2")});
        pump();
        // The answer has to name the transaction id of the request, so the connect event must have
        // arrived first. The clear() at the end lets tests count their own events from index 0.
        ASSERT_EQ(serverEvents.size(), 1u);
        server.acceptConnect(std::get<ConnectRequest>(serverEvents[0]).transactionId);
        pump();
        clear();
    }

    // The server session answers createStream by itself, so no accepting step is needed here. The
    // client's event list must be empty beforehand, since the reply is read at index 0; a missing
    // or different event there throws, which fails the test.
    uint32_t createStream()
    {
        client.createStream();
        pump();
        const uint32_t id = std::get<StreamCreated>(clientEvents.at(0)).streamId;
        clear();
        return id;
    }

    // Drops collected events only. Bytes still queued in a session stay queued, and the recordings
    // in toServer and toClient are kept.
    void clear()
    {
        clientEvents.clear();
        serverEvents.clear();
    }

    Session client {Role::Client, options(1)};
    Session server;
    std::vector<SessionEvent> clientEvents;
    std::vector<SessionEvent> serverEvents;
    // Everything pump() has carried in each direction since the pair was made, handshake included.
    // The replay test feeds these to new sessions.
    Bytes toServer;
    Bytes toClient;
};

// Shows a value by its encoded size alone, so two different values of equal size look the same;
// tests that care about content compare the values directly. The string "onMetaData" gives 13B:
// one marker byte, two length bytes and ten characters.
std::string describe(const AmfValue& value)
{
    Bytes bytes;
    encodeAmf0(value, bytes);
    return std::to_string(bytes.size()) + "B";
}

// One line per event, for comparing event sequences.
std::string describe(const SessionEvent& event)
{
    // The visitor needs a branch for each kind of event, so adding a kind to SessionEvent stops
    // this from compiling until it gets a line here. Booleans print as 0 or 1.
    std::ostringstream s;
    std::visit(
        Overloaded {
            [&](const ConnectResult& e) { s << "connect " << e.accepted << ' ' << e.info.stringAt("code"); },
            [&](const ConnectRequest& e) { s << "connect? " << e.app() << ' ' << e.arguments.size(); },
            [&](const CallRequest& e) {
                s << "call " << e.name << ' ' << e.transactionId << ' ' << e.arguments.size();
            },
            [&](const CallReply& e) { s << "reply " << e.transactionId << ' ' << e.isError; },
            [&](const StreamCreated& e) { s << "stream " << e.streamId; },
            [&](const StatusReceived& e) { s << "status " << e.streamId << ' ' << e.code(); },
            [&](const PlayRequest& e) { s << "play " << e.streamId << ' ' << e.name << ' ' << e.start; },
            [&](const PublishRequest& e) { s << "publish " << e.streamId << ' ' << e.name << ' ' << e.type; },
            [&](const PauseRequest& e) {
                s << "pause " << e.streamId << ' ' << e.pause << ' ' << e.milliseconds;
            },
            [&](const SeekRequest& e) { s << "seek " << e.streamId << ' ' << e.milliseconds; },
            [&](const CloseStreamRequest& e) { s << "closeStream " << e.streamId; },
            [&](const DeleteStreamRequest& e) { s << "deleteStream " << e.streamId; },
            [&](const ReceiveMediaRequest& e) { s << "receive " << int(e.type) << ' ' << e.enabled; },
            [&](const DataReceived& e) {
                s << "data " << e.streamId << ' ' << e.name << ' ' << e.timestamp;
                for (const AmfValue& a : e.arguments)
                    s << ' ' << describe(a);
            },
            [&](const MediaReceived& e) {
                // Type, stream, timestamp, size and last byte, which is enough to tell the test
                // tags apart. The casts to int print numbers rather than characters, and an empty
                // payload shows 0 because back() may not be called on it.
                s << "media " << int(e.type) << ' ' << e.streamId << ' ' << e.timestamp << ' '
                  << e.payload->size() << ' ' << int(e.payload->empty() ? 0 : e.payload->back());
            },
            [&](const UserControlReceived& e) {
                s << "control " << int(e.event) << ' ' << e.streamId << ' ' << e.value;
            },
        },
        event);
    return s.str();
}

std::vector<std::string> describe(const std::vector<SessionEvent>& events)
{
    std::vector<std::string> lines;
    for (const SessionEvent& event : events)
        lines.push_back(describe(event));
    return lines;
}

// The last byte is a label that shows up in the media line, so a test can see which tag arrived.
// The size must be at least 1; with exactly 1 the label would replace the first byte.
Bytes videoTag(size_t size, uint8_t last)
{
    Bytes tag(size, 0x42);
    tag[0] = 0x17; // keyframe, AVC
    tag.back() = last;
    return tag;
}

} // namespace

TEST(Session, ConnectCarriesTheCommandObjectAndArguments)
{
    Pair pair;
    // Called before the handshake: held and sent after it.
    pair.client.connect(makeConnectObject("zendra", "rtmp://127.0.0.1:1987/zendra/"),
        {AmfValue::string("User-123456"), AmfValue::string("meeting"), AmfValue::string("2")});
    // This one call covers the handshake, the held connect command and its delivery. The server
    // does not accept by itself: the test has to answer the request.
    pair.pump();
    EXPECT_EQ(pair.client.handshakeForm(), Handshake::Form::Digest);
    EXPECT_EQ(pair.server.handshakeForm(), Handshake::Form::Digest);
    ASSERT_EQ(pair.serverEvents.size(), 1u);
    const auto& request = std::get<ConnectRequest>(pair.serverEvents[0]);
    EXPECT_EQ(request.app(), "zendra");
    EXPECT_EQ(request.tcUrl(), "rtmp://127.0.0.1:1987/zendra/");
    ASSERT_EQ(request.arguments.size(), 3u);
    EXPECT_EQ(request.arguments[0].asString(), "User-123456");
    EXPECT_EQ(request.arguments[2].asString(), "2");

    pair.server.acceptConnect(request.transactionId);
    pair.pump();
    ASSERT_EQ(pair.clientEvents.size(), 1u);
    const auto& result = std::get<ConnectResult>(pair.clientEvents[0]);
    EXPECT_TRUE(result.accepted);
    EXPECT_EQ(result.info.stringAt("code"), "NetConnection.Connect.Success");
    EXPECT_EQ(result.properties.stringAt("fmsVer").substr(0, 4), "FMS/");
    EXPECT_EQ(pair.client.peerWindowAckSize(), 2500000u);
    EXPECT_EQ(pair.server.peerWindowAckSize(), 2500000u); // the client answered Set Peer Bandwidth
}

TEST(Session, RejectedConnect)
{
    Pair pair;
    pair.client.connect(makeConnectObject("zendra", "rtmp://h/zendra/"));
    pair.pump();
    // The text given here reaches the client as the description, next to a code that the session
    // fills in.
    pair.server.rejectConnect(std::get<ConnectRequest>(pair.serverEvents.at(0)).transactionId, "No room.");
    pair.pump();
    const auto& result = std::get<ConnectResult>(pair.clientEvents.at(0));
    EXPECT_FALSE(result.accepted);
    EXPECT_EQ(result.info.stringAt("code"), "NetConnection.Connect.Rejected");
    EXPECT_EQ(result.info.stringAt("description"), "No room.");
}

TEST(Session, PlayingAStream)
{
    Pair pair;
    pair.connect();
    const uint32_t id = pair.createStream();
    EXPECT_EQ(id, 1u);
    pair.client.play(id, "meeting");
    pair.client.setBufferLength(id, 500);
    pair.pump();
    // play() was given no start, and the event reads -2000. The buffer length travels as user
    // control event 3, with the stream id and the milliseconds.
    EXPECT_EQ(
        describe(pair.serverEvents), std::vector<std::string>({"play 1 meeting -2000", "control 3 1 500"}));

    AmfValue meta =
        AmfValue::ecmaArray({{"width", AmfValue::number(1280)}, {"height", AmfValue::number(720)}});
    pair.server.sendStreamEvent(UserControlEvent::StreamBegin, id);
    pair.server.sendStatus(id, makeStatusInfo("status", "NetStream.Play.Start", "Start live"));
    pair.server.sendData(id, "onMetaData", {meta});
    pair.server.sendVideo(id, 0, videoTag(9000, 1));
    pair.server.sendAudio(id, 0, Bytes {0xAF, 0x00, 0x12, 0x10});
    pair.server.sendVideo(id, 40, videoTag(300, 2));
    pair.server.sendStreamEvent(UserControlEvent::StreamEof, id);
    pair.pump();
    // The order must match the order of the send calls, although they use different kinds of
    // messages. In the audio line, 8 is the message type, 4 the size and 16 the last byte, 0x10.
    EXPECT_EQ(describe(pair.clientEvents),
        std::vector<std::string>({
            "control 0 1 0",
            "status 1 NetStream.Play.Start",
            "data 1 onMetaData 0 " + describe(meta),
            "media 9 1 0 9000 1",
            "media 8 1 0 4 16",
            "media 9 1 40 300 2",
            "control 1 1 0",
        }));
    EXPECT_EQ(std::get<DataReceived>(pair.clientEvents[2]).arguments.at(0).find("width")->asNumber(), 1280);
}

TEST(Session, PublishingAndStreamCommands)
{
    Pair pair;
    pair.connect();
    const uint32_t id = pair.createStream();
    pair.client.publish(id, "meeting");
    AmfValue meta = AmfValue::ecmaArray({{"framerate", AmfValue::number(15)}});
    pair.client.sendData(id, "@setDataFrame", {AmfValue::string("onMetaData"), meta});
    pair.client.sendVideo(id, 0, videoTag(5000, 7));
    pair.client.pause(id, Session::Pausing::Pause, 1500);
    pair.client.seek(id, 3000);
    pair.client.receiveAudio(id, Session::Receiving::Off);
    pair.client.receiveVideo(id, Session::Receiving::On);
    pair.client.closeStream(id);
    pair.client.deleteStream(id);
    pair.pump();
    // Publishing without a type reads as live. The receive lines name the media by message type, 8
    // for audio and 9 for video, followed by off or on. Closing a stream does not free it, so the
    // delete that follows still arrives as its own event.
    EXPECT_EQ(describe(pair.serverEvents),
        std::vector<std::string>({
            "publish 1 meeting live",
            "data 1 @setDataFrame 0 13B " + describe(meta),
            "media 9 1 0 5000 7",
            "pause 1 1 1500",
            "seek 1 3000",
            "receive 8 0",
            "receive 9 1",
            "closeStream 1",
            "deleteStream 1",
        }));
    EXPECT_EQ(pair.createStream(), 1u); // the id was released
}

TEST(Session, CallsWithAndWithoutAReply)
{
    Pair pair;
    pair.connect();
    AmfValue record =
        AmfValue::object({{"a", AmfValue::string("onSendMsg")}, {"txt", AmfValue::string("你好")}});
    // A call that expects no reply returns 0 and is sent with transaction id 0, so the other side
    // can tell that nobody waits for an answer.
    EXPECT_EQ(
        pair.client.call("sendMessage", {AmfValue::string("meeting"), AmfValue::string("User-1"), record}),
        0);
    const double asked =
        pair.client.call("getParticipants", {AmfValue::string("meeting")}, Session::Reply::Expected);
    EXPECT_GT(asked, 0);
    pair.pump();
    ASSERT_EQ(pair.serverEvents.size(), 2u);
    const auto& message = std::get<CallRequest>(pair.serverEvents[0]);
    EXPECT_EQ(message.name, "sendMessage");
    EXPECT_EQ(message.transactionId, 0);
    EXPECT_EQ(message.arguments.at(2), record);
    const auto& roster = std::get<CallRequest>(pair.serverEvents[1]);
    EXPECT_EQ(roster.transactionId, asked);

    AmfValue list = AmfValue::strictArray({AmfValue::object({{"userName", AmfValue::string("User-1")}})});
    pair.server.replyResult(roster.transactionId, {list});
    pair.server.replyResult(999, {}); // a reply to nothing asked: dropped
    pair.server.call("onMessage", {AmfValue::string("User-2"), record});
    pair.pump();
    // The id is a double, which the event line prints without decimals; std::to_string on the
    // double would add six of them, hence the cast to int.
    EXPECT_EQ(describe(pair.clientEvents),
        std::vector<std::string>({"reply " + std::to_string(int(asked)) + " 0", "call onMessage 0 2"}));
    EXPECT_EQ(std::get<CallReply>(pair.clientEvents[0]).arguments.at(0), list);

    const double again = pair.client.call("getParticipants", {}, Session::Reply::Expected);
    pair.pump();
    // The request is looked up before clear() empties the list, and it is the last one because
    // earlier calls are still there. Clearing after the reply is queued loses nothing and puts the
    // error at index 0 after the next pump.
    pair.server.replyError(std::get<CallRequest>(pair.serverEvents.back()).transactionId, {AmfValue::null()});
    pair.clear();
    pair.pump();
    const auto& error = std::get<CallReply>(pair.clientEvents.at(0));
    EXPECT_EQ(error.transactionId, again);
    EXPECT_TRUE(error.isError);

    // Arguments encoded once for many peers read as the same reply.
    const double third = pair.client.call("getParticipants", {}, Session::Reply::Expected);
    pair.pump();
    // Holds just the encoded arguments; the transaction id is passed separately, since it differs
    // from peer to peer.
    Bytes encoded;
    encodeAmf0(list, encoded);
    pair.server.replyResultEncoded(std::get<CallRequest>(pair.serverEvents.back()).transactionId, encoded);
    pair.clear();
    pair.pump();
    const auto& shared = std::get<CallReply>(pair.clientEvents.at(0));
    EXPECT_EQ(shared.transactionId, third);
    EXPECT_FALSE(shared.isError);
    EXPECT_EQ(shared.arguments, std::vector<AmfValue>({list}));
}

TEST(Session, PingIsAnsweredAndReported)
{
    Pair pair;
    pair.connect();
    // The client returns the same value as event 7 without help from the application, and still
    // reports the ping as event 6.
    pair.server.sendPingRequest(123456);
    pair.pump();
    EXPECT_EQ(describe(pair.clientEvents), std::vector<std::string>({"control 6 0 123456"}));
    EXPECT_EQ(describe(pair.serverEvents), std::vector<std::string>({"control 7 0 123456"}));
}

TEST(Session, AcknowledgesWithinThePeersWindow)
{
    Pair pair(options(2, 4000));
    pair.connect();
    const uint32_t id = pair.createStream();
    for (uint32_t i = 0; i < 20; ++i)
        pair.server.sendVideo(id, i * 40, videoTag(1000, 0));
    // Read before anything is carried, so bytes that are only queued count too: 20 tags of 1000
    // bytes plus their headers come to more than 20000.
    const uint64_t queued = pair.server.unacknowledgedBytes();
    EXPECT_GT(queued, 20000u);
    pair.pump();
    // The client acknowledged everything up to its last read (one pump carries it all).
    EXPECT_LT(pair.server.unacknowledgedBytes(), 4000u);
    EXPECT_EQ(pair.server.bytesSent(), pair.client.bytesReceived());
    EXPECT_EQ(pair.client.bytesSent(), pair.server.bytesReceived());
}

TEST(Session, OneSharedEncodingServesManyPlayers)
{
    Pair first;
    Pair second;
    first.connect();
    second.connect();
    const uint32_t id = first.createStream();
    // The encoded message has the stream id in its header, so one buffer fits both players only if
    // their ids are equal.
    ASSERT_EQ(second.createStream(), id);
    // Both players got other video first, so their writers have state on that chunk stream.
    first.server.sendVideo(id, 0, videoTag(100, 1));
    second.server.sendVideo(id, 10, videoTag(50, 1));
    first.pump();
    second.pump();
    first.clear();
    second.clear();

    const Bytes tag = videoTag(10000, 9);
    const EncodedMessage encoded =
        Session::encodeShared(MessageType::Video, id, 40, tag, first.server.outChunkSize());
    for (Pair* pair : {&first, &second}) {
        const uint64_t before = pair->server.bytesSent();
        ASSERT_TRUE(pair->server.sendEncoded(encoded));
        // The byte count grows as soon as the message is queued, by the size of the whole buffer,
        // chunk headers included.
        EXPECT_EQ(pair->server.bytesSent() - before, encoded.bytes->size());
        const std::vector<SharedBytes> out = pair->server.takeOutput();
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0].get(), encoded.bytes.get()); // the very buffer, no copy
        ASSERT_EQ(pair->client.receive(*out[0]), Session::ReceiveStatus::Ok);
        pair->server.sendVideo(id, 80, videoTag(10000, 3)); // compressed against the shared one
        // Carries the second video and also collects the event of the shared one, which the client
        // received directly above.
        pair->pump();
        EXPECT_EQ(describe(pair->clientEvents),
            std::vector<std::string>({"media 9 1 40 10000 9", "media 9 1 80 10000 3"}));
    }

    // The shared buffer is already cut into chunks of the first server's size. A session with
    // 128-byte chunks refuses it and queues nothing.
    SessionOptions small = options(5);
    small.chunkSize = 128;
    Session other(Role::Server, small);
    EXPECT_FALSE(other.sendEncoded(encoded));
    EXPECT_FALSE(other.hasOutput());
}

TEST(Session, SameEventsWhereverTheInputIsCut)
{
    // A whole conversation recorded once, then the server's bytes replayed to fresh clients
    // and the client's bytes to fresh servers, cut at every byte boundary. Small chunks
    // keep it short while every message still spans several.
    SessionOptions small = options(2);
    small.chunkSize = 128;
    Pair pair(small);
    pair.connect();
    const uint32_t id = pair.createStream();
    pair.client.play(id, "meeting");
    pair.pump();
    pair.server.sendStatus(id, makeStatusInfo("status", "NetStream.Play.Start", "Start live"));
    pair.server.sendData(id, "onMetaData", {AmfValue::ecmaArray({{"width", AmfValue::number(640)}})});
    pair.server.sendVideo(id, 0, videoTag(300, 4));
    // 0x01000000 is one more than the three timestamp bytes of a chunk header can hold. The next
    // video has the same length and comes 64 ms later, so it also tests a small step from an
    // extended time.
    pair.server.sendVideo(id, 0x01000000, videoTag(200, 5)); // extended timestamp
    pair.server.sendVideo(id, 0x01000040, videoTag(200, 6));
    pair.server.call("onBWDone", {});
    pair.pump();

    // Runs one side alone on recorded bytes and returns its events as lines. The role decides the
    // options, which must equal those of the recording so that the handshake fits. A client also
    // has to repeat its two requests, because a reply to something it never asked is dropped.
    auto replay = [&small](Role role, const Bytes& bytes, const std::vector<size_t>& cut) {
        Session session(role, role == Role::Client ? options(1) : small);
        if (role == Role::Client) {
            session.connect(AmfValue::object()); // transaction ids 1 and 2, as recorded
            session.createStream();
        }
        std::vector<SessionEvent> events;
        testsupport::feedPieces(bytes, cut, [&](ByteView piece) {
            EXPECT_EQ(session.receive(piece), Session::ReceiveStatus::Ok) << session.failureReason();
            // Polled after each piece, so an event that is split over several pieces must appear
            // once, when its last byte is in.
            while (auto event = session.pollEvent())
                events.push_back(std::move(*event));
        });
        EXPECT_FALSE(session.hasPartialInput());
        return describe(events);
    };
    // The uncut replay is the reference for all the cut ones. The client's 8 lines are the connect
    // result, the stream, the status, the metadata, three videos and the final call.
    const auto clientLines = replay(Role::Client, pair.toClient, {pair.toClient.size()});
    const auto serverLines = replay(Role::Server, pair.toServer, {pair.toServer.size()});
    ASSERT_EQ(clientLines.size(), 8u);
    ASSERT_EQ(serverLines.size(), 3u);
    // Cuts inside the handshake itself are the handshake test's; these start a few bytes
    // before its end, where the chunk stream begins.
    const size_t handshakeEnd = 1 + 2 * Handshake::BlockSize;
    for (const auto& cut : testsupport::everyCut(pair.toClient.size())) {
        // Applies to cuts into two pieces; others run in full. With blocks of 1536 bytes the
        // handshake ends at 3073, so the first cut tried is after byte 3065.
        if (cut.size() == 2 && cut[0] + 8 < handshakeEnd)
            continue;
        ASSERT_EQ(replay(Role::Client, pair.toClient, cut), clientLines) << "cut at " << cut[0];
    }
    for (const auto& cut : testsupport::everyCut(pair.toServer.size())) {
        if (cut.size() == 2 && cut[0] + 8 < handshakeEnd)
            continue;
        ASSERT_EQ(replay(Role::Server, pair.toServer, cut), serverLines) << "cut at " << cut[0];
    }
}

TEST(Session, TellsACutOffConnection)
{
    Pair pair;
    pair.connect();
    const uint32_t id = pair.createStream();
    pair.server.sendVideo(id, 0, videoTag(6000, 1));
    const Bytes bytes = pair.server.takeOutputBytes();
    // Input that stops inside a message is not an error, since the rest may still come.
    // hasPartialInput() is what tells a clean end from a connection lost halfway.
    EXPECT_EQ(pair.client.receive(ByteView(bytes).first(bytes.size() - 1)), Session::ReceiveStatus::Ok);
    EXPECT_TRUE(pair.client.hasPartialInput());
    EXPECT_EQ(pair.client.receive(ByteView(bytes).last(1)), Session::ReceiveStatus::Ok);
    EXPECT_FALSE(pair.client.hasPartialInput());

    Session fresh(Role::Server, options(3));
    EXPECT_FALSE(fresh.hasPartialInput());
    fresh.receive(Bytes {3, 0, 0});
    EXPECT_TRUE(fresh.hasPartialInput()); // inside the handshake
}

TEST(Session, PeerViolationsFailTheSessionWithAReason)
{
    // Each case: bytes a connected client sends after the handshake and connect.
    auto command = [](std::vector<AmfValue> values, uint32_t streamId = 0) {
        Bytes payload;
        encodeAmf0(values, payload);
        Bytes chunk = {0x08, 0, 0, 0};
        chunk.push_back(static_cast<uint8_t>(payload.size() >> 16));
        chunk.push_back(static_cast<uint8_t>(payload.size() >> 8));
        chunk.push_back(static_cast<uint8_t>(payload.size()));
        chunk.push_back(20);
        chunk.insert(chunk.end(), {static_cast<uint8_t>(streamId), 0, 0, 0});
        Bytes out;
        for (size_t offset = 0; offset < payload.size(); offset += 4096) {
            if (offset)
                out.push_back(0xC8);
            else
                out.insert(out.end(), chunk.begin(), chunk.end());
            out.insert(out.end(), payload.begin() + static_cast<std::ptrdiff_t>(offset),
                payload.begin() + static_cast<std::ptrdiff_t>(std::min(payload.size(), offset + 4096)));
        }
        return out;
    };
    // The name "play", the number 0, and then objects that each open inside field "o" of the one
    // before. None is closed, and a level costs just four bytes.
    Bytes bomb = {0x02, 0x00, 0x04, 'p', 'l', 'a', 'y', 0x00, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 100; ++i)
        bomb.insert(bomb.end(), {0x03, 0x00, 0x01, 'o'});
    Bytes bombChunk = {0x08, 0, 0, 0, 0, 0, static_cast<uint8_t>(bomb.size()), 20, 1, 0, 0, 0};
    bombChunk.insert(bombChunk.end(), bomb.begin(), bomb.end());

    struct Case {
        const char* name;
        Bytes bytes;
        const char* reason;
    };
    // Each reason is a part of the expected failure text. 0x49 starts a shortened header on chunk
    // stream 9, which has had no full one to build on. The huge message declares 0xF00000 bytes,
    // 15728640, and sends no payload, so the length alone must be refused.
    const Case cases[] = {
        {"compressed header first", {0x49, 0, 0, 0, 0, 0, 1, 20, 5}, "without a full header"},
        {"chunk size 0", {0x02, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 0, 0, 0, 0, 0}, "chunk size 0"},
        {"short control message", {0x02, 0, 0, 0, 0, 0, 2, 5, 0, 0, 0, 0, 0, 0}, "of 2 bytes"},
        {"short user control", {0x02, 0, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 0, 1},
            "user control event 0 of 3 bytes"},
        {"AMF nesting bomb", bombChunk, "nesting deeper"},
        {"command without a name", command({AmfValue::number(1)}), "command without a name"},
        {"stream name too long",
            command({AmfValue::string("play"), AmfValue::number(0), AmfValue::null(),
                        AmfValue::string(std::string(2000, 'n'))},
                1),
            "stream name of 2000 bytes"},
        {"second connect", command({AmfValue::string("connect"), AmfValue::number(1), AmfValue::object()}),
            "connect called twice"},
        {"huge message", {0x08, 0, 0, 0, 0xF0, 0, 0, 9, 1, 0, 0, 0}, "exceeds the limit"},
    };
    // Failure is final for a session, so every case needs a new pair. The single byte sent
    // afterwards checks that a failed session takes no more input.
    for (const Case& c : cases) {
        Pair pair;
        pair.connect();
        EXPECT_EQ(pair.server.receive(c.bytes), Session::ReceiveStatus::Failed) << c.name;
        EXPECT_NE(pair.server.failureReason().find(c.reason), std::string::npos)
            << c.name << ": " << pair.server.failureReason();
        EXPECT_EQ(pair.server.receive(Bytes {0x03}), Session::ReceiveStatus::Failed)
            << c.name << " stays failed";
    }

    Session server(Role::Server, options(4));
    // 1537 bytes are a complete first message of the handshake, one version byte and a block of
    // 1536, so the version is the reason for refusal and not a lack of input.
    EXPECT_EQ(server.receive(Bytes(1537, 6)), Session::ReceiveStatus::Failed);
    EXPECT_NE(server.failureReason().find("version 6"), std::string::npos);
}

TEST(Session, BoundsTheStreamsAPeerHolds)
{
    SessionOptions few = options(2);
    few.limits.maxStreams = 2;
    Pair pair(few);
    pair.connect();
    EXPECT_EQ(pair.createStream(), 1u);
    EXPECT_EQ(pair.createStream(), 2u);
    // Done by hand because createStream() above would clear the event that holds the refusal.
    // Going over the limit gives stream id 0 and an error code, and the connection goes on.
    pair.client.createStream();
    pair.pump();
    const auto& refused = std::get<StreamCreated>(pair.clientEvents.at(0));
    EXPECT_EQ(refused.streamId, 0u);
    EXPECT_EQ(refused.info.stringAt("code"), "NetConnection.Call.Failed");
    EXPECT_TRUE(pair.serverEvents.empty());
    EXPECT_FALSE(pair.server.isFailed());
}

TEST(Session, StopWithAFalseNameClosesTheStream)
{
    Pair pair;
    pair.connect();
    const uint32_t id = pair.createStream();
    // A publish command whose name is the boolean false is reported as a close, not as a publish
    // request.
    pair.client.call("publish", {AmfValue::boolean(false)}, Session::Reply::None, id);
    pair.pump();
    EXPECT_EQ(describe(pair.serverEvents), std::vector<std::string>({"closeStream 1"}));
}

TEST(Session, SplitsAggregateMessages)
{
    Pair pair;
    pair.connect();
    pair.createStream();
    // Two FLV tags with timestamps 1000 and 1040, sent as one aggregate at 5000.
    Bytes aggregate;
    // Each tag is 11 header bytes, 3 body bytes and a 4-byte trailer holding 14, the size of
    // header and body. The body ends in the low byte of the time: 232 for 1000 and 16 for 1040.
    for (uint32_t t : {1000u, 1040u}) {
        const Bytes body = {0x27, 0x01, static_cast<uint8_t>(t & 0xFF)};
        aggregate.insert(aggregate.end(),
            {9, 0, 0, 3, static_cast<uint8_t>(t >> 16), static_cast<uint8_t>(t >> 8), static_cast<uint8_t>(t),
                0, 0, 0, 0});
        aggregate.insert(aggregate.end(), body.begin(), body.end());
        aggregate.insert(aggregate.end(), {0, 0, 0, 14});
    }
    // A full header on chunk stream 6 with time 0x1388, which is 5000, length 36, type 22 and
    // stream 1, the id created above.
    Bytes chunk = {0x06, 0, 0x13, 0x88, 0, 0, static_cast<uint8_t>(aggregate.size()), 22, 1, 0, 0, 0};
    chunk.insert(chunk.end(), aggregate.begin(), aggregate.end());
    ASSERT_EQ(pair.client.receive(chunk), Session::ReceiveStatus::Ok) << pair.client.failureReason();
    pair.pump();
    // The first tag takes the time of the aggregate and later ones keep their distance from it:
    // 5000, then 5000 + (1040 - 1000) = 5040.
    EXPECT_EQ(describe(pair.clientEvents),
        std::vector<std::string>({"media 9 1 5000 3 232", "media 9 1 5040 3 16"}));

    chunk[chunk.size() - 5] = 0x50; // the last tag's size now runs past the end
    // Index 33 skips the 12-byte chunk header, the first tag with its trailer (14 + 4) and three
    // more bytes, which lands on the low byte of the second tag's size. It now claims 80 bytes
    // where 7 are left.
    chunk[12 + 14 + 4 + 3] = 0x50;
    EXPECT_EQ(pair.client.receive(chunk), Session::ReceiveStatus::Failed);
    EXPECT_NE(pair.client.failureReason().find("aggregate"), std::string::npos)
        << pair.client.failureReason();
}
