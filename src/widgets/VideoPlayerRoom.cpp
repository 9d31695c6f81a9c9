// The presenter's side of the player: the drawing layer, the tool buttons, the broadcast and voice
// toggles, and the speaker indicator that follows the roster.

#include "display/Bitmap.h"
#include "display/PixelImage.h"
#include "display/PointerEvent.h"
#include "media/ParticipantEvent.h"
#include "widgets/VideoPlayer.h"

namespace widgets {

void VideoPlayer::init()
{
    if (bmp)
        _screen_mc->removeChild(bmp);
    bmd = std::make_shared<display::PixelImage>(int(_screenWidth), int(_screenHeight));
    bmp = _screen_mc->addChild(std::make_unique<display::Bitmap>(bmd, display::Smoothing::On));
}

void VideoPlayer::onPanClick(display::PointerEvent&)
{
    // Whiteboard tools and the shared pointer are not built yet.
}

void VideoPlayer::onSetpubVideo(display::PointerEvent&)
{
    // The camera broadcast toggle is not built yet.
}

void VideoPlayer::onSetAudioClick(display::PointerEvent&)
{
    // The voice toggle is not built yet.
}

void VideoPlayer::participantAdd(ParticipantEvent&)
{
    ++spkc;
    _audioshow->setVisible(spkc > 0);
}

void VideoPlayer::participantRemove(ParticipantEvent&)
{
    --spkc;
    _audioshow->setVisible(spkc > 0);
}

void VideoPlayer::participantChange(ParticipantEvent&)
{ }

} // namespace widgets
