#pragma once

// The transport controls of the player: play/pause, the clock texts, the download and progress bars,
// seeking on the track, the mute toggle and the volume track. It owns the drags: while one runs, the
// widget's frames follow the pointer and the stage's next release ends it, wherever it happens.

#include "display/WeakRef.h"

class VideoPlayer;
namespace display {
class Stage;
}

namespace widgets::detail {

struct PlayerSkin;

class Transport {
public:
    Transport(VideoPlayer& player, const PlayerSkin& skin);
    ~Transport();

    void updateTime();
    void playOrPause();
    void updateDownload();
    void updateProgress();
    void startSeekDrag();
    void seekToPointer();
    void endSeekDrag();
    void toggleMute();
    void stepVolume(double step);
    void startVolumeDrag();
    void volumeToPointer();
    void endVolumeDrag();
    void volumeChanged();

private:
    VideoPlayer& m_player;
    const PlayerSkin& m_skin;
    // The stage whose releases end a drag, kept so the listener can be removed after the widget left it.
    display::WeakRef<display::Stage> m_dragStage;
};

} // namespace widgets::detail
