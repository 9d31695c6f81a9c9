// The presenter's side of the player: the drawing layer, the tool buttons, the shared pointer, the
// broadcast and voice toggles, and the speaker indicator that follows the roster.
//
// Own and replayed strokes share the one scratch shape and its pen, so a stroke from the room that
// starts during an own stroke takes the pen over, and the other way round. A stroke has no end: it lasts
// until the next one starts.

#include "display/Bitmap.h"
#include "display/Clip.h"
#include "display/PixelImage.h"
#include "display/PointerEvent.h"
#include "display/Shape.h"
#include "display/Stage.h"
#include "media/ParticipantEvent.h"
#include "media/VideoPlayback.h"
#include "rtmp/AmfValue.h"
#include "widgets/VideoPlayer.h"

#include <cmath>
#include <optional>

namespace widgets {

using display::PointerEvent;

namespace {

const QColor s_strokeColor = QColor::fromRgb(0xFF0000);
constexpr int s_penSize = 6;
constexpr int s_eraserSize = 16;
// The pointer button rests this far left of the area's right edge, and this far down.
constexpr int s_jiaoInset = 50;
constexpr int s_jiaoTop = 18;

const QString s_pen = QStringLiteral("pen_btn");
const QString s_eraser = QStringLiteral("ecan_btn");
const QString s_clear = QStringLiteral("clear_btn");
const QString s_noTool = QStringLiteral("cancle_btn");
const QString s_pointer = QStringLiteral("jiao_btn");
const QString s_down = QStringLiteral("down");
const QString s_move = QStringLiteral("move");
const QString s_pointerMove = QStringLiteral("mouseMoveHandler");

// The point of a received record. A record without two finite numbers carries no point: drawing or
// placing at it would be meaningless.
std::optional<QPointF> pointOf(const rtmp::AmfValue& msg)
{
    const rtmp::AmfValue* x = msg.find("x");
    const rtmp::AmfValue* y = msg.find("y");
    if (!x || !y || !x->isNumber() || !y->isNumber() || !std::isfinite(x->asNumber())
        || !std::isfinite(y->asNumber()))
        return std::nullopt;
    return QPointF(x->asNumber(), y->asNumber());
}

} // namespace

// ---- the drawing layer

void VideoPlayer::init()
{
    if (bmp)
        _screen_mc->removeChild(bmp);
    bmd = std::make_shared<display::PixelImage>(int(_screenWidth), int(_screenHeight));
    bmp = _screen_mc->addChild(std::make_unique<display::Bitmap>(bmd, display::Smoothing::On));
}

void VideoPlayer::clearall()
{
    // A load without a server address makes no layer; until one exists there is nothing to clear.
    if (bmp)
        init();
}

void VideoPlayer::startStroke(const QPointF& at)
{
    display::Graphics& g = drawCanvas->graphics();
    g.clear();
    g.lineStyle(panSize, s_strokeColor, 1, display::LineCaps::Round, display::LineJoints::Round);
    g.moveTo(at.x(), at.y());
}

void VideoPlayer::extendStroke(const QPointF& at)
{
    display::Graphics& g = drawCanvas->graphics();
    g.lineTo(at.x(), at.y());
    // The whole stroke since its start, so that the joins of its segments stay round.
    if (bmd)
        bmd->stamp(g, action ? display::BlendMode::Erase : display::BlendMode::Paint);
}

// ---- tools and the pointer

void VideoPlayer::choosePen()
{
    panType = 0;
    panSize = s_penSize;
    action = false;
}

void VideoPlayer::chooseEraser()
{
    panType = 1;
    panSize = s_eraserSize;
    action = true;
}

void VideoPlayer::onShowJiao()
{
    setPointerShown(true);
    _jiao_btn->setMouseEnabled(true);
    _jiao_btn->setPosition(_cw - s_jiaoInset, s_jiaoTop);
    if (_role > 3)
        _jiao_btn->setVisible(false);
}

void VideoPlayer::enterPointerMode()
{
    panType = 4;
    setPointerShown(false);
    // Clicks pass through the button to what lies beneath it, since it stands under the pointer.
    _jiao_btn->setMouseEnabled(false);
    _jiao_btn->setVisible(true);
}

void VideoPlayer::attachDrawing(bool attached)
{
    if (attached) {
        _screen_mc->addEventListener(PointerEvent::Down, this, &VideoPlayer::down);
        _screen_mc->addEventListener(PointerEvent::Move, this, &VideoPlayer::move);
    } else {
        _screen_mc->removeEventListener(PointerEvent::Down, this, &VideoPlayer::down);
        _screen_mc->removeEventListener(PointerEvent::Move, this, &VideoPlayer::move);
    }
}

void VideoPlayer::onPanClick(PointerEvent& event)
{
    const display::DisplayObject* button = event.currentTargetObject();
    if (!button)
        return;
    const QString a = button->name();
    if (a == s_pointer) {
        const QPointF at = pointerPosition();
        enterPointerMode();
        attachDrawing(false);
        sendPoint(a, at);
        return;
    }
    const QPointF at = _screen_mc->pointerPosition();
    if (a == s_pen) {
        choosePen();
        attachDrawing(true);
        onShowJiao();
    } else if (a == s_eraser) {
        chooseEraser();
        attachDrawing(true);
        onShowJiao();
    } else if (a == s_clear) {
        clearall();
    } else if (a == s_noTool) {
        panType = 3;
        attachDrawing(false);
        onShowJiao();
    } else {
        return;
    }
    sendPoint(a, at);
}

void VideoPlayer::down(PointerEvent&)
{
    const QPointF at = _screen_mc->pointerPosition();
    startStroke(at);
    sendPoint(s_down, at);
}

void VideoPlayer::move(PointerEvent& event)
{
    if (!event.isPrimaryButtonDown())
        return;
    const QPointF at = _screen_mc->pointerPosition();
    extendStroke(at);
    refreshNow(); // the line follows the hand, not the frame rate
    sendPoint(s_move, at);
}

void VideoPlayer::followPointer()
{
    if (panType != 4 || _role >= 4)
        return;
    const QPointF at = pointerPosition();
    _jiao_btn->setPosition(at.x(), at.y());
    sendPoint(s_pointerMove, at);
    refreshNow();
}

void VideoPlayer::replay(const QString& a, const rtmp::AmfValue& msg)
{
    if (a == s_pen) {
        choosePen();
        onShowJiao();
    } else if (a == s_eraser) {
        chooseEraser();
        onShowJiao();
    } else if (a == s_clear) {
        clearall();
    } else if (a == s_noTool) {
        panType = 3;
        onShowJiao();
    } else if (a == s_pointer) {
        enterPointerMode();
    } else if (a == s_down || a == s_move || a == s_pointerMove) {
        const std::optional<QPointF> at = pointOf(msg);
        if (!at)
            return;
        if (a == s_down) {
            startStroke(*at);
        } else if (a == s_move) {
            extendStroke(*at);
        } else {
            _jiao_btn->setVisible(true);
            _jiao_btn->setPosition(at->x(), at->y());
        }
    }
    // Any other action changes nothing.
}

void VideoPlayer::sendPoint(const QString& a, const QPointF& at)
{
    if (!_video)
        return;
    rtmp::AmfValue msg = rtmp::AmfValue::object();
    msg.set("a", rtmp::AmfValue::string(a.toStdString()));
    msg.set("x", rtmp::AmfValue::number(at.x()));
    msg.set("y", rtmp::AmfValue::number(at.y()));
    sendToRoom(msg);
}

void VideoPlayer::sendToRoom(const rtmp::AmfValue& msg)
{
    _video->sendAmessage(msg);
}

void VideoPlayer::sendStatus(bool pub)
{
    _video->onLiveClick(pub);
}

void VideoPlayer::refreshNow()
{
    if (display::Stage* s = stage())
        s->refresh();
}

// ---- camera and voice toggles

void VideoPlayer::onSetpubVideo(PointerEvent&)
{
    if (!_video)
        return;
    VideoPlayback& v = *_video;
    if (v._pubvideo) {
        _savevideo_btn->gotoAndStop(1);
        if (!setAudio) {
            v.netStreamClose();
            _audioSelect->gotoAndStop(1);
        }
        v.pubstop(); // with the flag still set, so that the camera preview leaves the surface
        v.openNetStream();
        v._pubvideo = false;
        sendStatus(false);
        return;
    }
    v._pubvideo = true;
    _savevideo_btn->gotoAndStop(2);
    if (!setAudio) {
        v.netStreamClose();
        _audioSelect->gotoAndStop(1);
    }
    v.netStreamClose();
    v.popenNetStream();
    sendStatus(true);
}

void VideoPlayer::onSetAudioClick(PointerEvent&)
{
    if (!_video)
        return;
    VideoPlayback& v = *_video;
    // The voice toggle ends a camera broadcast and opens no stream of its own.
    if (v._pubvideo) {
        v.pubstop();
        v._pubvideo = false;
        _savevideo_btn->gotoAndStop(1);
    }
    const bool voiceOn = setAudio;
    _audioSelect->gotoAndStop(voiceOn ? 2 : 1);
    setAudio = !voiceOn;
    sendStatus(voiceOn);
}

// ---- speaker indicator

void VideoPlayer::participantAdd(ParticipantEvent&)
{
    ++spkc;
    _audioshow->setVisible(spkc > 0);
}

void VideoPlayer::participantRemove(ParticipantEvent&)
{
    --spkc;
    _audioshow->setVisible(spkc > 0);
}

void VideoPlayer::participantChange(ParticipantEvent&)
{ }

} // namespace widgets
