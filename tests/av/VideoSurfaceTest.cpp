#include "av/VideoSurface.h"

#include "MediaFiles.h"
#include "PlayerHarness.h"
#include "av/Player.h"
#include "av/Publisher.h"
#include "display/OffscreenHost.h"

#include <gtest/gtest.h>

namespace av::test {
namespace {

const Recipe kClip {
    "surface_clip", {"-c:v", "libx264", "-preset", "veryfast", "-g", "10", "-an"}, 320, 240, 25, 0.6};
// As a live camera sends: each picture decodes as soon as its tag has come.
const Recipe kLiveClip {"surface_live_clip",
    {"-c:v", "libx264", "-preset", "veryfast", "-tune", "zerolatency", "-g", "10", "-an"}, 320, 240, 25, 0.6};

// Plays the clip live to its last picture.
void playClip(Player& player)
{
    const auto tags = readFlv(mediaFile(kClip));
    ASSERT_TRUE(tags && !tags->empty());
    Feed feed(*tags);
    feed.upTo(player, 1'000'000);
    player.streamEof();
    ASSERT_TRUE(spinUntil([&] { return player.stats().lastPictureMs == feed.lastPictureMs(); }));
}

struct SurfaceOnStage {
    display::OffscreenHost host {{800, 600}};
    VideoSurface* surface = host.stage().addChild(std::make_unique<VideoSurface>(QSize(320, 240)));
};

// The worker scales to the size the surface is shown at; the picture keeps its own size as videoWidth.
TEST(VideoSurfaceTest, ShowsPicturesScaledToItsShownSize)
{
    for (const bool smoothing : {false, true}) {
        SCOPED_TRACE(smoothing);
        SurfaceOnStage s;
        s.surface->setScale(2);
        s.surface->setSmoothing(smoothing);
        Player player({}, Player::Sound::Off);
        s.surface->attach(player);
        s.host.render(); // the surface learns its shown size
        playClip(player);

        const QImage& picture = s.surface->picture();
        ASSERT_EQ(picture.size(), QSize(640, 480));
        EXPECT_EQ(s.surface->videoWidth(), 320);
        EXPECT_EQ(s.surface->videoHeight(), 240);
        // Nearest neighbour doubles every source pixel; bilinear blends some neighbours.
        int unequalPairs = 0;
        for (int y = 0; y < 480; y += 2)
            for (int x = 0; x < 640; x += 2)
                unequalPairs += picture.pixel(x, y) != picture.pixel(x + 1, y);
        if (smoothing)
            EXPECT_GT(unequalPairs, 1000);
        else
            EXPECT_EQ(unequalPairs, 0);

        const QImage stage = s.host.render();
        EXPECT_EQ(stage.pixel(100, 100), picture.pixel(100, 100));
        s.surface->clear();
        EXPECT_FALSE(s.surface->hasPicture());
        EXPECT_EQ(s.surface->videoWidth(), 0);
        EXPECT_EQ(s.host.render().pixel(100, 100), s.host.stage().backgroundColor().rgb());
    }
}

// Either side of the link may go first; the surface keeps the last picture.
// The stage repaints only what changed: a new picture, and clearing it, mark the surface's area.
TEST(VideoSurfaceTest, NewPicturesRepaintTheSurface)
{
    SurfaceOnStage s;
    s.surface->setPosition(100, 50);
    const QRegion area(QRect(100, 50, 320, 240));
    Player player({}, Player::Sound::Off);
    s.surface->attach(player);
    s.host.stage().takeChanges();
    ASSERT_TRUE(s.host.stage().takeChanges().isEmpty());
    playClip(player);
    EXPECT_TRUE(area.subtracted(s.host.stage().takeChanges()).isEmpty());
    s.surface->clear();
    EXPECT_TRUE(area.subtracted(s.host.stage().takeChanges()).isEmpty());
}

// A live picture that falls due between stage frames is painted then, its area at once, not on the
// next frame: the stage's frames stand still here, and every picture still reaches the host.
TEST(VideoSurfaceTest, LivePicturesArePaintedWhenDueNotOnTheNextFrame)
{
    const auto tags = readFlv(mediaFile(kLiveClip));
    ASSERT_TRUE(tags && !tags->empty());
    Feed feed(*tags);
    SurfaceOnStage s;
    ManualTime time;
    Player player(time.source(), Player::Sound::Off);
    s.surface->attach(player);
    s.host.render();
    s.host.stage().advanceFrames(1); // the stage presents; no frame follows within the test's time
    s.host.stage().takeChanges();
    for (const std::int64_t ms : {0, 40, 80}) {
        SCOPED_TRACE(ms);
        feed.upTo(player, ms);
        const std::uint64_t shown = player.stats().picturesShown;
        ASSERT_TRUE(spinUntil([&] { return player.stats().picturesShown > shown; }, 5000));
        EXPECT_EQ(s.host.refreshCount(), int(player.stats().picturesShown));
        time.advance(40);
    }
    EXPECT_EQ(s.host.stage().frameCount(), 1);
}

TEST(VideoSurfaceTest, SourceAndSurfaceMayEachBeDestroyedFirst)
{
    {
        VideoSurface surface;
        {
            Player player({}, Player::Sound::Off);
            surface.attach(player);
            playClip(player);
        }
        EXPECT_EQ(surface.source(), nullptr);
        EXPECT_TRUE(surface.hasPicture());
    }
    {
        Player player({}, Player::Sound::Off);
        {
            VideoSurface surface;
            surface.attach(player);
        }
        EXPECT_EQ(player.surface(), nullptr);
        playClip(player); // shows nowhere, harmlessly
    }
    {
        VideoSurface first;
        VideoSurface second;
        Player player({}, Player::Sound::Off);
        first.attach(player);
        second.attach(player);
        EXPECT_EQ(first.source(), nullptr);
        EXPECT_EQ(player.surface(), &second);
    }
}

TEST(VideoSurfaceTest, ShowsTheCameraPreview)
{
    PublishSettings settings;
    settings.devices = {kSyntheticDevice, kSyntheticDevice};
    settings.captureAudio = false;
    Publisher publisher(settings);
    VideoSurface surface;
    surface.attach(publisher);
    publisher.start();
    ASSERT_TRUE(spinUntil([&] { return surface.hasPicture(); }, 5000));
    publisher.stop();
    EXPECT_EQ(surface.videoWidth(), 800);
    EXPECT_EQ(surface.videoHeight(), 450);
}

} // namespace
} // namespace av::test
