#pragma once

// The presenter's camera and voice toggles and the speaker indicator that follows the roster.
//
// The speaker count lives as long as the widget, but what a media client added to it goes with that
// client: a new client's roster starts empty and raises "add" again for every member on air, so
// keeping the old client's share would count them twice and leave the indicator on for nobody.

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
    // Takes back what the media client being dropped added to the count.
    void withdrawSpeakers();

private:
    void showIndicator();

    VideoPlayer& m_player;
    const PlayerSkin& m_skin;
    int m_counted = 0; // the present media client's "add" events minus its "remove" events
};

} // namespace widgets::detail
