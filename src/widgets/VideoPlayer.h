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
//
// Names. The class, its fields (those with a leading underscore, and timec, setAudio, spkc, bmd, bmp,
// drawCanvas, panType, panSize, action, filter, aGlowFilter), load, dispose, onshowMessage,
// loadBarrage and the handlers below are the product's own names, kept as the product spells them
// (onShowJiao and clearall are the whiteboard part's, which alone calls them).
// Beware: `_video` here is the media client, while VideoPlayback's `_video` is the video surface.
// The rest is ours: this class is a facade; the work lives in the parts under widgets/detail (frame,
// transport, chat, whiteboard, toggles), each owning its listeners and its state beyond the fields
// above, which stay here because the product's handlers share them across parts. Every handler
// forwards to its part, and every subscription comes from one table (detail/Subscription.h).

#include "display/GlowFilter.h"
#include "widgets/videoPlayMC.h"

#include <QString>

#include <array>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace display {
class Bitmap;
class EventDispatcher;
class Event;
class KeyEvent;
class PictureLoader;
class PixelImage;
class PointerEvent;
class Stroke;
} // namespace display
namespace rtmp {
class AmfValue;
}
namespace widgets::detail {
class BulletChat;
class PlayerFrame;
struct PlayerSkin;
class RoomNotice;
class Toggles;
class Transport;
class Whiteboard;
struct Subscription;
enum class SubscriptionGroup : int;
} // namespace widgets::detail

class ParticipantEvent;
class ShowMessageEvent;
class VideoPlayback;
class VideoPlaybackErrorEvent;
class VideoPlaybackEvent;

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

    // The window's keys, as the application maps them: the play button's click, the mute toggle's
    // click, and the volume moved by a step through the media client (kept to 0..1, so its
    // "volumeChange" places the marker). Without a media client they do nothing.
    void playKey();
    void muteKey();
    void volumeKey(double step);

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
    // The current stroke, own or replayed: its pen and its points, drawn onto bmd a segment at a time.
    // Null before the first stroke and after a "down" without a usable point.
    std::unique_ptr<display::Stroke> drawCanvas;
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
    friend class widgets::detail::BulletChat;
    friend class widgets::detail::PlayerFrame;
    friend class widgets::detail::Toggles;
    friend class widgets::detail::Transport;
    friend class widgets::detail::Whiteboard;
    friend struct widgets::detail::Subscription;

    // Every listener load attaches comes from one table, a group at a time; dispose walks it back.
    void subscribe(widgets::detail::SubscriptionGroup group);
    void unsubscribe(widgets::detail::SubscriptionGroup group);
    display::EventDispatcher& sourceOf(const widgets::detail::Subscription& subscription);

    // Frame.
    void hideChildren();
    void showController();
    void mouseMoveHandler(display::PointerEvent& event);
    void enterFrameHandler(display::Event& event);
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
    // The room connection's fate, told by a notice while the picture plays.
    void roomCloseHandler(VideoPlaybackEvent& event);
    void roomConnectHandler(VideoPlaybackEvent& event);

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

    // Chat.
    void onSendMsg(display::PointerEvent& event);
    void onTxtKey(display::KeyEvent& event);
    void onSetTian(display::PointerEvent& event);
    void onSetmsgOpen(display::PointerEvent& event);
    void onSetmsgClose(display::PointerEvent& event);

    // Whiteboard and pointer.
    void onPanClick(display::PointerEvent& event);
    void down(display::PointerEvent& event);
    void move(display::PointerEvent& event);
    void init();

    // Toggles and speaker indicator.
    void onSetpubVideo(display::PointerEvent& event);
    void onSetAudioClick(display::PointerEvent& event);
    void participantAdd(ParticipantEvent& event);
    void participantRemove(ParticipantEvent& event);
    void participantChange(ParticipantEvent& event);

    // The skin's children, resolved once; then the parts, which hold on to both.
    std::unique_ptr<widgets::detail::PlayerSkin> m_skin;
    std::unique_ptr<widgets::detail::PlayerFrame> m_frame;
    std::unique_ptr<widgets::detail::Transport> m_transport;
    std::unique_ptr<widgets::detail::BulletChat> m_chat;
    std::unique_ptr<widgets::detail::Whiteboard> m_board;
    std::unique_ptr<widgets::detail::Toggles> m_toggles;
    std::unique_ptr<widgets::detail::RoomNotice> m_notice;
};
