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

namespace widgets::skin {

// The children's own names, each typed once here; the paths below join them.
namespace leaf {
inline const QString Screen = QStringLiteral("screen_mc");
inline const QString Bkgd = QStringLiteral("bkgd_mc");
inline const QString Video = QStringLiteral("video");
inline const QString Poster = QStringLiteral("poster_mc");
inline const QString Audioshow = QStringLiteral("audioshow");
inline const QString Border = QStringLiteral("border_mc");
inline const QString Top = QStringLiteral("top_mc");
inline const QString Right = QStringLiteral("right_mc");
inline const QString Bottom = QStringLiteral("bottom_mc");
inline const QString Left = QStringLiteral("left_mc");
inline const QString Backdrop = QStringLiteral("backdrop_mc");
inline const QString Logo = QStringLiteral("logo_mc");
inline const QString Spinner = QStringLiteral("spinner_mc");
inline const QString Start = QStringLiteral("start_mc");
inline const QString Error = QStringLiteral("error_mc");
inline const QString Jiao = QStringLiteral("jiao_btn");
inline const QString Controller = QStringLiteral("controller_mc");
inline const QString Play = QStringLiteral("play_mc");
inline const QString Icon = QStringLiteral("icon_mc");
inline const QString FullScreen = QStringLiteral("fullScreen_mc");
inline const QString Track = QStringLiteral("track_mc");
inline const QString Stream = QStringLiteral("stream_mc");
inline const QString Progress = QStringLiteral("progress_mc");
inline const QString ProgressMarker = QStringLiteral("progressMarker_mc");
inline const QString TimeText = QStringLiteral("time_txt");
inline const QString DurationText = QStringLiteral("duration_txt");
inline const QString Volume = QStringLiteral("volume_mc");
inline const QString Toggle = QStringLiteral("toggle_mc");
inline const QString Marker = QStringLiteral("marker_mc");
inline const QString Wbtool = QStringLiteral("wbtool");
inline const QString Pen = QStringLiteral("pen_btn");
inline const QString Ecan = QStringLiteral("ecan_btn");
inline const QString Clear = QStringLiteral("clear_btn");
inline const QString Cancle = QStringLiteral("cancle_btn");
inline const QString MsgTool = QStringLiteral("msgTool");
inline const QString Setmsg = QStringLiteral("setmsg_btn");
inline const QString Savevideo = QStringLiteral("savevideo_btn");
inline const QString AudioSelect = QStringLiteral("audioSelect");
// The message panel's children (drawn by write).
inline const QString WriteText = QStringLiteral("wtext");
inline const QString WriteSend = QStringLiteral("sendMsg");
inline const QString WriteClose = QStringLiteral("input_close");
inline const QString WriteTian = QStringLiteral("tian_btn");
} // namespace leaf

inline QString path(const QString& parent, const QString& child)
{
    return parent + u'.' + child;
}

inline const QString Screen = leaf::Screen;
inline const QString ScreenBkgd = path(Screen, leaf::Bkgd);
inline const QString ScreenVideo = path(Screen, leaf::Video);
inline const QString ScreenPoster = path(Screen, leaf::Poster);
inline const QString ScreenAudioshow = path(Screen, leaf::Audioshow);
inline const QString Border = leaf::Border;
inline const QString BorderTop = path(Border, leaf::Top);
inline const QString BorderRight = path(Border, leaf::Right);
inline const QString BorderBottom = path(Border, leaf::Bottom);
inline const QString BorderLeft = path(Border, leaf::Left);
inline const QString Backdrop = leaf::Backdrop;
inline const QString Logo = leaf::Logo;
inline const QString Spinner = leaf::Spinner;
inline const QString Start = leaf::Start;
inline const QString Error = leaf::Error;
inline const QString Jiao = leaf::Jiao;
inline const QString Controller = leaf::Controller;
inline const QString Play = path(Controller, leaf::Play);
inline const QString PlayIcon = path(Play, leaf::Icon);
inline const QString FullScreen = path(Controller, leaf::FullScreen);
inline const QString FullScreenIcon = path(FullScreen, leaf::Icon);
inline const QString Track = path(Controller, leaf::Track);
inline const QString Stream = path(Controller, leaf::Stream);
inline const QString Progress = path(Controller, leaf::Progress);
inline const QString ProgressMarker = path(Controller, leaf::ProgressMarker);
inline const QString TimeText = path(Controller, leaf::TimeText);
inline const QString DurationText = path(Controller, leaf::DurationText);
inline const QString Volume = path(Controller, leaf::Volume);
inline const QString VolumeToggle = path(Volume, leaf::Toggle);
inline const QString VolumeToggleIcon = path(VolumeToggle, leaf::Icon);
inline const QString VolumeTrack = path(Volume, leaf::Track);
inline const QString VolumeMarker = path(Volume, leaf::Marker);
inline const QString Wbtool = path(Controller, leaf::Wbtool);
inline const QString Pen = path(Wbtool, leaf::Pen);
inline const QString Ecan = path(Wbtool, leaf::Ecan);
inline const QString Clear = path(Wbtool, leaf::Clear);
inline const QString Cancle = path(Wbtool, leaf::Cancle);
inline const QString MsgTool = path(Controller, leaf::MsgTool);
inline const QString WriteText = path(MsgTool, leaf::WriteText);
inline const QString WriteSend = path(MsgTool, leaf::WriteSend);
inline const QString WriteClose = path(MsgTool, leaf::WriteClose);
inline const QString WriteTian = path(MsgTool, leaf::WriteTian);
inline const QString Setmsg = path(Controller, leaf::Setmsg);
inline const QString Savevideo = path(Controller, leaf::Savevideo);
inline const QString AudioSelect = path(Controller, leaf::AudioSelect);

} // namespace widgets::skin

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
