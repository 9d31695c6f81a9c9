#include "server/support/LivePeer.h"
#include "server/support/MediaHelpers.h"
#include "server/support/TestClient.h"
#include "server/support/TestServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

using namespace server;
using namespace server::test;
using rtmp::AmfValue;
using Lines = std::vector<std::string>;

namespace {

const std::string Meeting = "meeting";

AmfValue metadataRecord()
{
    return AmfValue::ecmaArray({{"duration", AmfValue::number(0)}, {"width", AmfValue::number(640)},
        {"height", AmfValue::number(360)}, {"framerate", AmfValue::number(30)}});
}

} // namespace

TEST(LiveRelay, APlayerStartsAtTheLastKeyframeOnItsOwnClock)
{
    TestServer server;
    Peer source = publisher(server);
    source.metadata(metadataRecord());
    source.video(0, videoConfig());
    source.audio(0, audioConfig());
    source.video(1000, keyframe(1));
    source.audio(1010, audioFrame(2));
    source.video(1033, interframe(3));
    source.video(2000, keyframe(4));
    source.audio(2010, audioFrame(5));
    source.video(2033, interframe(6));
    source->pumpFor(100ms);

    Peer first = player(server);
    const Lines fastStart = {"data onMetaData", "video 0 config", "audio 0 config", "video 0 key 4",
        "audio 10 frame 5", "video 33 inter 6"};
    EXPECT_EQ(takeLines(*first.client, 10), PlayStart + fastStart);

    source.video(2066, interframe(7));
    EXPECT_EQ(takeLines(*first.client, 1), Lines({"video 66 inter 7"}));

    Peer second = player(server); // the same group of pictures: the same clock
    EXPECT_EQ(takeLines(*second.client, 11), PlayStart + fastStart + Lines({"video 66 inter 7"}));

    source.video(3000, keyframe(8));
    source.video(3033, interframe(9));
    for (Peer* p : {&first, &second})
        EXPECT_EQ(takeLines(*p->client, 2), Lines({"video 1000 key 8", "video 1033 inter 9"}));

    // New metadata reaches the players as sent.
    source.metadata(metadataRecord());
    auto data = first->next(
        [](const rtmp::SessionEvent& e) { return std::holds_alternative<rtmp::DataReceived>(e); });
    ASSERT_TRUE(data);
    const auto& received = std::get<rtmp::DataReceived>(*data);
    EXPECT_EQ(received.name, "onMetaData");
    ASSERT_EQ(received.arguments.size(), 1u);
    EXPECT_EQ(received.arguments[0], metadataRecord());
}

TEST(LiveRelay, WaitingPlayersGetEachPublisherInTurnWithAMonotonicClock)
{
    TestServer server;
    Peer watcher = player(server);
    watcher->pumpFor(150ms);
    EXPECT_EQ(takeLines(*watcher.client, 0), Lines()) << "waits for a publisher, told nothing yet";

    Peer first = publisher(server);
    first.video(0, videoConfig());
    first.video(0, keyframe(1));
    first.video(33, interframe(2));
    EXPECT_EQ(takeLines(*watcher.client, 8),
        PlayStart
            + Lines({"status NetStream.Play.PublishNotify", "video 0 config", "video 0 key 1",
                "video 33 inter 2"}))
        << "the first publisher starts the play";

    first->session().closeStream(first.stream);
    first->flush();
    EXPECT_EQ(first->nextStatus(), "NetStream.Unpublish.Success");
    EXPECT_EQ(takeLines(*watcher.client, 2), Lines({"eof", "status NetStream.Play.UnpublishNotify"}));

    Peer second = publisher(server);
    second.video(5000, videoConfig());
    second.video(5000, keyframe(3));
    second.video(5040, interframe(4));
    EXPECT_EQ(takeLines(*watcher.client, 5),
        Lines({"begin", "status NetStream.Play.PublishNotify", "video 33 config", "video 33 key 3",
            "video 73 inter 4"}));

    second->close(); // a publisher that goes away unannounced ends its stream the same way
    EXPECT_EQ(takeLines(*watcher.client, 2), Lines({"eof", "status NetStream.Play.UnpublishNotify"}));
}

TEST(LiveRelay, TheNotFoundOptionAnswersPlaysOfUnpublishedNames)
{
    ServerConfig config = TestServer::quickConfig();
    config.unpublishedPlay = UnpublishedPlay::NotFound;
    TestServer server(config);
    Peer early = player(server);
    EXPECT_EQ(early->nextStatus(), "NetStream.Play.StreamNotFound");

    Peer source = publisher(server);
    Peer late = player(server);
    EXPECT_EQ(takeLines(*late.client, 4), PlayStart);
}

TEST(LiveRelay, OnePublisherPerNameUntilItStopsAnswering)
{
    TestServer server;
    Peer first = publisher(server);
    first.video(0, keyframe(1));
    Peer watcher = player(server);
    takeLines(*watcher.client, 5);

    // Silent long enough to be probed, but it answers the ping.
    std::this_thread::sleep_for(300ms);
    Peer rival = connected(server);
    std::thread answering([&] { first->pumpFor(800ms); });
    std::string code;
    EXPECT_FALSE(rival->publish(rival.stream, Meeting, &code));
    EXPECT_EQ(code, "NetStream.Publish.BadName");
    answering.join();

    // Now it reads nothing: the next publisher of the name takes over.
    Peer comeback = connected(server);
    EXPECT_TRUE(comeback->publish(comeback.stream, Meeting));
    EXPECT_TRUE(first->waitClosed());
    comeback.video(0, keyframe(2));
    EXPECT_EQ(takeLines(*watcher.client, 5),
        Lines({"eof", "status NetStream.Play.UnpublishNotify", "begin", "status NetStream.Play.PublishNotify",
            "video 0 key 2"}));
}

TEST(LiveRelay, ASlowPlayerSkipsToTheNextKeyframeWhileOthersGetEverything)
{
    ServerConfig config = TestServer::quickConfig();
    // Above what one burst of the publisher's input makes (a read handler can relay half a
    // megabyte before the flush), so that only a player that does not read falls behind.
    config.connectionLimits.playerQueueHigh = 1024 * 1024;
    config.connectionLimits.playerQueueLow = 256 * 1024;
    TestServer server(config);
    Peer source = publisher(server);
    source.video(0, videoConfig());
    Peer fast = player(server);
    Peer slow = player(server, Meeting, 4096);
    takeLines(*fast.client, 5);

    // Publishes frames [from, to) at a publisher's pace while the given players read.
    auto publish = [&](int from, int to, std::vector<TestClient*> readers) {
        std::atomic<bool> sent = false;
        std::vector<std::thread> reading;
        for (TestClient* reader : readers)
            reading.emplace_back([&sent, reader] {
                while (!sent)
                    reader->pumpFor(5ms);
                reader->pumpFor(300ms);
            });
        for (int i = from; i < to; ++i) {
            const uint8_t tag = static_cast<uint8_t>(i);
            source.video(i * 33, i % 30 == 0 ? keyframe(tag, 8000) : interframe(tag, 8000));
            if (i % 20 == 19)
                std::this_thread::sleep_for(5ms);
        }
        sent = true;
        for (auto& thread : reading)
            thread.join();
    };
    constexpr int Stalled = 1000;
    constexpr int Frames = 1300;
    publish(0, Stalled, {fast.client.get()}); // the slow player reads nothing meanwhile
    publish(Stalled, Frames, {fast.client.get(), slow.client.get()});
    const uint64_t skipped = server.onServer([](Server& s) {
        return s.liveApp().inspect(
            [](LiveApp& live) { return live.streams().find(Meeting)->skippedFrames(); });
    });

    auto frames = [](TestClient& client) {
        std::vector<rtmp::MediaReceived> media;
        for (auto& event : client.events()) {
            if (auto* m = std::get_if<rtmp::MediaReceived>(&event); m && (*m->payload)[1] != 0x00)
                media.push_back(*m);
        }
        return media;
    };
    const auto atFast = frames(*fast.client);
    ASSERT_EQ(atFast.size(), size_t(Frames)) << "the fast player gets every frame";
    for (int i = 0; i < Frames; ++i)
        ASSERT_EQ(atFast[i].timestamp, uint32_t(i * 33));

    // The slow one got a prefix, then, after the gap, everything from a keyframe on.
    const auto atSlow = frames(*slow.client);
    int gaps = 0;
    for (size_t i = 1; i < atSlow.size(); ++i) {
        if (atSlow[i].timestamp != atSlow[i - 1].timestamp + 33) {
            ++gaps;
            EXPECT_EQ((*atSlow[i].payload)[0] >> 4, 1) << "resumes at a keyframe, at " << atSlow[i].timestamp;
        }
    }
    EXPECT_GE(gaps, 1);
    EXPECT_EQ(atSlow.size() + skipped, size_t(Frames)) << "every frame was either sent or skipped";
    ASSERT_FALSE(atSlow.empty());
    EXPECT_EQ(atSlow.back().timestamp, uint32_t((Frames - 1) * 33)) << "it caught up with the live edge";
}

TEST(LiveRelay, AStalledPlayerIsDroppedAfterTheSendTimeout)
{
    ServerConfig config = TestServer::quickConfig();
    config.connectionLimits.sendTimeout = 300ms;
    TestServer server(config);
    Peer source = publisher(server);
    Peer stalled = player(server, Meeting, 4096);
    Peer healthy = player(server);
    for (int i = 0; i < 400; ++i) {
        source.video(i * 33, i % 30 == 0 ? keyframe(0, 8000) : interframe(0, 8000));
        if (i % 20 == 19) {
            healthy->pumpFor(20ms);
            healthy->clear();
        }
    }
    healthy->pumpFor(500ms);
    EXPECT_EQ(server.onServer([](Server& s) {
        return s.liveApp().inspect([](LiveApp& live) { return live.streams().find(Meeting)->playerCount(); });
    }),
        1u);
    EXPECT_FALSE(healthy->isClosed());
}

TEST(LiveRelay, APublisherThatSendsGarbageIsDropped)
{
    TestServer server;
    Peer source = publisher(server);
    source.video(0, keyframe(1));
    Peer watcher = player(server);
    takeLines(*watcher.client, 5);

    // A chunk whose message is longer than any bound: a type 0 header declaring 16 MiB.
    source->writeRaw({0x04, 0, 0, 0, 0xff, 0xff, 0xff, 0x09, 1, 0, 0, 0, 0x17});
    EXPECT_TRUE(source->waitClosed());
    EXPECT_EQ(takeLines(*watcher.client, 2), Lines({"eof", "status NetStream.Play.UnpublishNotify"}));
    EXPECT_FALSE(watcher->isClosed());
}

TEST(LiveRelay, TwoNewcomersCannotBothTakeOverASilentPublisher)
{
    TestServer server;
    Peer silent = publisher(server);
    std::this_thread::sleep_for(300ms);

    // Both ask while the same probe of the silent holder is out. The first to be answered
    // takes over; the other must then find a live publisher, not replace it unnoticed.
    Peer a = connected(server);
    Peer b = connected(server);
    std::string codes[2];
    auto attempt = [](Peer& peer, std::string& code) {
        if (peer->publish(peer.stream, Meeting, &code))
            code = "NetStream.Publish.Start";
        peer->pumpFor(1200ms); // answers the probe that a rival's attempt sends
    };
    std::thread first([&] { attempt(a, codes[0]); });
    attempt(b, codes[1]);
    first.join();

    EXPECT_TRUE(silent->waitClosed());
    std::vector<std::string> sorted(std::begin(codes), std::end(codes));
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, Lines({"NetStream.Publish.BadName", "NetStream.Publish.Start"}));
}

TEST(LiveRelay, AConnectionUsesNoMoreStreamsThanItMayCreate)
{
    // Plays on stream ids it never created, each of a different name: without a bound one
    // connection would make the server hold any number of streams and players.
    TestServer server;
    Peer greedy = connected(server);
    const uint32_t allowed = rtmp::SessionLimits().maxStreams;
    for (uint32_t id = 1; id <= allowed; ++id)
        greedy->play(id, "name" + std::to_string(id));
    greedy->pumpFor(100ms);
    EXPECT_FALSE(greedy->isClosed());
    EXPECT_TRUE(server.onServer([](Server& s) {
        return s.liveApp().inspect([](LiveApp& live) { return live.streams().find("name16") != nullptr; });
    }));

    greedy->play(allowed + 1, "one too many");
    EXPECT_TRUE(greedy->waitClosed());
    EXPECT_FALSE(server.onServer([](Server& s) {
        return s.liveApp().inspect(
            [](LiveApp& live) { return live.streams().find("one too many") != nullptr; });
    }));

    // Publishes that wait for the probe of a silent holder count as much.
    Peer silent = publisher(server);
    std::this_thread::sleep_for(300ms);
    Peer waiting = connected(server);
    for (uint32_t id = 1; id <= allowed + 1; ++id)
        waiting->session().publish(id, Meeting);
    waiting->flush();
    EXPECT_TRUE(waiting->waitClosed(300ms));
}

TEST(LiveRelay, APublishWithdrawnWhileItsTakeoverWaitsTakesNothing)
{
    // The rival asks for the name of a silent publisher, then gives it up before the probe
    // of the holder has its answer: it must not end up publishing the name.
    const std::vector<std::function<void(Peer&)>> withdrawals = {
        [](Peer& peer) { peer->session().closeStream(peer.stream); },
        [](Peer& peer) { peer->session().deleteStream(peer.stream); },
        [](Peer& peer) { peer->play(peer.stream, "elsewhere"); },
    };
    for (size_t i = 0; i < withdrawals.size(); ++i) {
        SCOPED_TRACE(i);
        TestServer server;
        Peer silent = publisher(server);
        std::this_thread::sleep_for(300ms);
        Peer rival = connected(server);
        rival->session().publish(rival.stream, Meeting);
        withdrawals[i](rival);
        rival->flush();
        rival->pumpFor(800ms); // past the probe's time-out
        EXPECT_FALSE(rival->next(
            [](const rtmp::SessionEvent& e) { return statusCode(e) == "NetStream.Publish.Start"; }, 0ms));

        // The name is free for the next publisher, though the rival answers every probe.
        silent->close();
        std::thread answering([&] { rival->pumpFor(800ms); });
        Peer next = connected(server);
        EXPECT_TRUE(next->publish(next.stream, Meeting));
        answering.join();
    }
}

TEST(LiveRelay, PlayerClocksRunOnPastTheTimestampWrap)
{
    // Steps of a quarter of the 32-bit range are each a step forward; a stream that runs
    // for weeks makes them one millisecond at a time.
    TestServer server;
    Peer watcher = player(server);
    Peer source = publisher(server);
    source.video(0, keyframe(1));
    source.video(0x40000000, interframe(2));
    source.video(0x80000000, interframe(3));
    source.video(0xC0000000, interframe(4));
    source.video(0x10, interframe(5));
    EXPECT_EQ(takeLines(*watcher.client, 10),
        PlayStart
            + Lines({"status NetStream.Play.PublishNotify", "video 0 key 1", "video 1073741824 inter 2",
                "video 2147483648 inter 3", "video 3221225472 inter 4", "video 16 inter 5"}));

    // The next publisher continues from the wrapped clock, not from before the wrap.
    source->close();
    takeLines(*watcher.client, 2);
    Peer next = publisher(server);
    next.video(500, keyframe(6));
    EXPECT_EQ(takeLines(*watcher.client, 3),
        Lines({"begin", "status NetStream.Play.PublishNotify", "video 16 key 6"}));
}

TEST(LiveRelay, FramesGoOutAtOnceWhileThePlayersSocketKeepsUp)
{
    // Batching frames into fewer writes saves a loaded relay's CPU; a player that reads all
    // it is sent must not wait for it.
    ServerConfig config = TestServer::quickConfig();
    config.connectionLimits.mediaWriteDelay = 3000ms;
    TestServer server(config);
    Peer source = publisher(server);
    source.video(0, videoConfig());
    source.video(0, keyframe(1));
    Peer watcher = player(server);
    takeLines(*watcher.client, 6);
    for (int i = 1; i <= 3; ++i) {
        const auto sent = std::chrono::steady_clock::now();
        source.video(static_cast<uint32_t>(i * 33), interframe(static_cast<uint8_t>(i)));
        EXPECT_EQ(takeLines(*watcher.client, 1),
            Lines({"video " + std::to_string(i * 33) + " inter " + std::to_string(i)}));
        EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms) << "frame " << i << " waited for a batch";
    }
}

TEST(LiveRelay, PlayersLeavingFromAnyPlaceLeaveEveryOtherPlaying)
{
    TestServer server;
    Peer source = publisher(server);
    source.video(0, videoConfig());
    source.video(0, keyframe(1));
    std::vector<Peer> players;
    for (int i = 0; i < 6; ++i) {
        players.push_back(player(server));
        takeLines(*players.back().client, 6);
    }
    for (int i : {1, 3}) {
        players[i]->session().closeStream(players[i].stream);
        players[i]->flush();
    }
    players[0]->close();
    auto count = [&] {
        return server.onServer([](Server& s) {
            return s.liveApp().inspect(
                [](LiveApp& live) { return live.streams().find(Meeting)->playerCount(); });
        });
    };
    for (int tries = 0; tries < 100 && count() != 3; ++tries)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(count(), 3u);
    players[5]->session().pause(players[5].stream, rtmp::Session::Pausing::Pause, 0);
    players[5]->flush();
    EXPECT_EQ(players[5]->nextStatus(), "NetStream.Pause.Notify");

    source.video(33, interframe(2));
    for (int i : {2, 4})
        EXPECT_EQ(takeLines(*players[i].client, 1), Lines({"video 33 inter 2"})) << i;
    for (int i : {1, 3, 5}) {
        players[i]->pumpFor(100ms);
        EXPECT_TRUE(std::none_of(players[i]->events().begin(), players[i]->events().end(),
            [](const auto& e) { return std::holds_alternative<rtmp::MediaReceived>(e); }))
            << i << " gets nothing";
    }
}
