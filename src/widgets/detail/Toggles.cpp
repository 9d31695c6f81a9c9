/*
 * Switches the camera and voice broadcasts and keeps the count behind the speaker indicator. Each
 * switch works on the player's playback object, sets button frames and finishes by sending the new
 * status; without a playback object it does nothing. The count lives in the player, with this
 * object's share kept beside it.
 */
#include "widgets/detail/Toggles.h"

#include "display/Clip.h"
#include "media/VideoPlayback.h"
#include "widgets/VideoPlayer.h"
#include "widgets/detail/PlayerSkin.h"

namespace widgets::detail {

Toggles::Toggles(VideoPlayer& player, const PlayerSkin& skin)
    : m_player(player)
    , m_skin(skin)
{ }

void Toggles::toggleCamera()
{
    if (!m_player._video)
        return;
    VideoPlayback& v = *m_player._video;
    if (v._pubvideo) {
        m_skin.savevideo->gotoAndStop(1);
        if (!m_player.setAudio) {
            v.netStreamClose();
            m_skin.audioSelect->gotoAndStop(1);
        }
        v.pubstop(); // with the flag still set, so that the camera preview leaves the surface
        v.openNetStream();
        v._pubvideo = false;
        m_player.sendStatus(false);
        return;
    }
    v._pubvideo = true;
    m_skin.savevideo->gotoAndStop(2);
    if (!m_player.setAudio) {
        v.netStreamClose();
        m_skin.audioSelect->gotoAndStop(1);
    }
    v.netStreamClose();
    v.popenNetStream();
    m_player.sendStatus(true);
}

void Toggles::toggleVoice()
{
    if (!m_player._video)
        return;
    VideoPlayback& v = *m_player._video;
    // The voice toggle ends a camera broadcast and opens no stream of its own.
    if (v._pubvideo) {
        v.pubstop();
        v._pubvideo = false;
        m_skin.savevideo->gotoAndStop(1);
    }
    // The flag reads inverted: true means this click turns voice on. From true, the button goes to
    // frame 2, the flag becomes false and true is sent; the next click reverses all three.
    const bool voiceOn = m_player.setAudio;
    m_skin.audioSelect->gotoAndStop(voiceOn ? 2 : 1);
    m_player.setAudio = !voiceOn;
    m_player.sendStatus(voiceOn);
}

void Toggles::speakerAdded()
{
    ++m_player.spkc;
    ++m_counted;
    showIndicator();
}

void Toggles::speakerRemoved()
{
    --m_player.spkc;
    --m_counted;
    showIndicator();
}

// Takes back only this object's share: with spkc at 3 and 2 counted here, 1 remains and the
// indicator stays visible. A repeated call subtracts 0.
void Toggles::withdrawSpeakers()
{
    m_player.spkc -= m_counted;
    m_counted = 0;
    showIndicator();
}

void Toggles::showIndicator()
{
    m_skin.audioshow->setVisible(m_player.spkc > 0);
}

} // namespace widgets::detail
