/*
 * Passes the user's input on to the current media client and brings that client's state back to
 * the skin's bars, markers and texts. A drag begins by putting a frame listener on the player and
 * a release listener on its stage, and the matching end method takes both off again. Seek and
 * volume drags share the one remembered stage. The media client can be absent, so the methods that
 * use it check for it first, except volumeChanged().
 */
#include "widgets/detail/Transport.h"

#include "display/Clip.h"
#include "display/PointerEvent.h"
#include "display/Stage.h"
#include "display/TextLine.h"
#include "media/VideoPlayback.h"
#include "utils/Rounding.h"
#include "utils/TimeUtil.h"
#include "widgets/VideoPlayer.h"
#include "widgets/detail/PlayerSkin.h"

#include <algorithm>
#include <cmath>

namespace widgets::detail {

using display::Event;
using display::PointerEvent;

namespace {

// The pointer's x within an object divided by its width, kept to 0..1.
double pointerFraction(const display::DisplayObject& track)
{
    // At x 48 on a track 64 wide this gives 0.75; x -5 gives 0 and x 70 gives 1. The negated test
    // also catches a NaN width, which "<= 0" would let through.
    const double width = track.width();
    if (!(width > 0))
        return 0;
    return std::clamp(track.pointerPosition().x() / width, 0.0, 1.0);
}

} // namespace

Transport::Transport(VideoPlayer& player, const PlayerSkin& skin)
    : m_player(player)
    , m_skin(skin)
{ }

Transport::~Transport()
{
    // A drag may still be running, and its release listener would otherwise stay on the stage. The
    // weak reference gives null once the stage is gone.
    if (display::Stage* stage = m_dragStage.get())
        stage->removeListenersOf(&m_player);
}

void Transport::updateTime()
{
    if (m_player._video)
        m_skin.timeText->setText(TimeUtil::format(m_player._video->time()));
}

void Transport::playOrPause()
{
    VideoPlayback* video = m_player._video.get();
    if (!video)
        return;
    if (video->playing())
        video->pause();
    else
        video->play();
}

void Transport::updateDownload()
{
    VideoPlayback* video = m_player._video.get();
    if (!video)
        return;
    const double loaded = video->bytesLoaded();
    const double total = video->bytesTotal();
    if (total <= 0)
        return;
    // The last step sets the scale to exactly 1 and ends the per-frame polling. Until then 300 of
    // 1200 bytes, say, scale the bar to 0.25.
    if (loaded == total && m_skin.stream->scaleX() < 1) {
        m_skin.stream->setScaleX(1);
        m_player.removeEventListener(Event::EnterFrame, &m_player, &VideoPlayer::streamEnterFrameHandler);
        return;
    }
    m_skin.stream->setScaleX(loaded / total);
}

void Transport::updateProgress()
{
    VideoPlayback* video = m_player._video.get();
    if (!video || !(video->duration() > 0))
        return;
    display::DisplayObject* marker = m_skin.progressMarker;
    const double w = marker->width() - 2;
    // A marker 12 wide makes w 10. At half time on a track 200 wide the marker goes 0.5 * 190 = 95
    // past the track's start, and the bar becomes 95 + 5 = 100 wide.
    marker->setX(m_skin.track->x() + video->time() / video->duration() * (m_skin.track->width() - w));
    m_skin.progress->setWidth(marker->x() - m_skin.track->x() + w / 2);
}

void Transport::startSeekDrag()
{
    display::Stage* stage = m_player.stage();
    // Without a stage there is no release to listen for, so a frame listener added here would have
    // nothing to end it.
    if (!stage)
        return;
    m_player.addEventListener(Event::EnterFrame, &m_player, &VideoPlayer::trackEnterFrameHandler);
    stage->addEventListener(PointerEvent::Up, &m_player, &VideoPlayer::streamMouseUpHandler);
    m_dragStage = stage;
}

void Transport::seekToPointer()
{
    VideoPlayback* video = m_player._video.get();
    if (!video || video->duration() == 0)
        return;
    const double r = pointerFraction(*m_skin.track);
    // The stream bar's scale is the loaded share, so with 0.4 loaded a pointer at 0.5 is ignored
    // rather than sought.
    if (m_skin.stream->scaleX() >= r)
        video->seek(video->duration() * r);
}

void Transport::endSeekDrag()
{
    m_player.removeEventListener(Event::EnterFrame, &m_player, &VideoPlayer::trackEnterFrameHandler);
    if (display::Stage* stage = m_dragStage.get())
        stage->removeEventListener(PointerEvent::Up, &m_player, &VideoPlayer::streamMouseUpHandler);
}

void Transport::toggleMute()
{
    VideoPlayback* video = m_player._video.get();
    if (!video)
        return;
    const double volume = video->volume();
    // Muting at 0.7 stores 0.7 and sets 0; the next call finds 0 and puts 0.7 back. The marker and
    // icon are left to volumeChanged().
    if (volume > 0) {
        m_player._volumeRestore = volume;
        video->setVolume(0);
    } else {
        video->setVolume(m_player._volumeRestore);
    }
}

void Transport::stepVolume(double step)
{
    VideoPlayback* video = m_player._video.get();
    if (!video)
        return;
    // Kept to millionths, so that ten steps down from 1 end at 0 exactly, which reads as muted.
    video->setVolume(std::clamp(std::round((video->volume() + step) * 1e6) / 1e6, 0.0, 1.0));
}

void Transport::startVolumeDrag()
{
    display::Stage* stage = m_player.stage();
    if (!stage)
        return;
    m_player.addEventListener(Event::EnterFrame, &m_player, &VideoPlayer::volumeTrackEnterFrameHandler);
    stage->addEventListener(PointerEvent::Up, &m_player, &VideoPlayer::volumeTrackMouseUpHandler);
    m_dragStage = stage;
}

void Transport::volumeToPointer()
{
    if (m_player._video)
        m_player._video->setVolume(pointerFraction(*m_skin.volumeTrack));
}

void Transport::endVolumeDrag()
{
    m_player.removeEventListener(Event::EnterFrame, &m_player, &VideoPlayer::volumeTrackEnterFrameHandler);
    if (display::Stage* stage = m_dragStage.get())
        stage->removeEventListener(PointerEvent::Up, &m_player, &VideoPlayer::volumeTrackMouseUpHandler);
}

void Transport::volumeChanged()
{
    // There is no check for a media client here, so one must exist when this is called.
    const double volume = m_player._video->volume();
    display::DisplayObject* marker = m_skin.volumeMarker;
    const double w = marker->width() - 2;
    // On a track 64 wide with a marker 12 wide, volume 0.5 puts the marker 0.5 * 54 = 27 past the
    // track's start.
    marker->setX(m_skin.volumeTrack->x() + utils::roundHalfUp(volume * (m_skin.volumeTrack->width() - w)));
    m_player._volume = volume;
    // The toggle shows a struck-out speaker while the sound is off.
    m_skin.volumeToggleIcon->gotoAndStop(volume > 0 ? 1 : 2);
}

} // namespace widgets::detail
