#pragma once

// The player's skin, drawn in code: the video area's container with its video surface, the overlays, the
// border, the pointer button and the controller bar with its tools, toggles and message panel.
//
// The player relies only on the named children below (dotted paths from the skin's root). Everything
// else (drawing, sizes, stacking) is the skin's. The controller is drawn around its origin, the bottom
// centre of the video area; overlays around theirs, which the player puts on the area's centre.

#include "display/Clip.h"

#include <QString>

namespace display {
class Container;
class DisplayObject;
class Shape;
class TextLine;
} // namespace display

namespace widgets {

namespace skin {
inline const QString Screen = QStringLiteral("screen_mc");
inline const QString ScreenBkgd = QStringLiteral("screen_mc.bkgd_mc");
inline const QString ScreenVideo = QStringLiteral("screen_mc.video");
inline const QString ScreenPoster = QStringLiteral("screen_mc.poster_mc");
inline const QString ScreenAudioshow = QStringLiteral("screen_mc.audioshow");
inline const QString Border = QStringLiteral("border_mc");
inline const QString BorderTop = QStringLiteral("border_mc.top_mc");
inline const QString BorderRight = QStringLiteral("border_mc.right_mc");
inline const QString BorderBottom = QStringLiteral("border_mc.bottom_mc");
inline const QString BorderLeft = QStringLiteral("border_mc.left_mc");
inline const QString Backdrop = QStringLiteral("backdrop_mc");
inline const QString Logo = QStringLiteral("logo_mc");
inline const QString Spinner = QStringLiteral("spinner_mc");
inline const QString Start = QStringLiteral("start_mc");
inline const QString Error = QStringLiteral("error_mc");
inline const QString Jiao = QStringLiteral("jiao_btn");
inline const QString Controller = QStringLiteral("controller_mc");
inline const QString Play = QStringLiteral("controller_mc.play_mc");
inline const QString PlayIcon = QStringLiteral("controller_mc.play_mc.icon_mc");
inline const QString FullScreen = QStringLiteral("controller_mc.fullScreen_mc");
inline const QString FullScreenIcon = QStringLiteral("controller_mc.fullScreen_mc.icon_mc");
inline const QString Track = QStringLiteral("controller_mc.track_mc");
inline const QString Stream = QStringLiteral("controller_mc.stream_mc");
inline const QString Progress = QStringLiteral("controller_mc.progress_mc");
inline const QString ProgressMarker = QStringLiteral("controller_mc.progressMarker_mc");
inline const QString TimeText = QStringLiteral("controller_mc.time_txt");
inline const QString DurationText = QStringLiteral("controller_mc.duration_txt");
inline const QString Volume = QStringLiteral("controller_mc.volume_mc");
inline const QString VolumeToggle = QStringLiteral("controller_mc.volume_mc.toggle_mc");
inline const QString VolumeToggleIcon = QStringLiteral("controller_mc.volume_mc.toggle_mc.icon_mc");
inline const QString VolumeTrack = QStringLiteral("controller_mc.volume_mc.track_mc");
inline const QString VolumeMarker = QStringLiteral("controller_mc.volume_mc.marker_mc");
inline const QString Wbtool = QStringLiteral("controller_mc.wbtool");
inline const QString Pen = QStringLiteral("controller_mc.wbtool.pen_btn");
inline const QString Ecan = QStringLiteral("controller_mc.wbtool.ecan_btn");
inline const QString Clear = QStringLiteral("controller_mc.wbtool.clear_btn");
inline const QString Cancle = QStringLiteral("controller_mc.wbtool.cancle_btn");
inline const QString MsgTool = QStringLiteral("controller_mc.msgTool");
inline const QString Setmsg = QStringLiteral("controller_mc.setmsg_btn");
inline const QString Savevideo = QStringLiteral("controller_mc.savevideo_btn");
inline const QString AudioSelect = QStringLiteral("controller_mc.audioSelect");
} // namespace skin

class videoPlayMC : public display::Clip {
public:
    videoPlayMC();
    ~videoPlayMC() override;

    // Fits the controller bar to a video area this wide: the bar spans the area with a margin, the
    // buttons keep to its ends and the seek track takes the rest. Leaves alone what the player places
    // (savevideo_btn's x, wbtool's y) and skips the slots of hidden controls (duration_txt, the toggles).
    // The progress bar and marker move with the track.
    void layoutController(qreal videoWidth);

private:
    display::Shape* m_bar;
    display::Container* m_controller;
    display::DisplayObject* m_play;
    display::DisplayObject* m_fullScreen;
    display::Shape* m_track;
    display::Shape* m_streamFill;
    display::DisplayObject* m_stream;
    display::DisplayObject* m_progress;
    display::DisplayObject* m_progressMarker;
    display::TextLine* m_time;
    display::TextLine* m_duration;
    display::DisplayObject* m_volume;
    display::DisplayObject* m_setmsg;
    display::DisplayObject* m_savevideo;
    display::DisplayObject* m_audioSelect;
};

} // namespace widgets
