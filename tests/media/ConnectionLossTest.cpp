// What a lost room or live connection does: reported by default, reopened with autoReconnect.
#include "media/Backoff.h"
#include "media/support/PlaybackFixture.h"

#include <QTest>

namespace {

using namespace mediatest;

// From 1000 ms each wait is twice the one before, up to 16000; the next would be 32000 and is held
// at 30000 from then on. After reset() the row begins at 1000 again.
TEST(Backoff, WaitsOneSecondDoublingToThirtyAndStartsOverAfterASuccess)
{
    Backoff backoff;
    std::vector<int> waits;
    for (int i = 0; i < 8; ++i)
        waits.push_back(backoff.next());
    EXPECT_EQ(waits, std::vector<int>({1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
    backoff.reset();
    EXPECT_EQ(backoff.next(), 1000);
}

// The reconnect switch is static and outlives the test that sets it, so it is turned off after
// each one; the tests that expect plain error reports rely on that.
class ConnectionLossTest : public PlaybackFixture {
protected:
    void TearDown() override { VideoPlayback::setAutoReconnect(false); }

    // The room connection's two events, beside the fixture's log.
    void watchRoom()
    {
        // Listeners are added to the playback object, so build() has to come first.
        for (const QString& type : {VideoPlaybackEvent::ROOM_CLOSE, VideoPlaybackEvent::ROOM_CONNECT})
            playback->addListener(type, [this](display::Event& event) { log.lines << event.type(); });
    }
};

TEST_F(ConnectionLossTest, ALiveServerThatGoesAwayUnderThePictureIsAnError)
{
    startPlaying();
    live.closeClient();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("error:IO Error"); }, 5000))
        << log.joined().toStdString();
    EXPECT_EQ(log.joined(), "error:IO Error");
}

TEST_F(ConnectionLossTest, ALiveServerThatIsDownIsAnError)
{
    // Set before play(), because it decides how the server answers the connect request that play()
    // leads to.
    live.connectAnswer = ScriptedRtmpServer::ConnectAnswer::Reject;
    build();
    playback->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("error:IO Error"); }, 5000))
        << log.joined().toStdString();
    // The refusal and the closing of the connection can arrive apart, so a second error gets time
    // to show up.
    settle();
    EXPECT_EQ(log.joined(), "error:IO Error") << "a refusal and its close are one error";
}

TEST_F(ConnectionLossTest, AfterCloseTheLiveConnectionsEndIsNoError)
{
    startPlaying();
    playback->close();
    // The server's side ends after close(), and the log must still hold nothing but the "close"
    // event.
    live.closeClient();
    settle();
    EXPECT_EQ(log.joined(), "close");
}

TEST_F(ConnectionLossTest, WithAutoReconnectTheLiveStreamIsReopenedAndPlaysAgain)
{
    VideoPlayback::setAutoReconnect(true);
    startPlaying();
    live.closeClient();
    // The waits follow the order of events: the picture runs dry first, then the new connection
    // plays. The log is empty when startPlaying() returns, so "start" can only come from the
    // second stream.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("bufferEmpty"); }, 5000)) << log.joined().toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("start"); }, 5000)) << log.joined().toStdString();
    EXPECT_EQ(log.joined(), "bufferEmpty play start");
    EXPECT_TRUE(playback->playing());
    // The count includes the connection that was closed, so 2 means exactly one reconnect.
    EXPECT_EQ(live.clientCount(), 2u);
}

TEST_F(ConnectionLossTest, ALostRoomConnectionIsToldOnce)
{
    build();
    watchRoom();
    // The server needs a connected client before it has one to close.
    ASSERT_TRUE(room.waitFor<rtmp::ConnectRequest>());
    room.closeClient();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("roomClose"); }, 5000));
    EXPECT_TRUE(playback->roomLost());
    settle(1500); // past the first wait of a reconnect: none is made
    EXPECT_EQ(log.joined(), "roomClose");
    EXPECT_EQ(room.clientCount(), 1u);
}

TEST_F(ConnectionLossTest, WithAutoReconnectTheRoomIsJoinedAgain)
{
    VideoPlayback::setAutoReconnect(true);
    build();
    watchRoom();
    ASSERT_TRUE(room.waitFor<rtmp::ConnectRequest>());
    room.closeClient();
    // Asks for the second connect request, since the first one stays in the server's records.
    const rtmp::ConnectRequest* again = room.waitFor<rtmp::ConnectRequest>(2, 5000);
    ASSERT_TRUE(again) << log.joined().toStdString();
    EXPECT_EQ(again->arguments.size(), 3u) << "user name, room name and \"2\" again";
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("roomConnect"); }, 5000)) << log.joined().toStdString();
    EXPECT_EQ(log.joined(), "roomClose roomConnect");
    EXPECT_FALSE(playback->roomLost());
}

} // namespace
