/*
 * Drives the seek and volume drags, the mute toggle and the time display with simulated pointer
 * input, and checks the events and levels of the media client. A press only begins a drag; seeks
 * and volume writes come with the frames that follow, so tests move the pointer, advance frames
 * and then check. Listening starts after SetUp's join, because it needs the media client.
 */
#include "PlayerFixture.h"
#include "media/VideoPlaybackErrorEvent.h"

#include <cmath>

namespace widgetstest {
namespace {

namespace skin = widgets::skin;

class TransportTest : public PlayerTest {
protected:
    void SetUp() override
    {
        join(960, 540, 2);
        showControllerFully();
    }

    // A stage point at a fraction of an object's width, on its vertical centre.
    QPointF along(const QString& path, double fraction) const
    {
        // Fractions below 0 or above 1 give points past the ends: on a track 200 wide that starts
        // at x 100, -0.2 gives 60 and 1.3 gives 360.
        auto* object = part(path);
        const QRectF box = object->bounds(nullptr);
        return {box.left() + fraction * object->width(), box.center().y()};
    }
    int count(const QString& type) const
    {
        return int(std::count(log.entries().begin(), log.entries().end(), type + "@?"));
    }

    testsupport::EventLog log;
};

TEST_F(TransportTest, SeeksOnlyOverTheDownloadedPartFrameByFrame)
{
    metaData({field("duration", 100)});
    part(skin::Stream)->setScaleX(0.4); // 40 % has arrived
    log.listen(*player->video(), VideoPlaybackEvent::SEEK);

    // A press beyond the downloaded part does not start a drag.
    host.pointerPress(along(skin::Track, 0.6));
    host.advanceFrames(2);
    host.pointerRelease(along(skin::Track, 0.6));
    EXPECT_EQ(count("seek"), 0);

    // This press lies within the 0.4 that has arrived, so it starts a drag that lasts through the
    // whole table: past 0.4 the seeks pause, and at -0.2 they resume without a new press. Five of
    // the nine points seek.
    host.pointerPress(along(skin::Track, 0.2));
    const std::pair<double, bool> path[] = {
        {0.2, true},
        {0.1, true},
        {0.39, true},
        {0.41, false},
        {0.7, false},
        {1.0, false},
        {1.3, false},
        {-0.2, true},
        {0.3, true},
    };
    int expected = 0;
    for (const auto& [fraction, seeks] : path) {
        SCOPED_TRACE(fraction);
        host.pointerMove(along(skin::Track, fraction));
        host.advanceFrames(1);
        expected += seeks ? 1 : 0;
        EXPECT_EQ(count("seek"), expected);
    }
    // Repeated while the pointer rests.
    host.advanceFrames(3);
    EXPECT_EQ(count("seek"), expected + 3);
}

TEST_F(TransportTest, ReleaseOutsideTheWidgetEndsTheSeekDrag)
{
    metaData({field("duration", 100)});
    part(skin::Stream)->setScaleX(1);
    log.listen(*player->video(), VideoPlaybackEvent::SEEK);

    host.pointerPress(along(skin::Track, 0.5));
    host.advanceFrames(1);
    ASSERT_EQ(count("seek"), 1);
    // The release must be noticed away from the widget, or the move back over the track would add
    // a seek on each of the next five frames.
    host.pointerMove({1200, 760}); // off the 960 × 540 widget
    host.pointerRelease({1200, 760});
    host.pointerMove(along(skin::Track, 0.5));
    host.advanceFrames(5);
    EXPECT_EQ(count("seek"), 1);
    host.pointerRelease({10, 10}); // a later release changes nothing
    host.advanceFrames(1);
    EXPECT_EQ(count("seek"), 1);
}

TEST_F(TransportTest, NoSeekWithoutDurationAndNoCallAfterDispose)
{
    // With the whole track counted as downloaded, only the missing duration can hold back the
    // seek.
    part(skin::Stream)->setScaleX(1);
    log.listen(*player->video(), VideoPlaybackEvent::SEEK);
    host.pointerPress(along(skin::Track, 0.5));
    host.advanceFrames(3);
    EXPECT_EQ(count("seek"), 0);

    // The media client goes while the press lasts: the drag handler reads nothing.
    VideoPlaybackErrorEvent error(VideoPlaybackErrorEvent::ERROR);
    player->video()->dispatchEvent(error);
    host.advanceFrames(3);
    host.pointerRelease(along(skin::Track, 0.5));
    EXPECT_TRUE(shown(skin::Error));
}

TEST_F(TransportTest, ProgressMarkerAndBarFollowTimeOverDuration)
{
    auto* marker = part(skin::ProgressMarker);
    auto* progress = part(skin::Progress);
    auto* track = part(skin::Track);
    EXPECT_EQ(marker->x(), progress->x());
    EXPECT_EQ(progress->scaleX(), 0);

    host.advanceFrames(2); // no duration: both stay
    EXPECT_EQ(marker->x(), track->x());
    EXPECT_EQ(progress->scaleX(), 0);

    metaData({field("duration", 100)});
    host.advanceFrames(1); // time 0: marker at the track's start, bar half a marker long
    // With a marker 12 wide, w is 10 and the bar is 5 wide at time 0, whereas without a duration
    // its scale stayed 0.
    const double w = marker->width() - 2;
    EXPECT_DOUBLE_EQ(marker->x(), track->x());
    EXPECT_DOUBLE_EQ(progress->width(), w / 2);
}

TEST_F(TransportTest, DurationTextFollowsMetaData)
{
    auto* duration = part<display::TextLine>(skin::DurationText);
    // 3725 s is 1 h, 2 min and 5 s; the minutes are padded to two digits when hours are shown.
    metaData({field("duration", 3725)});
    EXPECT_EQ(duration->text(), "1:02:05");
    // Metadata without a duration resets the text instead of leaving the previous one.
    metaData({field("width", 640), field("height", 360)});
    EXPECT_EQ(duration->text(), "0:00");
    host.advanceFrames(1);
    EXPECT_EQ(part<display::TextLine>(skin::TimeText)->text(), "0:00");
}

TEST_F(TransportTest, MuteToggleRestoresTheLevelBeforeTheMute)
{
    VideoPlayback& video = *player->video();
    auto* toggle = part(skin::VolumeToggle);
    video.setVolume(0.6);
    host.clickOn(*toggle);
    EXPECT_EQ(video.volume(), 0);
    EXPECT_EQ(player->_volumeRestore, 0.6);
    EXPECT_EQ(player->_volume, 0);
    EXPECT_EQ(frameOf(skin::VolumeToggleIcon), 2);
    // At level 0 the toggle goes back to _volumeRestore, which the first click set to 0.6.
    host.clickOn(*toggle);
    EXPECT_EQ(video.volume(), 0.6);
    EXPECT_EQ(frameOf(skin::VolumeToggleIcon), 1);
}

TEST_F(TransportTest, DragToZeroIsNoMuteSoTheToggleRestoresTheEarlierLevel)
{
    VideoPlayback& video = *player->video();
    log.listen(video, VideoPlaybackEvent::VOLUME_CHANGE);
    host.pointerPress(along(skin::VolumeTrack, 0.5));
    // The pointer leaves 0.5 before a frame has run, so 0.5 is never written and each of the three
    // writes is the clamped 0. Writing an unchanged level still raises volumeChange.
    host.pointerMove(along(skin::VolumeTrack, -0.5));
    host.advanceFrames(3); // written on every frame, also while the pointer rests
    EXPECT_EQ(count("volumeChange"), 3);
    EXPECT_EQ(video.volume(), 0);
    host.pointerRelease({1250, 790}); // outside the widget
    host.pointerMove(along(skin::VolumeTrack, 0.5));
    host.advanceFrames(2);
    EXPECT_EQ(video.volume(), 0);

    host.clickOn(*part(skin::VolumeToggle));
    EXPECT_EQ(video.volume(), 1); // _volumeRestore as load left it
}

TEST_F(TransportTest, VolumeDragIsClampedToTheTrack)
{
    const std::pair<double, double> cases[] = {{-0.3, 0}, {0.25, 0.25}, {0.5, 0.5}, {1.4, 1}};
    for (const auto& [fraction, volume] : cases) {
        SCOPED_TRACE(fraction);
        host.pointerPress(along(skin::VolumeTrack, 0.5));
        host.pointerMove(along(skin::VolumeTrack, fraction));
        host.advanceFrames(1);
        host.pointerRelease(along(skin::VolumeTrack, fraction));
        EXPECT_NEAR(player->video()->volume(), volume, 1e-9);
        EXPECT_NEAR(player->_volume, volume, 1e-9);
    }
}

TEST_F(TransportTest, VolumeMarkerStandsAtTheRoundedLevel)
{
    auto* marker = part(skin::VolumeMarker);
    auto* track = part(skin::VolumeTrack);
    const double w = marker->width() - 2;
    // load set the volume to 1: the marker stands at the right end at once.
    EXPECT_EQ(marker->x(), track->x() + std::floor(track->width() - marker->width() + 2 + 0.5));
    // No frame is needed here: the marker moves as soon as the volume is set. On a track 50 wide
    // with w at 10 it has 40 to travel, so 0.33 gives 13.2, rounded to 13, and 0.77 gives 30.8,
    // rounded to 31.
    for (const double volume : {0.0, 0.33, 0.5, 0.77}) {
        player->video()->setVolume(volume);
        EXPECT_EQ(marker->x(), track->x() + std::floor(volume * (track->width() - w) + 0.5)) << volume;
    }
}

} // namespace
} // namespace widgetstest
