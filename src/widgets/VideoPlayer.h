#pragma once

// The on-screen player of one room, built over the skin videoPlayMC: the video area with its video
// surface, the spinner, start and error overlays, an optional border, poster and logo, and a controller
// bar that fades in while the pointer moves over the widget and out again when it rests.
//
// load() builds the widget around a new media client (VideoPlayback) and wires every handler; dispose()
// takes the media client and the per-frame work down again, but leaves the full-screen button and the
// presenter and chat controls wired. An "error" of the media client disposes it and shows the error
// overlay. Without a media client (after dispose, or a load without a server address) no handler calls
// into one.
//
// Everything runs on the stage's thread; the fade and the transport controls count stage frames, so a
// test that steps frames by hand sees exact timings. The widget must be on a stage for frames and the
// pointer to reach it.

#include "display/GlowFilter.h"
#include "display/WeakRef.h"
#include "widgets/videoPlayMC.h"

#include <QPointF>
#include <QString>

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace av {
class VideoSurface;
}
namespace display {
class Bitmap;
class Clip;
class Event;
class KeyEvent;
class PictureLoader;
class PixelImage;
class PointerEvent;
class Shape;
class Stage;
class TextLine;
} // namespace display
namespace ui {
class CheckBox;
class TextInput;
} // namespace ui
namespace rtmp {
class AmfValue;
}

class ParticipantEvent;
class ShowMessageEvent;
class VideoPlayback;
class VideoPlaybackErrorEvent;
class VideoPlaybackEvent;

namespace widgets {

class write;

class VideoPlayer : public videoPlayMC {
public:
    static inline const QString ASPECT_RATIO_MAINTAIN = QStringLiteral("maintain");
    static inline const QString ASPECT_RATIO_STRETCH = QStringLiteral("stretch");

    VideoPlayer();
    ~VideoPlayer() override;

    // Builds the widget for one room. Without a server address (std::nullopt, not an empty text) it shows
    // the error overlay and builds no media client. A border colour of NaN means no border.
    void load(const std::optional<QString>& videoURL, const QString& userName, const QString& roomName,
        double width = 320, double height = 240, const QString& posterURL = {}, bool autoPlay = false,
        double bufferTime = 10, bool smoothing = false, const QString& aspectRatio = {},
        double borderColor = std::numeric_limits<double>::quiet_NaN(), const QString& logoURL = {},
        int role = 4);
    void dispose();

    // Room messages from the media client: chat lines, whiteboard strokes, tool choices, the pointer.
    void onshowMessage(ShowMessageEvent& event);
    // Shows one chat line flying across the video area.
    void loadBarrage(const QString& text = {});

protected:
    // Frame (fields of the widget; protected so tests can read them through a subclass).
    bool _initialized = false;
    std::optional<QString> _videoURL;
    QString _posterURL;
    bool _autoPlay = false;
    double _bufferTime = 10;
    bool _smoothing = false;
    QString _aspectRatio;
    double _borderColor = std::numeric_limits<double>::quiet_NaN();
    QString _logoURL;
    std::unique_ptr<VideoPlayback> _video;
    double _volume = 1;
    double _volumeRestore = 1;
    std::unique_ptr<display::PictureLoader> _posterLoader;
    std::unique_ptr<display::PictureLoader> _logoLoader;
    bool _hasBorder = false;
    double _screenWidth = 320;
    double _screenHeight = 240;
    double _screenCenterX = 160;
    double _screenCenterY = 120;
    double _origX = 0;
    double _origY = 0;
    double _counter = 0;
    int _role = 4;
    bool _screenstate = false;
    int timec = 80;
    int _cw = 320;
    int _ch = 240;

    // Toggles and speaker indicator.
    bool setAudio = true;
    int spkc = 0;

    // Whiteboard and pointer.
    std::shared_ptr<display::PixelImage> bmd;
    display::Bitmap* bmp = nullptr;
    // The scratch shape of the current stroke, own or replayed; never shown.
    std::unique_ptr<display::Shape> drawCanvas;
    int panType = 3;
    int panSize = 6;
    bool action = false;

    // The two roads out to the room; called only while a media client exists. Virtual so that tests
    // can watch what is sent.
    virtual void sendToRoom(const rtmp::AmfValue& msg);
    virtual void sendStatus(bool pub);

    // Chat.
    const std::array<QString, 4> _color {QStringLiteral("#FFFFFF"), QStringLiteral("#ffe506"),
        QStringLiteral("#ffece0"), QStringLiteral("#e0ebff")};
    const std::array<int, 4> _speed {10, 15, 22, 30};
    const std::array<int, 3> _dist {2, 3, 4};
    // The outline of every line, in one list that all lines share.
    const display::GlowFilter aGlowFilter {Qt::black, 1, 2, 2, 10, 1};
    const std::vector<display::GlowFilter> filter {aGlowFilter};
    bool _show = true;

private:
    class Barrage;

    // Frame.
    void hideChildren();
    void showController();
    void mouseMoveHandler(display::PointerEvent& event);
    void enterFrameHandler(display::Event& event);
    void scale(display::DisplayObject* target, double w, double h);
    void posterLoaded(std::shared_ptr<display::PixelImage> picture);
    void logoLoaded(std::shared_ptr<display::PixelImage> picture);
    void fullScreenClickHandler(display::PointerEvent& event);
    void fullScreenHandler();
    void videoPlayHandler(VideoPlaybackEvent& event);
    void videoPauseHandler(VideoPlaybackEvent& event);
    void videoStartHandler(VideoPlaybackEvent& event);
    void videoCompleteHandler(VideoPlaybackEvent& event);
    void videoBufferEmptyHandler(VideoPlaybackEvent& event);
    void videoBufferFullHandler(VideoPlaybackEvent& event);
    void videoMetaDataHandler(VideoPlaybackEvent& event);
    void videoErrorHandler(VideoPlaybackErrorEvent& event);
    void showSpinner(bool running);
    void setPointerShown(bool shown);

    // Transport controls.
    void controllerEnterFrameHandler(display::Event& event);
    void playClickHandler(display::PointerEvent& event);
    void streamEnterFrameHandler(display::Event& event);
    void progressEnterFrameHandler(display::Event& event);
    void streamMouseDownHandler(display::PointerEvent& event);
    void trackEnterFrameHandler(display::Event& event);
    void streamMouseUpHandler(display::PointerEvent& event);
    void volumeToggleClickHandler(display::PointerEvent& event);
    void volumeTrackMouseDownHandler(display::PointerEvent& event);
    void volumeTrackEnterFrameHandler(display::Event& event);
    void volumeTrackMouseUpHandler(display::PointerEvent& event);
    void videoVolumeChangeHandler(VideoPlaybackEvent& event);
    void detachTransport();

    // Chat.
    void onSendMsg(display::PointerEvent& event);
    void onTxtKey(display::KeyEvent& event);
    void onSetTian(display::PointerEvent& event);
    void onSetmsgOpen(display::PointerEvent& event);
    void onSetmsgClose(display::PointerEvent& event);
    void sendLine(const QString& text);

    // Whiteboard and pointer.
    void onPanClick(display::PointerEvent& event);
    void down(display::PointerEvent& event);
    void move(display::PointerEvent& event);
    void onShowJiao();
    void init();
    void clearall();
    void choosePen();
    void chooseEraser();
    void enterPointerMode();
    void attachDrawing(bool attached);
    void startStroke(const QPointF& at);
    void extendStroke(const QPointF& at);
    void sendPoint(const QString& a, const QPointF& at);
    void refreshNow();
    void replay(const QString& a, const rtmp::AmfValue& msg);
    void followPointer();

    // Toggles and speaker indicator.
    void onSetpubVideo(display::PointerEvent& event);
    void onSetAudioClick(display::PointerEvent& event);
    void participantAdd(ParticipantEvent& event);
    void participantRemove(ParticipantEvent& event);
    void participantChange(ParticipantEvent& event);

    // The skin's children, resolved once by name.
    display::Container* _screen_mc;
    display::DisplayObject* _bkgd_mc;
    av::VideoSurface* _videoSurface;
    display::Container* _poster_mc;
    display::DisplayObject* _audioshow;
    display::Container* _border_mc;
    display::DisplayObject* _top_mc;
    display::DisplayObject* _right_mc;
    display::DisplayObject* _bottom_mc;
    display::DisplayObject* _left_mc;
    display::DisplayObject* _backdrop_mc;
    display::Container* _logo_mc;
    display::Clip* _spinner_mc;
    display::Container* _start_mc;
    display::Container* _error_mc;
    display::Container* _jiao_btn;
    display::Container* _controller_mc;
    display::Container* _play_mc;
    display::Clip* _playIcon_mc;
    display::Container* _fullScreen_mc;
    display::Clip* _fullScreenIcon_mc;
    display::DisplayObject* _track_mc;
    display::Container* _stream_mc;
    display::DisplayObject* _progress_mc;
    display::DisplayObject* _progressMarker_mc;
    display::TextLine* _time_txt;
    display::TextLine* _duration_txt;
    display::Container* _volumeToggle_mc;
    display::Clip* _volumeToggleIcon_mc;
    display::Container* _volumeTrack_mc;
    display::DisplayObject* _volumeMarker_mc;
    display::Container* _wbtool;
    std::array<display::Container*, 4> _tools; // pen_btn, ecan_btn, clear_btn, cancle_btn
    write* _msgTool;
    display::Container* _setmsg_btn;
    display::Clip* _savevideo_btn;
    display::Clip* _audioSelect;
    ui::TextInput* _wtext;
    display::Container* _sendMsg;
    display::Container* _input_close;
    ui::CheckBox* _tian_btn;

    // The stage whose releases end a drag, kept so the listener can be removed after the widget left it.
    display::WeakRef<display::Stage> _dragStage;
};

} // namespace widgets
