// The transport controls of the player: play/pause, the clock texts, the download and progress bars,
// seeking on the track, the mute toggle and the volume track.

#include "display/Clip.h"
#include "display/PointerEvent.h"
#include "display/Stage.h"
#include "display/TextLine.h"
#include "media/VideoPlayback.h"
#include "media/VideoPlaybackEvent.h"
#include "utils/TimeUtil.h"
#include "widgets/VideoPlayer.h"

#include <algorithm>
#include <cmath>

namespace widgets {

using display::Event;
using display::PointerEvent;

namespace {

// The pointer's x within an object divided by its width, kept to 0..1.
double pointerFraction(const display::DisplayObject& track)
{
    const double width = track.width();
    // A track with no width, or a NaN one, gives 0 here instead of a division that would reach
    // seek() or setVolume().
    if (!(width > 0))
        return 0;
    return std::clamp(track.pointerPosition().x() / width, 0.0, 1.0);
}

} // namespace

void VideoPlayer::controllerEnterFrameHandler(Event&)
{
    if (_video)
        _time_txt->setText(TimeUtil::format(_video->time()));
}

// Only the playback changes here; the play icon is switched by PlayerFrame::played() and paused().
void VideoPlayer::playClickHandler(PointerEvent&)
{
    if (!_video)
        return;
    if (_video->playing())
        _video->pause();
    else
        _video->play();
}

void VideoPlayer::streamEnterFrameHandler(Event&)
{
    if (!_video)
        return;
    const double loaded = _video->bytesLoaded();
    const double total = _video->bytesTotal();
    // Without a known total there is no ratio to show, so the bar stays as it is and the handler
    // tries again on the next frame.
    if (total <= 0)
        return;
    // The finished download sets the scale to exactly 1 and takes this handler off the frame
    // event, so a complete file costs no further work per frame.
    if (loaded == total && _stream_mc->scaleX() < 1) {
        _stream_mc->setScaleX(1);
        removeEventListener(Event::EnterFrame, this, &VideoPlayer::streamEnterFrameHandler);
        return;
    }
    _stream_mc->setScaleX(loaded / total);
}

void VideoPlayer::progressEnterFrameHandler(Event&)
{
    if (!_video || !(_video->duration() > 0))
        return;
    // The marker travels the track's width less w, and the bar ends at w / 2 past the marker's
    // left edge. With a track at 10 that is 212 wide and a marker 14 wide, w is 12; at 30 of 120
    // seconds the marker stands at 10 + 0.25 * 200 = 60 and the bar is 56 wide.
    const double w = _progressMarker_mc->width() - 2;
    _progressMarker_mc->setX(_track_mc->x() + _video->time() / _video->duration() * (_track_mc->width() - w));
    _progress_mc->setWidth(_progressMarker_mc->x() - _track_mc->x() + w / 2);
}

void VideoPlayer::streamMouseDownHandler(PointerEvent&)
{
    display::Stage* s = stage();
    if (!s)
        return;
    addEventListener(Event::EnterFrame, this, &VideoPlayer::trackEnterFrameHandler);
    // The release is awaited on the stage, not on the bar, so that letting go anywhere over the
    // stage ends the drag.
    s->addEventListener(PointerEvent::Up, this, &VideoPlayer::streamMouseUpHandler);
    // Kept for the release handler, which must take its listener off this same stage even if the
    // widget has left it by then.
    _dragStage = s;
}

// Runs on every frame while the button is held, so the picture follows the drag instead of waiting
// for the release.
void VideoPlayer::trackEnterFrameHandler(Event&)
{
    if (!_video || _video->duration() == 0)
        return;
    const double r = pointerFraction(*_track_mc);
    // The download bar's scale is the loaded share, so a drag beyond it is ignored. With half
    // loaded, a pointer at 0.7 does nothing, while 0.25 of a 200-second film seeks to 50.
    if (_stream_mc->scaleX() >= r)
        _video->seek(_video->duration() * r);
}

void VideoPlayer::streamMouseUpHandler(PointerEvent&)
{
    removeEventListener(Event::EnterFrame, this, &VideoPlayer::trackEnterFrameHandler);
    if (display::Stage* s = _dragStage.get())
        s->removeEventListener(PointerEvent::Up, this, &VideoPlayer::streamMouseUpHandler);
}

void VideoPlayer::volumeToggleClickHandler(PointerEvent&)
{
    if (!_video)
        return;
    const double volume = _video->volume();
    if (volume > 0) {
        _volumeRestore = volume;
        _video->setVolume(0);
    } else {
        _video->setVolume(_volumeRestore);
    }
}

void VideoPlayer::volumeTrackMouseDownHandler(PointerEvent&)
{
    display::Stage* s = stage();
    if (!s)
        return;
    addEventListener(Event::EnterFrame, this, &VideoPlayer::volumeTrackEnterFrameHandler);
    s->addEventListener(PointerEvent::Up, this, &VideoPlayer::volumeTrackMouseUpHandler);
    _dragStage = s;
}

void VideoPlayer::volumeTrackEnterFrameHandler(Event&)
{
    if (_video)
        _video->setVolume(pointerFraction(*_volumeTrack_mc));
}

void VideoPlayer::volumeTrackMouseUpHandler(PointerEvent&)
{
    removeEventListener(Event::EnterFrame, this, &VideoPlayer::volumeTrackEnterFrameHandler);
    if (display::Stage* s = _dragStage.get())
        s->removeEventListener(PointerEvent::Up, this, &VideoPlayer::volumeTrackMouseUpHandler);
}

// Needs _video to be set. Marker, stored level and icon are all updated here from the playback's
// own volume, so the toggle and the track drag only have to call setVolume().
void VideoPlayer::videoVolumeChangeHandler(VideoPlaybackEvent&)
{
    const double volume = _video->volume();
    const double w = _volumeMarker_mc->width() - 2;
    // Rounded to a whole pixel within the marker's travel: with a track 62 wide and w at 12,
    // volume 0.33 gives 16.5, which becomes 17.
    _volumeMarker_mc->setX(_volumeTrack_mc->x() + std::floor(volume * (_volumeTrack_mc->width() - w) + 0.5));
    _volume = volume;
    // The toggle shows a struck-out speaker while the sound is off.
    _volumeToggleIcon_mc->gotoAndStop(volume > 0 ? 1 : 2);
}

// The frame handlers were heard on the player itself and the others on their controls, so each is
// removed from the object that holds it.
void VideoPlayer::detachTransport()
{
    removeEventListener(Event::EnterFrame, this, &VideoPlayer::controllerEnterFrameHandler);
    removeEventListener(Event::EnterFrame, this, &VideoPlayer::streamEnterFrameHandler);
    removeEventListener(Event::EnterFrame, this, &VideoPlayer::progressEnterFrameHandler);
    _play_mc->removeEventListener(PointerEvent::Click, this, &VideoPlayer::playClickHandler);
    _stream_mc->removeEventListener(PointerEvent::Down, this, &VideoPlayer::streamMouseDownHandler);
    _volumeToggle_mc->removeEventListener(PointerEvent::Click, this, &VideoPlayer::volumeToggleClickHandler);
    _volumeTrack_mc->removeEventListener(PointerEvent::Down, this, &VideoPlayer::volumeTrackMouseDownHandler);
}

} // namespace widgets
