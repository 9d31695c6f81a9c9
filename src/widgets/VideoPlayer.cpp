/*
 * Forwards player events to the parts that handle them, and itself keeps the order in which a room
 * is set up and taken down. The parts share the widget's own fields, so load fills in the size,
 * URLs and options before it asks the frame to lay out. It then attaches listeners a group at a
 * time, creates the media client, and starts playback or shows the start overlay. Media listeners
 * can be attached or removed only while _video exists, which fixes the order of steps in both load
 * and dispose.
 */
#include "widgets/VideoPlayer.h"

#include "av/VideoSurface.h"
#include "display/Clip.h"
#include "display/KeyEvent.h"
#include "display/PictureLoader.h"
#include "display/PointerEvent.h"
#include "display/Stroke.h"
#include "display/TextLine.h"
#include "media/ParticipantEvent.h"
#include "media/RoomMessage.h"
#include "media/ShowMessageEvent.h"
#include "media/VideoPlayback.h"
#include "media/VideoPlaybackErrorEvent.h"
#include "media/VideoPlaybackEvent.h"
#include "ui/RequiredChild.h"
#include "widgets/detail/BulletChat.h"
#include "widgets/detail/Geometry.h"
#include "widgets/detail/PlayerFrame.h"
#include "widgets/detail/PlayerSkin.h"
#include "widgets/detail/RoomNotice.h"
#include "widgets/detail/Subscription.h"
#include "widgets/detail/Toggles.h"
#include "widgets/detail/Transport.h"
#include "widgets/detail/Whiteboard.h"

using display::Event;
using display::KeyEvent;
using display::PointerEvent;

using widgets::detail::Subscription;
using Group = widgets::detail::SubscriptionGroup;

// The order follows the member declarations. The skin comes first because later parts are handed
// *m_skin, and hideChildren waits for the body because it goes through m_frame.
VideoPlayer::VideoPlayer()
    : m_skin(std::make_unique<widgets::detail::PlayerSkin>(*this))
    , m_frame(std::make_unique<widgets::detail::PlayerFrame>(*this, *m_skin))
    , m_transport(std::make_unique<widgets::detail::Transport>(*this, *m_skin))
    , m_chat(std::make_unique<widgets::detail::BulletChat>(*this, *m_skin))
    , m_board(std::make_unique<widgets::detail::Whiteboard>(*this, *m_skin))
    , m_toggles(std::make_unique<widgets::detail::Toggles>(*this, *m_skin))
    , m_notice(std::make_unique<widgets::detail::RoomNotice>(*this))
{
    hideChildren();
}

// Members are destroyed in reverse order, so _video outlives the parts that the handlers forward
// to. Dropping its listeners first keeps a late media event from reaching a part that is already
// gone.
VideoPlayer::~VideoPlayer()
{
    if (_video)
        _video->removeListenersOf(this);
}

// sourceOf is called only for rows of the wanted group, so groups other than Media can be attached
// while _video is still null.
void VideoPlayer::subscribe(Group group)
{
    for (const Subscription& s : Subscription::all())
        if (s.group == group)
            s.attach(sourceOf(s), *s.type, *this);
}

// Looks each source up again instead of remembering it, so the Media group has to be detached
// before _video is reset.
void VideoPlayer::unsubscribe(Group group)
{
    for (const Subscription& s : Subscription::all())
        if (s.group == group)
            s.detach(sourceOf(s), *s.type, *this);
}

display::EventDispatcher& VideoPlayer::sourceOf(const Subscription& s)
{
    if (s.group == Group::Media)
        return *_video;
    // A row that names no child listens on the widget itself.
    if (s.child)
        return ui::requiredChild<display::DisplayObject>(*this, *s.child, "videoPlayMC");
    return *this;
}

void VideoPlayer::load(const std::optional<QString>& videoURL, const QString& userName,
    const QString& roomName, double width, double height, const QString& posterURL, bool autoPlay,
    double bufferTime, bool smoothing, const QString& aspectRatio, double borderColor, const QString& logoURL,
    int role)
{
    // A load that stopped at a missing address never set _initialized, so the next load goes ahead
    // without disposing.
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

    m_frame->layOut();
    subscribe(Group::Controls);
    const double W = _screenWidth;
    const double H = _screenHeight;
    // The cast drops the fraction: a width of 853.7 gives a _cw of 853.
    _cw = int(W);
    _ch = int(H);
    m_skin->video->setVisible(false);

    if (!_videoURL) {
        m_skin->error->setVisible(true);
        return;
    }

    m_frame->loadPictures();
    subscribe(Group::Transport);
    subscribe(Group::FullScreen);

    // Role-dependent controls.
    _role = role;
    // Role 3 gets the presenter listeners and controls; role 4, the default, has those controls
    // hidden.
    if (_role < 4) {
        subscribe(Group::Presenter);
        m_skin->durationText->setVisible(false);
        m_skin->audioSelect->gotoAndStop(1);
        m_skin->audioshow->setVisible(spkc > 0);
        m_skin->jiao->setVisible(true);
        const QPointF home = widgets::detail::pointerHome(W);
        m_skin->jiao->setPosition(home.x(), home.y());
    } else {
        for (display::DisplayObject* presenter : m_skin->presenterControls())
            presenter->setVisible(false);
    }
    // The bar closes the gaps of the controls the role hides.
    layoutController(W);

    init();
    subscribe(Group::PointerMove);
    showController();

    _video =
        std::make_unique<VideoPlayback>(*_videoURL, m_skin->video, userName, roomName, _role, _bufferTime);
    // Comes after the client is created, since sourceOf dereferences _video for this group, and
    // before setVolume and play, so that events they raise are heard.
    subscribe(Group::Media);
    _video->setVolume(_volume);
    if (_autoPlay) {
        _video->play();
        m_frame->showSpinner(true);
    } else {
        m_skin->start->setVisible(true);
    }
    _initialized = true;
}

void VideoPlayer::dispose()
{
    _initialized = false;
    hideChildren();
    m_frame->takeDown();
    m_notice->hide();
    unsubscribe(Group::Transport);
    unsubscribe(Group::PointerMove);
    if (_video) {
        // The client is closed while its listeners are still attached; they are then detached
        // before reset, while sourceOf still has an object to return.
        _video->close();
        unsubscribe(Group::Media);
        _video.reset();
        // With the client gone no event can report a speaker leaving, so the speakers are
        // withdrawn directly.
        m_toggles->withdrawSpeakers();
    }
}

void VideoPlayer::onshowMessage(ShowMessageEvent& event)
{
    const RoomMessage message = RoomMessage::read(*event.msg());
    // Every action other than SendMsg goes to the whiteboard, so a new kind of message ends up in
    // replay unless it gets a branch here.
    if (message.action == RoomMessage::Action::SendMsg)
        m_chat->received(message);
    else
        m_board->replay(message);
}

void VideoPlayer::loadBarrage(const QString& text)
{
    m_chat->show(text);
}

// The key and the button's click both end in playOrPause, so a change there affects both.
void VideoPlayer::playKey()
{
    m_transport->playOrPause();
}

void VideoPlayer::muteKey()
{
    m_transport->toggleMute();
}

void VideoPlayer::volumeKey(double step)
{
    m_transport->stepVolume(step);
}

void VideoPlayer::sendToRoom(const rtmp::AmfValue& msg)
{
    _video->sendAmessage(msg);
}

void VideoPlayer::sendStatus(bool pub)
{
    _video->onLiveClick(pub);
}

// ---- frame

void VideoPlayer::hideChildren()
{
    m_frame->hideChildren();
}

void VideoPlayer::showController()
{
    m_frame->showController();
}

void VideoPlayer::mouseMoveHandler(PointerEvent&)
{
    showController();
    m_board->followPointer();
}

void VideoPlayer::enterFrameHandler(Event&)
{
    m_frame->fade();
}

// The first click turns _screenstate on and leaves the layout alone; the second turns it off and
// restores the normal layout.
void VideoPlayer::fullScreenClickHandler(PointerEvent&)
{
    _screenstate = !_screenstate;
    if (!_screenstate)
        fullScreenHandler();
}

void VideoPlayer::fullScreenHandler()
{
    m_frame->normalLayout();
}

void VideoPlayer::videoPlayHandler(VideoPlaybackEvent&)
{
    m_frame->played();
}

void VideoPlayer::videoPauseHandler(VideoPlaybackEvent&)
{
    m_frame->paused();
}

void VideoPlayer::videoStartHandler(VideoPlaybackEvent&)
{
    m_frame->started();
}

void VideoPlayer::videoCompleteHandler(VideoPlaybackEvent&)
{
    m_frame->completed();
}

void VideoPlayer::videoBufferEmptyHandler(VideoPlaybackEvent&)
{
    m_frame->showSpinner(true);
}

// Also takes down the spinner that load puts up for autoplay.
void VideoPlayer::videoBufferFullHandler(VideoPlaybackEvent&)
{
    m_frame->showSpinner(false);
}

void VideoPlayer::videoMetaDataHandler(VideoPlaybackEvent&)
{
    m_frame->metaData();
}

void VideoPlayer::videoErrorHandler(VideoPlaybackErrorEvent&)
{
    dispose();
    // Shown after dispose, because dispose runs hideChildren.
    m_skin->error->setVisible(true);
}

// Touches only the notice: the client is neither closed nor replaced here. The notice goes away on
// roomConnectHandler or on dispose.
void VideoPlayer::roomCloseHandler(VideoPlaybackEvent&)
{
    m_notice->show();
}

void VideoPlayer::roomConnectHandler(VideoPlaybackEvent&)
{
    m_notice->hide();
}

// ---- transport

void VideoPlayer::controllerEnterFrameHandler(Event&)
{
    m_transport->updateTime();
}

void VideoPlayer::playClickHandler(PointerEvent&)
{
    m_transport->playOrPause();
}

void VideoPlayer::streamEnterFrameHandler(Event&)
{
    m_transport->updateDownload();
}

void VideoPlayer::progressEnterFrameHandler(Event&)
{
    m_transport->updateProgress();
}

// A seek drag spans three handlers: the press starts it, trackEnterFrameHandler moves it and the
// release ends it. The volume drag is split in the same way.
void VideoPlayer::streamMouseDownHandler(PointerEvent&)
{
    m_transport->startSeekDrag();
}

void VideoPlayer::trackEnterFrameHandler(Event&)
{
    m_transport->seekToPointer();
}

void VideoPlayer::streamMouseUpHandler(PointerEvent&)
{
    m_transport->endSeekDrag();
}

void VideoPlayer::volumeToggleClickHandler(PointerEvent&)
{
    m_transport->toggleMute();
}

void VideoPlayer::volumeTrackMouseDownHandler(PointerEvent&)
{
    m_transport->startVolumeDrag();
}

void VideoPlayer::volumeTrackEnterFrameHandler(Event&)
{
    m_transport->volumeToPointer();
}

void VideoPlayer::volumeTrackMouseUpHandler(PointerEvent&)
{
    m_transport->endVolumeDrag();
}

void VideoPlayer::videoVolumeChangeHandler(VideoPlaybackEvent&)
{
    m_transport->volumeChanged();
}

// ---- chat

void VideoPlayer::onSendMsg(PointerEvent&)
{
    m_chat->sendTyped();
}

// Enter sends the line and empties the field, while the send button's onSendMsg does not ask for
// it to be cleared.
void VideoPlayer::onTxtKey(KeyEvent& event)
{
    if (event.keyCode() == KeyEvent::Enter)
        m_chat->sendTypedAndClear();
}

void VideoPlayer::onSetTian(PointerEvent&)
{
    m_chat->switchShowing();
}

// This button toggles, so a second press closes the panel just as onSetmsgClose does.
void VideoPlayer::onSetmsgOpen(PointerEvent&)
{
    m_chat->togglePanel();
}

void VideoPlayer::onSetmsgClose(PointerEvent&)
{
    m_chat->closePanel();
}

// ---- whiteboard and pointer

void VideoPlayer::onPanClick(PointerEvent& event)
{
    // The current target is the object the listener was attached to, so one handler can serve
    // several buttons and the board tells them apart.
    if (const display::DisplayObject* button = event.currentTargetObject())
        m_board->clicked(*button);
}

void VideoPlayer::down(PointerEvent&)
{
    m_board->pressed();
}

void VideoPlayer::move(PointerEvent& event)
{
    // The button state goes along so that the board can tell a drag from a plain move.
    m_board->moved(event.isPrimaryButtonDown());
}

void VideoPlayer::init()
{
    m_board->init();
}

// ---- toggles and speaker indicator

void VideoPlayer::onSetpubVideo(PointerEvent&)
{
    m_toggles->toggleCamera();
}

void VideoPlayer::onSetAudioClick(PointerEvent&)
{
    m_toggles->toggleVoice();
}

void VideoPlayer::participantAdd(ParticipantEvent&)
{
    m_toggles->speakerAdded();
}

void VideoPlayer::participantRemove(ParticipantEvent&)
{
    m_toggles->speakerRemoved();
}

void VideoPlayer::participantChange(ParticipantEvent&)
{ }
