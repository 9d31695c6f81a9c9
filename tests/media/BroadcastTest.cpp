/*
 * Puts a synthetic camera on the air and takes it off again through VideoPlayback, with scripted
 * servers on the other end that record each request. A broadcast begins by setting _pubvideo, then
 * calling netStreamClose() and popenNetStream(), and ends with pubstop(). The tests read the
 * result from the live server's records, the event log and the source the surface holds.
 */
#include "av/Player.h"
#include "av/Publisher.h"
#include "media/support/PlaybackFixture.h"

using namespace mediatest;

namespace {

// Capture settings belong to the VideoPlayback class, not to one object, so the devices chosen in
// SetUp() would carry over into later tests if TearDown() did not put the empty settings back.
class BroadcastTest : public PlaybackFixture {
protected:
    void SetUp() override
    {
        PlaybackFixture::SetUp();
        VideoPlayback::setCaptureSettings({av::kSyntheticDevice, av::kSyntheticDevice});
    }
    void TearDown() override { VideoPlayback::setCaptureSettings({}); }
};

} // namespace

// The player's camera-on and camera-off orders.
TEST_F(BroadcastTest, CameraOnPublishesTheRoomNameAndCameraOffWatchesAgain)
{
    startPlaying();
    playback->_pubvideo = true;
    playback->netStreamClose();
    playback->popenNetStream();
    EXPECT_EQ(log.joined(), "close") << "a broadcast raises nothing";
    EXPECT_TRUE(surface.isVisible());
    EXPECT_TRUE(dynamic_cast<av::Publisher*>(surface.source())) << "the camera preview is shown";

    const rtmp::PublishRequest* publish = live.waitFor<rtmp::PublishRequest>();
    ASSERT_TRUE(publish);
    EXPECT_EQ(publish->name, "meeting");
    EXPECT_EQ(publish->type, "live");
    const rtmp::MediaReceived* video = nullptr;
    // The publish request arrives before any picture, so this polls the records, passing over
    // media of other types, until a video message is among them.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            for (const rtmp::MediaReceived* media : live.all<rtmp::MediaReceived>())
                if (media->type == rtmp::MessageType::Video)
                    video = media;
            return video != nullptr;
        },
        10000))
        << "the synthetic camera's pictures reach the server";
    EXPECT_EQ(live.clientCount(), 1u) << "published on the live connection that played";

    // Cleared here so that the empty log checked below covers both pubstop() calls: ending a
    // broadcast raises no event, and a second call changes nothing.
    log.clear();
    playback->pubstop();
    EXPECT_FALSE(surface.isVisible());
    EXPECT_FALSE(surface.source());
    EXPECT_FALSE(surface.hasPicture());
    playback->pubstop();
    EXPECT_EQ(log.joined(), "");
    // Waits for the second delete: the first came from netStreamClose(), the second from
    // pubstop().
    ASSERT_TRUE(live.waitFor<rtmp::DeleteStreamRequest>(2)) << "playback and publish streams both ended";

    // The flag is still set at this point, and openNetStream() plays all the same.
    playback->openNetStream();
    playback->_pubvideo = false;
    EXPECT_EQ(log.joined(), "play");
    EXPECT_TRUE(surface.isVisible());
    EXPECT_TRUE(dynamic_cast<av::Player*>(surface.source()));
    EXPECT_TRUE(live.waitFor<rtmp::PlayRequest>(2));
}

TEST_F(BroadcastTest, WithoutTheBroadcastFlagNothingIsPublished)
{
    startPlaying();
    playback->popenNetStream();
    playback->pubstop();
    // A request that must not come can only be checked after giving it time to arrive.
    settle();
    EXPECT_TRUE(live.all<rtmp::PublishRequest>().empty());
    EXPECT_TRUE(dynamic_cast<av::Player*>(surface.source())) << "the playback stream stays on the surface";
    EXPECT_EQ(log.joined(), "");
}

// Before any live connection: the broadcast opens one, and the presenter does not also play the room's
// stream when it connects.
TEST_F(BroadcastTest, CameraOnBeforeTheLiveConnectionOpensIt)
{
    build();
    playback->_pubvideo = true;
    playback->netStreamClose();
    playback->popenNetStream();
    ASSERT_TRUE(live.waitFor<rtmp::PublishRequest>());
    settle();
    EXPECT_TRUE(live.all<rtmp::PlayRequest>().empty());
    EXPECT_EQ(log.joined(), "close");
    EXPECT_FALSE(playback->playing());
}

// close() (the player's dispose) leaves a running broadcast on the air, as it leaves the room
// connection; the live connection that carries it goes with the next close() after pubstop().
TEST_F(BroadcastTest, CloseKeepsARunningBroadcast)
{
    startPlaying();
    playback->_pubvideo = true;
    playback->netStreamClose();
    playback->popenNetStream();
    ASSERT_TRUE(live.waitFor<rtmp::PublishRequest>());
    playback->close();
    settle(200);
    EXPECT_FALSE(live.client(0).gone);
    // A second delete here would mean that close() had ended the publish stream too.
    EXPECT_EQ(live.all<rtmp::DeleteStreamRequest>().size(), 1u) << "only the playback stream ended";

    playback->pubstop();
    playback->close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return live.client(0).gone; }));
}
