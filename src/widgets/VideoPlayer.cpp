#include "widgets/VideoPlayer.h"

#include "av/VideoSurface.h"
#include "display/Bitmap.h"
#include "display/Clip.h"
#include "display/KeyEvent.h"
#include "display/PictureLoader.h"
#include "display/PointerEvent.h"
#include "display/Shape.h"
#include "display/Stage.h"
#include "display/TextLine.h"
#include "media/ParticipantEvent.h"
#include "media/ShowMessageEvent.h"
#include "media/VideoPlayback.h"
#include "media/VideoPlaybackErrorEvent.h"
#include "media/VideoPlaybackEvent.h"
#include "ui/CheckBox.h"
#include "ui/TextInput.h"
#include "utils/TimeUtil.h"
#include "widgets/write.h"

#include <algorithm>
#include <cmath>

namespace widgets {

using display::Event;
using display::PointerEvent;

namespace {

// The skin is ours and drawn in code: a missing child is a programming error, not a state to run in.
template<class T> T* need(const display::Container& root, const QString& path)
{
    T* found = root.find<T>(path);
    if (!found)
        qFatal("videoPlayMC: no child %s of the expected kind", qPrintable(path));
    return found;
}

// Nearest integer, a value exactly halfway going up (160.5 → 161, -0.5 → 0).
double roundHalfUp(double value)
{
    return std::floor(value + 0.5);
}

// Up to the next whole number; a whole number (up to floating-point noise) stays as it is.
double ceilWhole(double value)
{
    const double nearest = std::round(value);
    return std::abs(value - nearest) < 1e-9 ? nearest : std::ceil(value);
}

// A display object that neither reacts to the pointer nor lets its children react.
void takeNoInput(display::DisplayObject* object)
{
    object->setMouseEnabled(false);
    if (auto* container = dynamic_cast<display::Container*>(object))
        container->setMouseChildren(false);
}

// Opacity moves in exact tenths, whatever the binary fractions would accumulate to.
double stepTenths(double alpha, int tenths)
{
    return std::clamp(std::round(alpha * 10) + tenths, 0.0, 10.0) / 10;
}

} // namespace

VideoPlayer::VideoPlayer()
    : _screen_mc(need<display::Container>(*this, skin::Screen))
    , _bkgd_mc(need<display::DisplayObject>(*this, skin::ScreenBkgd))
    , _videoSurface(need<av::VideoSurface>(*this, skin::ScreenVideo))
    , _poster_mc(need<display::Container>(*this, skin::ScreenPoster))
    , _audioshow(need<display::DisplayObject>(*this, skin::ScreenAudioshow))
    , _border_mc(need<display::Container>(*this, skin::Border))
    , _top_mc(need<display::DisplayObject>(*this, skin::BorderTop))
    , _right_mc(need<display::DisplayObject>(*this, skin::BorderRight))
    , _bottom_mc(need<display::DisplayObject>(*this, skin::BorderBottom))
    , _left_mc(need<display::DisplayObject>(*this, skin::BorderLeft))
    , _backdrop_mc(need<display::DisplayObject>(*this, skin::Backdrop))
    , _logo_mc(need<display::Container>(*this, skin::Logo))
    , _spinner_mc(need<display::Clip>(*this, skin::Spinner))
    , _start_mc(need<display::Container>(*this, skin::Start))
    , _error_mc(need<display::Container>(*this, skin::Error))
    , _jiao_btn(need<display::Container>(*this, skin::Jiao))
    , _controller_mc(need<display::Container>(*this, skin::Controller))
    , _play_mc(need<display::Container>(*this, skin::Play))
    , _playIcon_mc(need<display::Clip>(*this, skin::PlayIcon))
    , _fullScreen_mc(need<display::Container>(*this, skin::FullScreen))
    , _fullScreenIcon_mc(need<display::Clip>(*this, skin::FullScreenIcon))
    , _track_mc(need<display::DisplayObject>(*this, skin::Track))
    , _stream_mc(need<display::Container>(*this, skin::Stream))
    , _progress_mc(need<display::DisplayObject>(*this, skin::Progress))
    , _progressMarker_mc(need<display::DisplayObject>(*this, skin::ProgressMarker))
    , _time_txt(need<display::TextLine>(*this, skin::TimeText))
    , _duration_txt(need<display::TextLine>(*this, skin::DurationText))
    , _volumeToggle_mc(need<display::Container>(*this, skin::VolumeToggle))
    , _volumeToggleIcon_mc(need<display::Clip>(*this, skin::VolumeToggleIcon))
    , _volumeTrack_mc(need<display::Container>(*this, skin::VolumeTrack))
    , _volumeMarker_mc(need<display::DisplayObject>(*this, skin::VolumeMarker))
    , _wbtool(need<display::Container>(*this, skin::Wbtool))
    , _tools {need<display::Container>(*this, skin::Pen), need<display::Container>(*this, skin::Ecan),
          need<display::Container>(*this, skin::Clear), need<display::Container>(*this, skin::Cancle)}
    , _msgTool(need<write>(*this, skin::MsgTool))
    , _setmsg_btn(need<display::Container>(*this, skin::Setmsg))
    , _savevideo_btn(need<display::Clip>(*this, skin::Savevideo))
    , _audioSelect(need<display::Clip>(*this, skin::AudioSelect))
    , _wtext(need<ui::TextInput>(*_msgTool, skin::WriteText))
    , _sendMsg(need<display::Container>(*_msgTool, skin::WriteSend))
    , _input_close(need<display::Container>(*_msgTool, skin::WriteClose))
    , _tian_btn(need<ui::CheckBox>(*_msgTool, skin::WriteTian))
{
    drawCanvas = std::make_unique<display::Shape>();
    hideChildren();
}

VideoPlayer::~VideoPlayer()
{
    if (display::Stage* stage = _dragStage.get())
        stage->removeListenersOf(this);
    if (_video)
        _video->removeListenersOf(this);
}

void VideoPlayer::load(const std::optional<QString>& videoURL, const QString& userName,
    const QString& roomName, double width, double height, const QString& posterURL, bool autoPlay,
    double bufferTime, bool smoothing, const QString& aspectRatio, double borderColor, const QString& logoURL,
    int role)
{
    if (_initialized)
        dispose();

    _videoURL = videoURL;
    _screenWidth = width;
    _screenHeight = height;
    _posterURL = posterURL;
    _autoPlay = autoPlay;
    _bufferTime = bufferTime;
    _smoothing = smoothing;
    _aspectRatio = aspectRatio;
    _borderColor = borderColor;
    _logoURL = logoURL;

    // Size, aspect ratio, volume, centre and home position.
    if (!(_screenWidth >= 320))
        _screenWidth = 320;
    if (!(_screenHeight >= 180))
        _screenHeight = 180;
    const double W = _screenWidth;
    const double H = _screenHeight;
    _aspectRatio = _aspectRatio.toLower();
    if (_aspectRatio != ASPECT_RATIO_MAINTAIN && _aspectRatio != ASPECT_RATIO_STRETCH)
        _aspectRatio = ASPECT_RATIO_MAINTAIN;
    _volume = 1;
    _volumeRestore = 1;
    _screenCenterX = roundHalfUp(W / 2);
    _screenCenterY = roundHalfUp(H / 2);
    _origX = x();
    _origY = y();

    _screen_mc->setPosition(0, 0);
    for (display::DisplayObject* area : {_bkgd_mc, static_cast<display::DisplayObject*>(_videoSurface)}) {
        area->setWidth(W);
        area->setHeight(H);
    }

    // Controller, fitted to the area first so the bar's children stand where they belong.
    layoutController(W);
    _controller_mc->setPosition(_screenCenterX, H);
    _controller_mc->setVisible(false);
    _controller_mc->setAlpha(0);
    _stream_mc->setScaleX(0);
    _progress_mc->setScaleX(0);
    _progressMarker_mc->setX(_progress_mc->x());
    _time_txt->setText(QStringLiteral("0:00"));
    _duration_txt->setText(QStringLiteral("0:00"));

    // Overlays.
    for (display::DisplayObject* overlay :
        {static_cast<display::DisplayObject*>(_spinner_mc), static_cast<display::DisplayObject*>(_start_mc),
            static_cast<display::DisplayObject*>(_error_mc)}) {
        overlay->setPosition(_screenCenterX, _screenCenterY);
        overlay->setVisible(false);
    }
    _logo_mc->setVisible(false);
    _poster_mc->setVisible(false);
    _spinner_mc->stop();

    // Border: tinted fully, its edges laid out whether shown or not.
    _hasBorder = !std::isnan(_borderColor);
    if (_hasBorder)
        _border_mc->setTint(QColor::fromRgb(QRgb(std::clamp(_borderColor, 0.0, double(0xFFFFFF)))));
    _border_mc->setVisible(_hasBorder);
    _top_mc->setPosition(0, 0);
    _top_mc->setWidth(W);
    _right_mc->setPosition(W, 0);
    _right_mc->setHeight(H);
    _bottom_mc->setPosition(0, H);
    _bottom_mc->setWidth(W);
    _left_mc->setPosition(0, 0);
    _left_mc->setHeight(H);

    // Pointer set-up of the controls.
    for (display::Container* button : {_start_mc, _play_mc, _fullScreen_mc, _volumeToggle_mc})
        button->makeHandButton();
    for (display::Container* bar : {_stream_mc, _volumeTrack_mc}) {
        bar->setHandCursor(true);
        bar->setMouseChildren(false);
    }
    for (display::DisplayObject* passive : {_track_mc, _progress_mc, _progressMarker_mc, _volumeMarker_mc})
        takeNoInput(passive);
    _playIcon_mc->gotoAndStop(1);

    _wbtool->setY(20 - H);
    _msgTool->setVisible(false);
    timec = 80;
    _savevideo_btn->setX(W / 2 - 60);
    _savevideo_btn->gotoAndStop(1);

    // Presenter and chat controls, wired for every role (hidden controls take no clicks anyway).
    for (display::Container* tool : _tools)
        tool->addEventListener(PointerEvent::Click, this, &VideoPlayer::onPanClick);
    _savevideo_btn->addEventListener(PointerEvent::Click, this, &VideoPlayer::onSetpubVideo);
    _setmsg_btn->addEventListener(PointerEvent::Click, this, &VideoPlayer::onSetmsgOpen);
    _input_close->addEventListener(PointerEvent::Click, this, &VideoPlayer::onSetmsgClose);
    _sendMsg->addEventListener(PointerEvent::Click, this, &VideoPlayer::onSendMsg);
    _tian_btn->addEventListener(PointerEvent::Click, this, &VideoPlayer::onSetTian);
    _wtext->addEventListener(display::KeyEvent::Down, this, &VideoPlayer::onTxtKey);

    _cw = int(W);
    _ch = int(H);
    _videoSurface->setVisible(false);

    if (!_videoURL) {
        _error_mc->setVisible(true);
        return;
    }

    if (!_posterURL.isEmpty()) {
        _posterLoader = std::make_unique<display::PictureLoader>();
        _posterLoader->setOnComplete(
            [this](std::shared_ptr<display::PixelImage> p) { posterLoaded(std::move(p)); });
        _posterLoader->load(_posterURL);
    }
    if (!_logoURL.isEmpty()) {
        _logoLoader = std::make_unique<display::PictureLoader>();
        _logoLoader->setOnComplete(
            [this](std::shared_ptr<display::PixelImage> p) { logoLoaded(std::move(p)); });
        _logoLoader->load(_logoURL);
    }

    // Transport controls and the full-screen button.
    addEventListener(Event::EnterFrame, this, &VideoPlayer::controllerEnterFrameHandler);
    addEventListener(Event::EnterFrame, this, &VideoPlayer::streamEnterFrameHandler);
    addEventListener(Event::EnterFrame, this, &VideoPlayer::progressEnterFrameHandler);
    _play_mc->addEventListener(PointerEvent::Click, this, &VideoPlayer::playClickHandler);
    _stream_mc->addEventListener(PointerEvent::Down, this, &VideoPlayer::streamMouseDownHandler);
    _volumeToggle_mc->addEventListener(PointerEvent::Click, this, &VideoPlayer::volumeToggleClickHandler);
    _volumeTrack_mc->addEventListener(PointerEvent::Down, this, &VideoPlayer::volumeTrackMouseDownHandler);
    _fullScreen_mc->addEventListener(PointerEvent::Click, this, &VideoPlayer::fullScreenClickHandler);

    // Role-dependent controls.
    _role = role;
    if (_role < 4) {
        _audioSelect->addEventListener(PointerEvent::Up, this, &VideoPlayer::onSetAudioClick);
        _duration_txt->setVisible(false);
        _audioSelect->gotoAndStop(1);
        _audioshow->setVisible(spkc > 0);
        _jiao_btn->setVisible(true);
        _jiao_btn->setPosition(W - 50, 18);
        _jiao_btn->addEventListener(PointerEvent::Click, this, &VideoPlayer::onPanClick);
    } else {
        for (display::DisplayObject* presenter :
            {_audioshow, static_cast<display::DisplayObject*>(_audioSelect),
                static_cast<display::DisplayObject*>(_wbtool),
                static_cast<display::DisplayObject*>(_savevideo_btn),
                static_cast<display::DisplayObject*>(_jiao_btn)})
            presenter->setVisible(false);
    }
    // The bar closes the gaps of the controls the role hides.
    layoutController(W);

    init();
    addEventListener(PointerEvent::Move, this, &VideoPlayer::mouseMoveHandler);
    showController();

    _video =
        std::make_unique<VideoPlayback>(*_videoURL, _videoSurface, userName, roomName, _role, _bufferTime);
    VideoPlayback& v = *_video;
    v.addEventListener(VideoPlaybackEvent::PLAY, this, &VideoPlayer::videoPlayHandler);
    v.addEventListener(VideoPlaybackEvent::PAUSE, this, &VideoPlayer::videoPauseHandler);
    v.addEventListener(VideoPlaybackEvent::START, this, &VideoPlayer::videoStartHandler);
    v.addEventListener(VideoPlaybackEvent::COMPLETE, this, &VideoPlayer::videoCompleteHandler);
    v.addEventListener(VideoPlaybackEvent::BUFFER_EMPTY, this, &VideoPlayer::videoBufferEmptyHandler);
    v.addEventListener(VideoPlaybackEvent::BUFFER_FULL, this, &VideoPlayer::videoBufferFullHandler);
    v.addEventListener(VideoPlaybackEvent::VOLUME_CHANGE, this, &VideoPlayer::videoVolumeChangeHandler);
    v.addEventListener(VideoPlaybackEvent::META_DATA, this, &VideoPlayer::videoMetaDataHandler);
    v.addEventListener(VideoPlaybackErrorEvent::ERROR, this, &VideoPlayer::videoErrorHandler);
    v.addEventListener(ParticipantEvent::ADD, this, &VideoPlayer::participantAdd);
    v.addEventListener(ParticipantEvent::REMOVE, this, &VideoPlayer::participantRemove);
    v.addEventListener(ParticipantEvent::CHANGE, this, &VideoPlayer::participantChange);
    v.addEventListener(ShowMessageEvent::TXTMESSAGE, this, &VideoPlayer::onshowMessage);
    v.addEventListener(ShowMessageEvent::WBMESSAGE, this, &VideoPlayer::onshowMessage);
    v.addEventListener(ShowMessageEvent::TMMESSAGE, this, &VideoPlayer::onshowMessage);

    v.setVolume(_volume);
    if (_autoPlay) {
        v.play();
        showSpinner(true);
    } else {
        _start_mc->setVisible(true);
    }
    _initialized = true;
}

void VideoPlayer::dispose()
{
    _initialized = false;
    hideChildren();

    // A loader that still runs is cancelled; a picture already shown goes.
    const auto drop = [](std::unique_ptr<display::PictureLoader>& loader, display::Container* holder) {
        if (!loader)
            return;
        loader->unload();
        if (holder->numChildren() > 0)
            holder->removeChildren();
        else
            loader->cancel();
        loader.reset();
    };
    drop(_posterLoader, _poster_mc);
    drop(_logoLoader, _logo_mc);

    detachTransport();
    removeEventListener(PointerEvent::Move, this, &VideoPlayer::mouseMoveHandler);
    removeEventListener(Event::EnterFrame, this, &VideoPlayer::enterFrameHandler);

    if (_video) {
        _video->close();
        _video->removeListenersOf(this);
        _video.reset();
    }
}

void VideoPlayer::hideChildren()
{
    for (display::DisplayObject* part : {static_cast<display::DisplayObject*>(_controller_mc),
             static_cast<display::DisplayObject*>(_spinner_mc),
             static_cast<display::DisplayObject*>(_start_mc), static_cast<display::DisplayObject*>(_error_mc),
             static_cast<display::DisplayObject*>(_border_mc)})
        part->setVisible(false);
    _spinner_mc->stop();
}

void VideoPlayer::showController()
{
    if (panType != 4)
        setPointerShown(true);
    _controller_mc->setVisible(true);
    _counter = 0;
    addEventListener(Event::EnterFrame, this, &VideoPlayer::enterFrameHandler);
}

void VideoPlayer::mouseMoveHandler(PointerEvent&)
{
    showController();
    followPointer();
}

void VideoPlayer::enterFrameHandler(Event&)
{
    const double alpha = _controller_mc->alpha();
    if (_counter == 0 && alpha < 1) {
        _controller_mc->setAlpha(stepTenths(alpha, 1));
        return;
    }
    const double taken = _counter;
    _counter += 1;
    if (taken <= timec)
        return;
    if (alpha > 0) {
        _controller_mc->setAlpha(stepTenths(alpha, -2));
        return;
    }
    _controller_mc->setVisible(false);
    _controller_mc->setAlpha(0);
    removeEventListener(Event::EnterFrame, this, &VideoPlayer::enterFrameHandler);
    if (display::Stage* s = stage(); s && s->displayState() == display::DisplayState::FullScreen)
        s->setPointerVisible(false);
}

void VideoPlayer::scale(display::DisplayObject* target, double w, double h)
{
    const double W = _screenWidth;
    const double H = _screenHeight;
    // A picture without a size (metadata that lacks it) cannot be fitted: it keeps the whole area.
    const bool sized = w > 0 && h > 0 && std::isfinite(w) && std::isfinite(h);
    if (_aspectRatio == ASPECT_RATIO_STRETCH || !sized) {
        target->setWidth(W);
        target->setHeight(H);
        target->setPosition(0, 0);
        return;
    }
    const double s = std::min(W / w, H / h);
    const double fitWidth = ceilWhole(w * s);
    const double fitHeight = ceilWhole(h * s);
    target->setWidth(fitWidth);
    target->setHeight(fitHeight);
    target->setPosition(
        roundHalfUp(_screenCenterX - fitWidth / 2), roundHalfUp(_screenCenterY - fitHeight / 2));
}

void VideoPlayer::posterLoaded(std::shared_ptr<display::PixelImage> picture)
{
    const double w = picture->width();
    const double h = picture->height();
    _poster_mc->setVisible(true);
    _poster_mc->addChild(std::make_unique<display::Bitmap>(
        std::move(picture), _smoothing ? display::Smoothing::On : display::Smoothing::Off));
    scale(_poster_mc, w, h);
}

void VideoPlayer::logoLoaded(std::shared_ptr<display::PixelImage> picture)
{
    _logo_mc->setVisible(true);
    _logo_mc->addChild(std::make_unique<display::Bitmap>(std::move(picture)));
    _logo_mc->setPosition(_screenWidth - _logo_mc->width() - 10, 10);
}

void VideoPlayer::fullScreenClickHandler(PointerEvent&)
{
    if (!_screenstate) {
        _screenstate = true;
        return;
    }
    _screenstate = false;
    fullScreenHandler();
}

void VideoPlayer::fullScreenHandler()
{
    const double W = _screenWidth;
    const double H = _screenHeight;
    if (panType != 4)
        setPointerShown(true);
    if (_hasBorder)
        _border_mc->setVisible(true);
    setPosition(_origX, _origY);
    _backdrop_mc->setVisible(false);
    _backdrop_mc->setScale(1);
    _screen_mc->setScale(1);
    _screen_mc->setPosition(0, 0);
    if (_logo_mc->isVisible())
        _logo_mc->setX(W - _logo_mc->width() - 10);
    layoutController(W);
    _controller_mc->setPosition(_screenCenterX, H);
    _wbtool->setY(20 - H);
    _savevideo_btn->setX(W / 2 - 60);
    _cw = int(W);
    _ch = int(H);
    _jiao_btn->setPosition(W - 50, 18);
    _fullScreenIcon_mc->gotoAndStop(1);
    _start_mc->setScale(1);
    _error_mc->setScale(1);
    for (display::DisplayObject* overlay :
        {static_cast<display::DisplayObject*>(_start_mc), static_cast<display::DisplayObject*>(_spinner_mc),
            static_cast<display::DisplayObject*>(_error_mc)})
        overlay->setPosition(_screenCenterX, _screenCenterY);
    if (_video)
        _video->setSmoothing(_smoothing);
}

void VideoPlayer::videoPlayHandler(VideoPlaybackEvent&)
{
    _start_mc->setVisible(false);
    _playIcon_mc->gotoAndStop(2);
}

void VideoPlayer::videoPauseHandler(VideoPlaybackEvent&)
{
    _start_mc->setVisible(true);
    _playIcon_mc->gotoAndStop(1);
}

void VideoPlayer::videoStartHandler(VideoPlaybackEvent&)
{
    _videoSurface->setVisible(true);
    showSpinner(false);
}

void VideoPlayer::videoCompleteHandler(VideoPlaybackEvent&)
{
    _videoSurface->setVisible(false);
    showSpinner(false);
    _start_mc->setVisible(true);
    _playIcon_mc->gotoAndStop(1);
}

void VideoPlayer::videoBufferEmptyHandler(VideoPlaybackEvent&)
{
    showSpinner(true);
}

void VideoPlayer::videoBufferFullHandler(VideoPlaybackEvent&)
{
    showSpinner(false);
}

void VideoPlayer::videoMetaDataHandler(VideoPlaybackEvent&)
{
    _duration_txt->setText(TimeUtil::format(_video->duration()));
    scale(_videoSurface, _video->width(), _video->height());
}

void VideoPlayer::videoErrorHandler(VideoPlaybackErrorEvent&)
{
    dispose();
    _error_mc->setVisible(true);
}

void VideoPlayer::showSpinner(bool running)
{
    _spinner_mc->setVisible(running);
    if (running)
        _spinner_mc->play();
    else
        _spinner_mc->stop();
}

void VideoPlayer::setPointerShown(bool shown)
{
    if (display::Stage* s = stage())
        s->setPointerVisible(shown);
}

} // namespace widgets
