#pragma once

// The presenter's drawing and pointing: the drawing layer, the tool buttons, the own strokes, the
// replay of strokes and tool choices from the room, and the shared pointer.
//
// Own and replayed strokes share the one current stroke and its pen, so a stroke from the room that
// starts during an own stroke takes the pen over, and the other way round. A stroke has no end of its
// own: it lasts until the next "down", and a "down" without a usable point ends it with no successor.

#include "media/RoomMessage.h"

#include <QPointF>

class VideoPlayer;
namespace display {
class DisplayObject;
enum class BlendMode;
} // namespace display

namespace widgets::detail {

struct PlayerSkin;

class Whiteboard {
public:
    Whiteboard(VideoPlayer& player, const PlayerSkin& skin);

    void init();
    void clearall();
    void clicked(const display::DisplayObject& button);
    void pressed();
    void moved(bool buttonHeld);
    // The pointer reset: system pointer shown, the pointer button home and taking input again.
    void onShowJiao();
    void followPointer();
    void replay(const RoomMessage& message);

private:
    void startStroke(const QPointF& at);
    void endStroke();
    void extendStroke(const QPointF& at);
    display::BlendMode blendMode() const;
    void choosePen();
    void chooseEraser();
    void chooseNoTool();
    void enterPointerMode();
    void attachDrawing(bool attached);
    void sendPoint(RoomMessage::Action action, const QPointF& at);
    void refreshNow();

    VideoPlayer& m_player;
    const PlayerSkin& m_skin;
};

} // namespace widgets::detail
