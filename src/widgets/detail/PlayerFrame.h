#pragma once

// The frame of the player: the video area's size and centre, the overlays and their answers to the
// playback events, the controller's fade, fitting a picture to the area, the poster, the logo, the
// border and the normal-size layout of the full-screen button. It keeps the widget's frame fields
// (they are the widget's own names) and owns the fade's listener on the widget's frames.

#include <memory>

class VideoPlayer;
namespace display {
class DisplayObject;
class PixelImage;
} // namespace display

namespace widgets::detail {

struct PlayerSkin;

class PlayerFrame {
public:
    PlayerFrame(VideoPlayer& player, const PlayerSkin& skin);
    ~PlayerFrame();

    // load's share: size, centre, controller, overlays, border and the pointer set-up of the controls.
    void layOut();
    // Starts the poster and logo loaders for the addresses given.
    void loadPictures();
    // dispose's share: the pictures and their loaders go, and the fade stops.
    void takeDown();

    void hideChildren();
    void showController();
    void fade();
    void fit(display::DisplayObject& target, double w, double h);
    void normalLayout();
    void showSpinner(bool running);
    void setPointerShown(bool shown);

    void played();
    void paused();
    void started();
    void completed();
    void metaData();

private:
    void posterLoaded(std::shared_ptr<display::PixelImage> picture);
    void logoLoaded(std::shared_ptr<display::PixelImage> picture);

    VideoPlayer& m_player;
    const PlayerSkin& m_skin;
};

} // namespace widgets::detail
