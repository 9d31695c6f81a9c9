// An edge and its origin as two servers in this process, with our own test clients as
// publishers and players: exact messages, and origins that fail in every way a network can.

#include "server/OriginPulls.h"
#include "server/support/LivePeer.h"
#include "server/support/MediaHelpers.h"
#include "server/support/TestClient.h"
#include "server/support/TestServer.h"
#include "support/LoopbackAddress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>

using namespace server;
using namespace server::test;
using rtmp::AmfValue;
using Lines = std::vector<std::string>;

namespace {

const std::string Meeting = "meeting";
// For origins that need a port known in advance: one that goes away and returns at the same
// endpoint, and BadOrigin. The others listen on port 0 and let the system choose.
constexpr uint16_t LivePort = 1937;

// Metadata, both configurations and a group of pictures: key `tag`, two inter frames.
void startGroup(Peer& peer, uint8_t tag)
{
    peer.metadata(AmfValue::ecmaArray({{"width", AmfValue::number(640)}}));
    peer.video(0, videoConfig());
    peer.audio(0, audioConfig());
    peer.video(0, keyframe(tag));
    // Tags let a test tell frames apart in the described lines: startGroup(peer, 7) sends key 7,
    // inter 8 and inter 9. The cast is needed because adding to a uint8_t yields an int.
    peer.video(33, interframe(uint8_t(tag + 1)));
    peer.video(66, interframe(uint8_t(tag + 2)));
}

// With port 0 the real port is known only once the server listens, so edges are configured from
// `origin.live()` and not from this value.
ServerConfig originConfig(const std::string& host = "127.0.0.1", uint16_t port = 0)
{
    ServerConfig config = TestServer::quickConfig();
    config.roomServing = Serving::Off;
    config.live = {host, port};
    return config;
}

// The retry times are short so that a test sees several attempts within a second. A test that
// needs the pull to survive a change of players passes a longer `linger`.
ServerConfig edgeConfig(const asio::ip::tcp::endpoint& origin, std::chrono::milliseconds linger = 300ms)
{
    ServerConfig config = TestServer::quickConfig();
    config.roomServing = Serving::Off;
    OriginConfig pull;
    pull.host = origin.address().to_string();
    pull.port = origin.port();
    pull.app = "hls";
    pull.linger = linger;
    pull.retryFirst = 100ms;
    pull.retryMax = 400ms;
    config.origin = pull;
    return config;
}

// The stream is read through onServer and inspect, not directly from the test's thread. On an
// origin, an edge's pull counts as one player, however many the edge has. An unknown stream gives
// 0, the same as one without players.
size_t playersAt(TestServer& server)
{
    return server.onServer([](Server& s) {
        return s.liveApp().inspect([](LiveApp& live) {
            const LiveStream* stream = live.streams().find(Meeting);
            return stream ? stream->playerCount() : size_t(0);
        });
    });
}

// Waits up to `timeout` for `condition`, looking every 20 ms.
template<class F> bool eventually(F condition, std::chrono::milliseconds timeout = 5s)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Reads until a line of `client` ends with `suffix`; the lines up to it, or empty.
Lines linesUntil(TestClient& client, const std::string& suffix, std::chrono::milliseconds timeout = 5s)
{
    // Only the end of a line is compared, so "key 1" matches whatever timestamp the player's clock
    // gave the frame. A timeout or a closed connection returns an empty list even if lines were
    // read, so callers check for that first.
    Lines lines;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline && !client.isClosed()) {
        client.pumpFor(10ms);
        for (const rtmp::SessionEvent& event : client.events()) {
            const auto* control = std::get_if<rtmp::UserControlReceived>(&event);
            // A ping can arrive between any two messages and would upset comparisons of exact
            // sequences.
            if (control && control->event == rtmp::UserControlEvent::PingRequest)
                continue;
            lines.push_back(describe(event));
            if (lines.back().ends_with(suffix)) {
                // This also drops events that came in the same batch after the match, so a later
                // read does not see them.
                client.clear();
                return lines;
            }
        }
        client.clear();
    }
    return {};
}

// Compares whole lines, unlike linesUntil, which looks at the ending only.
bool contains(const Lines& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

const Lines FeedStart = {"begin", "status NetStream.Play.PublishNotify"};
// A waiting player's first feed starts its play.
const Lines FirstFeedStart = PlayStart + Lines {"status NetStream.Play.PublishNotify"};
// What a player holds of startGroup(peer, 1), and once inter frame 4 followed.
const Lines FirstGroup = {"data onMetaData", "video 0 config", "audio 0 config", "video 0 key 1",
    "video 33 inter 2", "video 66 inter 3"};

// What a player gets from the cache when it joins after inter frame 4: the whole group since the
// keyframe, not just the newest frame.
const Lines CachedGroup = FirstGroup + Lines {"video 100 inter 4"};

} // namespace

TEST(EdgeRelay, OnePullFeedsEveryPlayerOfTheEdgeAndLaterPlayersStartFromItsCache)
{
    TestServer origin(originConfig());
    ASSERT_TRUE(origin.isListening());
    // The origin has to be listening before this line, since its live endpoint goes into the
    // edge's configuration.
    TestServer edge(edgeConfig(origin.live()));
    ASSERT_TRUE(edge.isListening());
    Peer presenter = publisher(origin);
    startGroup(presenter, 1);

    Peer first = player(edge);
    // The 11 lines are the 4 of PlayStart, the notice that a feed began, and the 6 of FirstGroup.
    EXPECT_EQ(takeLines(*first.client, 11), FirstFeedStart + FirstGroup);
    presenter.video(100, interframe(4));
    EXPECT_EQ(takeLines(*first.client, 1), Lines {"video 100 inter 4"});

    // The second player is served from the edge's cache, without a second pull.
    Peer second = player(edge);
    // Again 11 lines, but made up differently: 4 of PlayStart and 7 of CachedGroup. No
    // PublishNotify comes, because the stream already had its feed when this player joined.
    EXPECT_EQ(takeLines(*second.client, 11), PlayStart + CachedGroup);
    // The single player at the origin is the edge's pull; a second pull would make it 2.
    EXPECT_EQ(playersAt(origin), 1u);
    presenter.video(133, interframe(5));
    EXPECT_EQ(takeLines(*first.client, 1), Lines {"video 133 inter 5"});
    EXPECT_EQ(takeLines(*second.client, 1), Lines {"video 133 inter 5"});
}

TEST(EdgeRelay, TheOriginMayBeNamedByItsHostName)
{
    TestServer origin(originConfig());
    ServerConfig config = edgeConfig(origin.live());
    config.origin->host = "localhost"; // resolved at each attempt, not an address literal
    TestServer edge(config);
    Peer presenter = publisher(origin);
    startGroup(presenter, 1);
    Peer viewer = player(edge);
    // Arrival of the group is enough here; the exact sequence is checked in the test above.
    EXPECT_FALSE(linesUntil(*viewer.client, "inter 3").empty());
}

TEST(EdgeRelay, ThePullOutlivesItsLastPlayerByTheLingerAndThenEnds)
{
    TestServer origin(originConfig());
    // The linger has to cover both changes of player and the 300 ms sleep below; with the default
    // of 300 ms the pull could end in between and take the cache with it.
    TestServer edge(edgeConfig(origin.live(), 3000ms));
    Peer presenter = publisher(origin);
    startGroup(presenter, 1);
    presenter.video(100, interframe(4));
    Peer first = player(edge);
    ASSERT_FALSE(linesUntil(*first.client, "inter 4").empty());
    first->close();

    // Back within the linger: the cache is still warm.
    Peer again = player(edge);
    // A pull started anew would show here as an additional PublishNotify, so the exact match
    // proves that the old one still runs.
    EXPECT_EQ(takeLines(*again.client, 11), PlayStart + CachedGroup);
    again->close();

    // While nobody plays on the edge, the pull keeps its cache current.
    presenter.video(133, keyframe(5));
    presenter.video(166, interframe(6));
    std::this_thread::sleep_for(300ms); // for the frames to pass the origin and the edge
    Peer third = player(edge);
    // The new keyframe has replaced the cached group, so frames 1 to 4 are gone. The player's
    // clock starts at the first frame it gets: 133 becomes 0 and 166 becomes 33.
    const Lines newGroup = {
        "data onMetaData", "video 0 config", "audio 0 config", "video 0 key 5", "video 33 inter 6"};
    EXPECT_EQ(takeLines(*third.client, 9), PlayStart + newGroup);
    third->close();

    // The linger of 3 seconds runs from the last player's leaving and fits within the 5 seconds
    // that eventually waits by default.
    EXPECT_TRUE(eventually([&] { return playersAt(origin) == 0; })) << "the pull ends";
    // Both have to go: the pull itself, and the stream entry that it fed.
    EXPECT_TRUE(edge.onServer([](Server& s) {
        return s.liveApp().inspect(
            [](LiveApp& live) { return live.pulls()->size() == 0 && !live.streams().find(Meeting); });
    })) << "and the edge forgets the stream";
    // The origin's own publisher must not be touched by the end of the pull. The stream is certain
    // to exist here because the presenter is still connected.
    EXPECT_EQ(origin.onServer([](Server& s) {
        return s.liveApp().inspect(
            [](LiveApp& live) { return live.streams().find(Meeting)->hasPublisher(); });
    }),
        true);
}

TEST(EdgeRelay, PlayersWaitThroughALostOriginAndGetTheStreamWhenItIsBack)
{
    // A fixed address and port, because the second origin must appear exactly where the edge's
    // configuration points.
    const std::string host = testsupport::ownLoopbackAddress();
    auto origin = std::make_unique<TestServer>(originConfig(host, LivePort));
    ASSERT_TRUE(origin->isListening());
    TestServer edge(edgeConfig(origin->live()));
    auto presenter = std::make_unique<Peer>(publisher(*origin));
    startGroup(*presenter, 1);
    Peer viewer = player(edge);
    ASSERT_FALSE(linesUntil(*viewer.client, "inter 3").empty());

    // The presenter goes first, as it is a client of the server destroyed next.
    presenter.reset();
    origin.reset();
    const Lines lost = linesUntil(*viewer.client, "status NetStream.Play.UnpublishNotify");
    EXPECT_TRUE(contains(lost, "eof")) << "the player sees the stream end, not a frozen picture";
    // With pauses of 100 to 400 ms between attempts, this window sees the pull fail while the
    // player is connected.
    viewer->pumpFor(500ms); // several failed retries
    EXPECT_FALSE(viewer->isClosed());
    // The player was told once that the stream ended; a further status here would mean that failed
    // attempts are passed on to it.
    for (const rtmp::SessionEvent& event : viewer->events())
        EXPECT_EQ(describe(event).find("status"), std::string::npos) << describe(event);
    // Emptied so that `resumed` below starts with the first message after the outage.
    viewer->clear();

    origin = std::make_unique<TestServer>(originConfig(host, LivePort));
    ASSERT_TRUE(origin->isListening());
    Peer back = publisher(*origin);
    // Tag 7 sets the new group apart from the first one, so a stale keyframe from the edge's cache
    // could not pass for it.
    startGroup(back, 7);
    const Lines resumed = linesUntil(*viewer.client, "key 7");
    ASSERT_FALSE(resumed.empty());
    EXPECT_EQ(resumed.front(), "begin");
    EXPECT_TRUE(contains(resumed, "status NetStream.Play.PublishNotify"));
}

TEST(EdgeRelay, AnOriginThatRefusesAnUnpublishedNameIsAskedAgainUntilItIsPublished)
{
    ServerConfig strict = originConfig();
    // This origin answers the play of an unpublished name with an error; the edge has to treat
    // that as a reason to retry and not hand it to its player.
    strict.unpublishedPlay = UnpublishedPlay::NotFound;
    TestServer origin(strict);
    TestServer edge(edgeConfig(origin.live()));
    Peer viewer = player(edge);
    // Just longer than the first retry pause of 100 ms, so a refusal has had time to reach the
    // edge.
    viewer->pumpFor(150ms);
    EXPECT_EQ(takeLines(*viewer.client, 0), Lines()) << "the edge's player waits, refused nothing";
    viewer->pumpFor(600ms);
    EXPECT_FALSE(viewer->isClosed());
    EXPECT_TRUE(viewer->events().empty());

    Peer presenter = publisher(origin);
    startGroup(presenter, 1);
    // The list holds everything since the player joined, so equality also shows that the refused
    // attempts left no trace in it.
    const Lines started = linesUntil(*viewer.client, "inter 3");
    EXPECT_EQ(started, FirstFeedStart + FirstGroup);
}

TEST(EdgeRelay, APullOfANameOurOriginDoesNotPublishYetWaitsOnOneConnection)
{
    // Such an origin says nothing until the publisher comes: the pull must not take that
    // for a failed setup and reconnect over and over.
    TestServer origin(originConfig());
    ServerConfig config = edgeConfig(origin.live());
    // Far shorter than the 800 ms watched below: if waiting for a publisher counted as an
    // unfinished connection, the pull would be dropped and made again within that time.
    config.connectionLimits.connectTimeout = 200ms;
    TestServer edge(config);
    Peer viewer = player(edge);
    // The pull must have arrived before the count is taken, or its first connection would look
    // like a reconnect.
    ASSERT_TRUE(eventually([&] { return playersAt(origin) == 1; }));
    // Counts connections accepted, not those present: a quick reconnect raises it, while playersAt
    // could read 1 both before and after.
    const auto accepted = [&] {
        return origin.onServer(
            [](Server& s) { return s.connections().metrics().trafficOf("live").accepted; });
    };
    const uint64_t before = accepted();
    viewer->pumpFor(800ms);
    EXPECT_EQ(accepted(), before) << "one connection, kept";
    EXPECT_EQ(playersAt(origin), 1u);

    Peer presenter = publisher(origin);
    startGroup(presenter, 1);
    EXPECT_EQ(linesUntil(*viewer.client, "inter 3"), FirstFeedStart + FirstGroup);
}

TEST(EdgeRelay, ALocalPublisherTakesTheNameFromThePullAndGivesItBack)
{
    TestServer origin(originConfig());
    TestServer edge(edgeConfig(origin.live()));
    Peer presenter = publisher(origin);
    startGroup(presenter, 1);
    Peer viewer = player(edge);
    ASSERT_FALSE(linesUntil(*viewer.client, "inter 3").empty());

    Peer local = publisher(edge);
    // The four lines are the end of the pulled feed followed by the start of the local one; the
    // player keeps its connection and its play throughout.
    EXPECT_EQ(takeLines(*viewer.client, 4),
        Lines({"eof", "status NetStream.Play.UnpublishNotify", "begin",
            "status NetStream.Play.PublishNotify"}));
    EXPECT_TRUE(eventually([&] { return playersAt(origin) == 0; })) << "the pull stops";
    presenter.video(100, interframe(4));
    local.video(0, keyframe(9));
    // The local frame was sent with time 0 but arrives as 66, where the last pulled frame had left
    // the player's clock, so time does not run backwards. The origin's frame at 100 must not
    // appear.
    EXPECT_EQ(linesUntil(*viewer.client, "key 9").back(), "video 66 key 9")
        << "the local frames, on the player's clock, and none of the origin's";

    local->close();
    // Key 1 comes from the origin's cached group, sent again to the new pull. Only the ending is
    // matched because its time on the player's clock is no longer 0.
    const Lines back = linesUntil(*viewer.client, "key 1");
    ASSERT_FALSE(back.empty()) << "the pull resumes for the players left behind";
    // One status marks the end of the local feed, the other the start of the resumed pull.
    EXPECT_TRUE(contains(back, "status NetStream.Play.UnpublishNotify"));
    EXPECT_TRUE(contains(back, "status NetStream.Play.PublishNotify"));
    EXPECT_EQ(playersAt(origin), 1u);
}

namespace {

// An origin that misbehaves: it accepts connections and counts them, and either never says
// a word or, once asked to play, sends a message longer than any publisher may.
class BadOrigin {
public:
    enum class Fault { Silent, Oversized };

    BadOrigin(const std::string& host, Fault fault)
        : m_acceptor(m_io, {asio::ip::make_address(host), LivePort})
        , m_fault(fault)
    {
        // The first accept is queued before the thread starts, since run() returns at once when
        // the io_context has no work.
        accept();
        m_thread = std::thread([this] { m_io.run(); });
    }
    ~BadOrigin()
    {
        // Stopping and joining come before the members are destroyed, so no handler can run on a
        // socket or peer that is already gone.
        m_io.stop();
        m_thread.join();
    }
    int accepted() const { return m_accepted; }

private:
    // Holds the buffer together with the socket, because an asynchronous read needs both until its
    // handler runs; the handlers keep the object alive through a shared_ptr.
    struct Peer {
        explicit Peer(asio::ip::tcp::socket s)
            : socket(std::move(s))
        { }
        asio::ip::tcp::socket socket;
        rtmp::Session session {rtmp::Role::Server};
        std::array<uint8_t, 16384> buffer {};
    };

    void accept()
    {
        m_acceptor.async_accept([this](const std::error_code& error, asio::ip::tcp::socket socket) {
            if (error)
                return;
            ++m_accepted;
            auto peer = std::make_shared<Peer>(std::move(socket));
            if (m_fault == Fault::Oversized)
                read(peer);
            // Keeping the peer holds its socket open. Without this a silent connection would close
            // as soon as the handler returned, and the edge would see a disconnect instead of
            // silence.
            m_peers.push_back(peer);
            // Each accept takes one connection, so it is renewed here to receive the edge's next
            // attempt.
            accept();
        });
    }

    void read(const std::shared_ptr<Peer>& peer)
    {
        peer->socket.async_read_some(
            asio::buffer(peer->buffer), [this, peer](const std::error_code& error, size_t n) {
                // Returning without another read ends the exchange with this peer; the socket
                // stays open in m_peers.
                if (error
                    || peer->session.receive(rtmp::ByteView(peer->buffer.data(), n))
                        != rtmp::Session::ReceiveStatus::Ok)
                    return;
                while (auto event = peer->session.pollEvent()) {
                    if (auto* connect = std::get_if<rtmp::ConnectRequest>(&*event))
                        peer->session.acceptConnect(connect->transactionId);
                    if (auto* play = std::get_if<rtmp::PlayRequest>(&*event)) {
                        peer->session.sendStatus(
                            play->streamId, rtmp::makeStatusInfo("status", "NetStream.Play.Start", ""));
                        // The payload is 9 MiB, or 9437184 bytes, sent after the start status so
                        // that it reaches the edge as media of a running play.
                        peer->session.sendVideo(play->streamId, 0, rtmp::Bytes(9 * 1024 * 1024, 0x17));
                    }
                }
                const rtmp::Bytes out = peer->session.takeOutputBytes();
                std::error_code ignored;
                // The edge is expected to drop the connection partway through the large message,
                // so a write error is no failure here; the next read reports it and ends the
                // exchange.
                asio::write(peer->socket, asio::buffer(out), ignored);
                read(peer);
            });
    }

    // Declared first and so destroyed last, because the acceptor and the peers' sockets belong to
    // it.
    asio::io_context m_io;
    asio::ip::tcp::acceptor m_acceptor;
    Fault m_fault;
    std::vector<std::shared_ptr<Peer>> m_peers;
    std::atomic<int> m_accepted {0};
    std::thread m_thread;
};

} // namespace

TEST(EdgeRelay, AnOriginThatIsSilentOrSendsBeyondAPublishersBoundsIsDroppedAndRetried)
{
    for (const BadOrigin::Fault fault : {BadOrigin::Fault::Silent, BadOrigin::Fault::Oversized}) {
        SCOPED_TRACE(fault == BadOrigin::Fault::Silent ? "silent" : "oversized");
        // The fault's value, 0 or 1, gives each round its own address, as BadOrigin uses the same
        // port in both.
        const std::string host = testsupport::ownLoopbackAddress(int(fault));
        BadOrigin origin(host, fault);
        ServerConfig config = edgeConfig({asio::ip::make_address(host), LivePort});
        // This limit is what ends a silent connection. The third attempt comes after two timeouts
        // of 300 ms and two pauses of at most 400 ms, about 1.4 seconds, well within the 5
        // allowed.
        config.connectionLimits.connectTimeout = 300ms;
        TestServer edge(config);
        Peer viewer = player(edge);
        EXPECT_EQ(takeLines(*viewer.client, 0), Lines()) << "waits for a feed";
        // Three connections mean the first attempt and two retries, so the edge did not give up
        // after one failure.
        EXPECT_TRUE(eventually([&] { return origin.accepted() >= 3; })) << "dropped and retried";
        viewer->pumpFor(100ms);
        EXPECT_FALSE(viewer->isClosed());
        for (const rtmp::SessionEvent& event : viewer->events())
            EXPECT_EQ(std::get_if<rtmp::MediaReceived>(&event), nullptr)
                << "nothing of it reaches the player";
    }
}
