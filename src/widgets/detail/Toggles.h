#pragma once

// The presenter's camera and voice toggles and the speaker indicator that follows the roster.

class VideoPlayer;

namespace widgets::detail {

struct PlayerSkin;

class Toggles {
public:
    Toggles(VideoPlayer& player, const PlayerSkin& skin);

    void toggleCamera();
    void toggleVoice();
    void speakerAdded();
    void speakerRemoved();

private:
    void showIndicator();

    VideoPlayer& m_player;
    const PlayerSkin& m_skin;
};

} // namespace widgets::detail
