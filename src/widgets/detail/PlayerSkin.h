#pragma once

// The children of the player's skin that the player drives, each resolved once by its name in the
// skin's header and typed. The skin is drawn in code, so a missing child is a build fault: resolving
// ends the process with the child's name (ui/RequiredChild.h).

#include <array>

namespace av {
class VideoSurface;
}
namespace display {
class Clip;
class Container;
class DisplayObject;
class TextLine;
} // namespace display
namespace ui {
class CheckBox;
class TextInput;
} // namespace ui

namespace widgets::detail {

struct PlayerSkin {
    explicit PlayerSkin(const display::Container& root);

    // Groups the player treats alike.
    std::array<display::DisplayObject*, 3> overlays() const;
    std::array<display::DisplayObject*, 5> presenterControls() const;

    display::Container* screen;
    display::DisplayObject* bkgd;
    av::VideoSurface* video;
    display::Container* poster;
    display::DisplayObject* audioshow;
    display::Container* border;
    display::DisplayObject* top;
    display::DisplayObject* right;
    display::DisplayObject* bottom;
    display::DisplayObject* left;
    display::DisplayObject* backdrop;
    display::Container* logo;
    display::Clip* spinner;
    display::Container* start;
    display::Container* error;
    display::Container* jiao;
    display::Container* controller;
    display::Container* play;
    display::Clip* playIcon;
    display::Container* fullScreen;
    display::Clip* fullScreenIcon;
    display::DisplayObject* track;
    display::Container* stream;
    display::DisplayObject* progress;
    display::DisplayObject* progressMarker;
    display::TextLine* timeText;
    display::TextLine* durationText;
    display::Container* volumeToggle;
    display::Clip* volumeToggleIcon;
    display::Container* volumeTrack;
    display::DisplayObject* volumeMarker;
    display::Container* wbtool;
    std::array<display::Container*, 4> tools; // pen_btn, ecan_btn, clear_btn, cancle_btn
    display::Container* msgTool;
    display::Container* setmsg;
    display::Clip* savevideo;
    display::Clip* audioSelect;
    ui::TextInput* wtext;
    display::Container* sendMsg;
    display::Container* inputClose;
    ui::CheckBox* tian;
};

} // namespace widgets::detail
