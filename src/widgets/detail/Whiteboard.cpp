/*
 * Turns the presenter's clicks and pointer moves, and the messages arriving from the room, into
 * the same tool changes and strokes on one bitmap layer. The state lives in the player: the layer,
 * the current stroke, the pen size, the erase flag and the tool number. Local input is applied
 * first and then sent to the room, while replay() applies a message without sending it, so nothing
 * echoes back. Tool buttons also attach or detach the drawing listeners, which replayed tool
 * choices leave as they are.
 */
#include "widgets/detail/Whiteboard.h"

#include "display/Bitmap.h"
#include "display/PixelImage.h"
#include "display/PointerEvent.h"
#include "display/Stage.h"
#include "display/Stroke.h"
#include "widgets/VideoPlayer.h"
#include "widgets/detail/Geometry.h"
#include "widgets/detail/PlayerSkin.h"

namespace widgets::detail {

using display::PointerEvent;
using Action = RoomMessage::Action;

namespace {

const QColor StrokeColor = QColor::fromRgb(0xFF0000);
constexpr int PenSize = 6;
constexpr int EraserSize = 16;

} // namespace

Whiteboard::Whiteboard(VideoPlayer& player, const PlayerSkin& skin)
    : m_player(player)
    , m_skin(skin)
{ }

// ---- the drawing layer

void Whiteboard::init()
{
    VideoPlayer& p = m_player;
    // The old bitmap has to leave the screen before bmp is overwritten, or it would stay there
    // under the new one. The current stroke is not touched, so it can go on in the new layer.
    if (p.bmp)
        m_skin.screen->removeChild(p.bmp);
    p.bmd = std::make_shared<display::PixelImage>(int(p._screenWidth), int(p._screenHeight));
    p.bmp = m_skin.screen->addChild(std::make_unique<display::Bitmap>(p.bmd, display::Smoothing::On));
}

void Whiteboard::clearall()
{
    // A load without a server address makes no layer; until one exists there is nothing to clear.
    if (m_player.bmp)
        init();
}

void Whiteboard::startStroke(const QPointF& at)
{
    // The stroke gets its width, colour and start here but not the layer, so a press without a
    // move leaves no mark. Any earlier stroke is replaced.
    m_player.drawCanvas = std::make_unique<display::Stroke>(
        display::StrokeStyle {qreal(m_player.panSize), StrokeColor}, blendMode(), at);
}

void Whiteboard::endStroke()
{
    m_player.drawCanvas.reset();
}

// Each point draws only its own segment; the layer still ends up as a stamp of the whole stroke
// would leave it, also after a clear or a change of tool in the middle of the stroke.
void Whiteboard::extendStroke(const QPointF& at)
{
    display::Stroke* stroke = m_player.drawCanvas.get();
    if (!stroke || !m_player.bmd)
        return;
    // The mode is read afresh for each segment, so a switch between pen and eraser takes effect in
    // mid-stroke. The layer is passed each time too, which lets a stroke survive clearall().
    stroke->setMode(blendMode());
    stroke->lineTo(*m_player.bmd, at);
}

display::BlendMode Whiteboard::blendMode() const
{
    return m_player.action ? display::BlendMode::Erase : display::BlendMode::Paint;
}

// ---- tools and the pointer

void Whiteboard::choosePen()
{
    m_player.panType = 0;
    m_player.panSize = PenSize;
    m_player.action = false;
}

void Whiteboard::chooseEraser()
{
    m_player.panType = 1;
    m_player.panSize = EraserSize;
    m_player.action = true;
}

void Whiteboard::chooseNoTool()
{
    // Size and erase flag keep the last tool's values, so a stroke replayed from the room after
    // this is still drawn with that tool.
    m_player.panType = 3;
}

void Whiteboard::onShowJiao()
{
    display::Container* jiao = m_skin.jiao;
    if (display::Stage* s = m_player.stage())
        s->setPointerVisible(true);
    jiao->setMouseEnabled(true);
    const QPointF home = pointerHome(m_player._cw);
    jiao->setPosition(home.x(), home.y());
    // The button stays hidden for these roles until enterPointerMode() or a replayed pointer move
    // shows it again.
    if (m_player._role > 3)
        jiao->setVisible(false);
}

void Whiteboard::enterPointerMode()
{
    m_player.panType = 4;
    if (display::Stage* s = m_player.stage())
        s->setPointerVisible(false);
    // Clicks pass through the button to what lies beneath it, since it stands under the pointer.
    m_skin.jiao->setMouseEnabled(false);
    m_skin.jiao->setVisible(true);
}

void Whiteboard::attachDrawing(bool attached)
{
    // Called for local clicks but not from replay(): a tool chosen in the room changes the pen
    // without letting this user's pointer draw.
    display::Container* screen = m_skin.screen;
    if (attached) {
        screen->addEventListener(PointerEvent::Down, &m_player, &VideoPlayer::down);
        screen->addEventListener(PointerEvent::Move, &m_player, &VideoPlayer::move);
    } else {
        screen->removeEventListener(PointerEvent::Down, &m_player, &VideoPlayer::down);
        screen->removeEventListener(PointerEvent::Move, &m_player, &VideoPlayer::move);
    }
}

// The buttons are named as the actions they send.
void Whiteboard::clicked(const display::DisplayObject& button)
{
    const std::optional<Action> action = RoomMessage::actionOf(button.name().toStdString());
    if (!action)
        return;
    if (*action == Action::Pointer) {
        // The pointer button is placed in the player's coordinates, as in followPointer(), so its
        // point is taken there. The other tools send points relative to the screen container,
        // where strokes are drawn.
        const QPointF at = m_player.pointerPosition();
        enterPointerMode();
        attachDrawing(false);
        sendPoint(*action, at);
        return;
    }
    const QPointF at = m_skin.screen->pointerPosition();
    switch (*action) {
    case Action::Pen:
        choosePen();
        attachDrawing(true);
        onShowJiao();
        break;
    case Action::Eraser:
        chooseEraser();
        attachDrawing(true);
        onShowJiao();
        break;
    case Action::Clear:
        clearall();
        break;
    case Action::NoTool:
        chooseNoTool();
        attachDrawing(false);
        onShowJiao();
        break;
    // The remaining actions are stroke, pointer and chat messages, not tools, so a button with
    // such a name sends nothing.
    default:
        return;
    }
    sendPoint(*action, at);
}

void Whiteboard::pressed()
{
    const QPointF at = m_skin.screen->pointerPosition();
    startStroke(at);
    sendPoint(Action::Down, at);
}

void Whiteboard::moved(bool buttonHeld)
{
    if (!buttonHeld)
        return;
    const QPointF at = m_skin.screen->pointerPosition();
    extendStroke(at);
    refreshNow(); // the line follows the hand, not the frame rate
    sendPoint(Action::Move, at);
}

void Whiteboard::followPointer()
{
    // Tool number 4 is the one enterPointerMode() sets. Roles from 4 up do not steer the pointer;
    // their button moves through replay().
    if (m_player.panType != 4 || m_player._role >= 4)
        return;
    const QPointF at = m_player.pointerPosition();
    m_skin.jiao->setPosition(at.x(), at.y());
    sendPoint(Action::PointerMove, at);
    refreshNow();
}

void Whiteboard::replay(const RoomMessage& message)
{
    // A message without an action changes nothing. Below, a move without a point is skipped and
    // leaves the current stroke open.
    if (!message.action)
        return;
    switch (*message.action) {
    case Action::Pen:
        choosePen();
        onShowJiao();
        break;
    case Action::Eraser:
        chooseEraser();
        onShowJiao();
        break;
    case Action::Clear:
        clearall();
        break;
    case Action::NoTool:
        chooseNoTool();
        onShowJiao();
        break;
    case Action::Pointer:
        enterPointerMode();
        break;
    case Action::Down:
        if (message.point)
            startStroke(*message.point);
        else
            endStroke();
        break;
    case Action::Move:
        if (message.point)
            extendStroke(*message.point);
        break;
    case Action::PointerMove:
        if (message.point) {
            // Shown on each move, because onShowJiao() may have hidden the button for this role.
            m_skin.jiao->setVisible(true);
            m_skin.jiao->setPosition(message.point->x(), message.point->y());
        }
        break;
    case Action::SendMsg:
        break; // the chat's
    }
}

void Whiteboard::sendPoint(Action action, const QPointF& at)
{
    // Without a media client the drawing still happens locally; just the message is dropped.
    if (m_player._video)
        m_player.sendToRoom(RoomMessage::at(action, at));
}

void Whiteboard::refreshNow()
{
    if (display::Stage* s = m_player.stage())
        s->refresh();
}

} // namespace widgets::detail
