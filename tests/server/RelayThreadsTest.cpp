// The live relay with its players spread over several threads: what each player gets must
// not depend on which thread runs it or on what the other threads do meanwhile.

#include "server/support/LivePeer.h"
#include "server/support/MediaHelpers.h"
#include "server/support/TestClient.h"
#include "server/support/TestServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <thread>

using namespace server;
using namespace server::test;
using Lines = std::vector<std::string>;

namespace {

const std::string Meeting = "meeting";
const size_t Threads = TestServer::quickConfig().relayThreads;

// A publisher on a thread of its own that sends a frame every `period`, a keyframe every
// tenth, until stopped; frame i has timestamp 10 * i and tag i % 256.
class Source {
public:
    Source(TestServer& server, std::chrono::milliseconds period)
        : m_peer(connected(server))
    {
        EXPECT_TRUE(m_peer->publish(m_peer.stream, Meeting));
        m_peer->session().sendVideo(m_peer.stream, 0, videoConfig());
        m_thread = std::thread([this, period] {
            for (uint32_t i = 0; !m_stop; ++i) {
                const auto tag = static_cast<uint8_t>(i % 256);
                m_peer->session().sendVideo(
                    m_peer.stream, 10 * i, i % 10 == 0 ? keyframe(tag) : interframe(tag));
                m_peer->flush();
                m_sent = i + 1;
                std::this_thread::sleep_for(period);
            }
        });
    }
    ~Source() { stop(); }

    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    uint32_t sent() const { return m_sent; }

private:
    Peer m_peer;
    std::atomic<bool> m_stop = false;
    std::atomic<uint32_t> m_sent = 0;
    std::thread m_thread;
};

// The live connections each relay thread runs.
std::vector<size_t> liveConnectionsByThread(TestServer& server)
{
    return server.onServer([](Server& s) {
        std::vector<size_t> counts;
        s.forEachConnectionSet([&](ConnectionSet& set) {
            size_t live = 0;
            for (const auto& [id, connection] : set.all())
                live += connection->app() == "live" ? 1 : 0;
            counts.push_back(live);
        });
        counts.erase(counts.begin()); // the main thread's: the room application's only
        return counts;
    });
}

size_t playerCount(TestServer& server)
{
    return server.onServer([](Server& s) {
        return s.liveApp().inspect([](LiveApp& live) {
            const LiveStream* stream = live.streams().find(Meeting);
            return stream ? stream->playerCount() : 0;
        });
    });
}

// The media lines of `lines` from the first video keyframe on, with timestamps shifted to
// start at 0: what a player that joined at that keyframe must get, frame for frame.
Lines fromFirstKeyframe(const Lines& lines)
{
    Lines media;
    for (const std::string& line : lines) {
        if (line.starts_with("video ") && line.find(" config") == std::string::npos)
            media.push_back(line);
    }
    return media;
}

Lines framesFrom(uint32_t first, uint32_t count, uint32_t clockStart)
{
    Lines lines;
    for (uint32_t i = first; i < first + count; ++i)
        lines.push_back("video " + std::to_string(10 * i - clockStart) + (i % 10 == 0 ? " key " : " inter ")
            + std::to_string(i % 256));
    return lines;
}

} // namespace

TEST(RelayThreads, PlayersOnEveryThreadGetEveryFrameInOrder)
{
    TestServer server;
    std::vector<Peer> players;
    for (size_t i = 0; i < 2 * Threads; ++i)
        players.push_back(player(server));
    const std::vector<size_t> spread = liveConnectionsByThread(server);
    ASSERT_EQ(spread.size(), Threads);
    for (size_t count : spread)
        EXPECT_GE(count, 2u) << "every thread runs players";

    Peer source = connected(server);
    ASSERT_TRUE(source->publish(source.stream, Meeting));
    source->session().sendVideo(source.stream, 0, videoConfig());
    constexpr uint32_t Frames = 300;
    for (uint32_t i = 0; i < Frames; ++i) {
        const auto tag = static_cast<uint8_t>(i % 256);
        source->session().sendVideo(source.stream, 10 * i, i % 10 == 0 ? keyframe(tag) : interframe(tag));
        source->session().sendAudio(source.stream, 10 * i + 5, audioFrame(tag));
    }
    source->flush();

    Lines expected = PlayStart + Lines({"status NetStream.Play.PublishNotify", "video 0 config"});
    for (uint32_t i = 0; i < Frames; ++i) {
        expected.push_back(framesFrom(i, 1, 0).front());
        expected.push_back("audio " + std::to_string(10 * i + 5) + " frame " + std::to_string(i % 256));
    }
    for (size_t i = 0; i < players.size(); ++i)
        EXPECT_EQ(takeLines(*players[i].client, expected.size()), expected) << "player " << i;
}

TEST(RelayThreads, PlayersJoiningAndLeavingWhileFramesFlowStartCleanAndDisturbNoOne)
{
    TestServer server;
    std::vector<Peer> steady;
    for (size_t i = 0; i < Threads; ++i)
        steady.push_back(player(server));
    Source source(server, 2ms);

    // Each newcomer starts at a keyframe, on a clock of its own from 0, and then gets every
    // frame in turn, whichever thread it lands on and whoever leaves meanwhile.
    for (int round = 0; round < 4 * int(Threads); ++round) {
        Peer newcomer = player(server);
        const Lines lines = takeLines(*newcomer.client, 4 + 1 + 12);
        ASSERT_GE(lines.size(), 4u + 1 + 12) << "round " << round;
        EXPECT_EQ(Lines(lines.begin(), lines.begin() + 4), PlayStart);
        EXPECT_EQ(lines[4], "video 0 config");
        const Lines media = fromFirstKeyframe(lines);
        ASSERT_FALSE(media.empty());
        const auto tagAt = media.front().rfind(' ');
        ASSERT_NE(media.front().find(" key "), std::string::npos) << media.front();
        // The first frame's tag gives its number modulo 256; the frames before it in this
        // second are few, so the number is the latest one of that residue.
        const uint32_t tag = std::stoul(media.front().substr(tagAt + 1));
        uint32_t first = tag;
        while (first + 256 < source.sent())
            first += 256;
        EXPECT_EQ(media, framesFrom(first, static_cast<uint32_t>(media.size()), 10 * first))
            << "round " << round;
        if (round % 2 == 0) {
            newcomer->session().closeStream(newcomer.stream);
            newcomer->flush();
        }
    }
    source.stop();
    const uint32_t sent = source.sent();
    Lines expected = PlayStart + Lines({"status NetStream.Play.PublishNotify", "video 0 config"});
    const Lines frames = framesFrom(0, sent, 0);
    expected.insert(expected.end(), frames.begin(), frames.end());
    for (size_t i = 0; i < steady.size(); ++i)
        EXPECT_EQ(takeLines(*steady[i].client, expected.size()), expected) << "steady player " << i;
    EXPECT_EQ(playerCount(server), steady.size());
}

TEST(RelayThreads, APublisherLeavingAndComingBackOnAnotherThreadReachesEveryPlayer)
{
    TestServer server;
    std::vector<Peer> players;
    for (size_t i = 0; i < Threads; ++i)
        players.push_back(player(server));
    // Publishers connect in turn with the players, so each one lands on another thread.
    for (int turn = 0; turn < 3; ++turn) {
        Peer source = connected(server);
        ASSERT_TRUE(source->publish(source.stream, Meeting));
        source->session().sendVideo(source.stream, 5000, keyframe(static_cast<uint8_t>(turn)));
        source->session().sendVideo(source.stream, 5040, interframe(static_cast<uint8_t>(turn)));
        source->flush();
        const Lines start = turn == 0 ? PlayStart : Lines({"begin"});
        // Each publisher's frames follow on the player's clock: 40 ms a publisher.
        const std::string at = std::to_string(40 * turn);
        const Lines expected = start
            + Lines({"status NetStream.Play.PublishNotify", "video " + at + " key " + std::to_string(turn),
                "video " + std::to_string(40 * turn + 40) + " inter " + std::to_string(turn), "eof",
                "status NetStream.Play.UnpublishNotify"});
        source->close();
        for (size_t i = 0; i < players.size(); ++i)
            EXPECT_EQ(takeLines(*players[i].client, expected.size()), expected)
                << "turn " << turn << " player " << i;
    }
}

TEST(RelayThreads, ShutdownWhileFramesFlowClosesEveryConnectionAndEndsEveryThread)
{
    auto server = std::make_unique<TestServer>();
    std::vector<Peer> players;
    for (size_t i = 0; i < 3 * Threads; ++i)
        players.push_back(player(*server, Meeting, i % 3 == 0 ? 4096 : 0)); // some never read
    Source source(*server, 1ms);
    while (source.sent() < 100)
        std::this_thread::sleep_for(5ms);
    server.reset(); // returns once every thread of the server has ended
    source.stop();
    for (size_t i = 0; i < players.size(); ++i)
        EXPECT_TRUE(players[i]->waitClosed()) << "player " << i;
}
