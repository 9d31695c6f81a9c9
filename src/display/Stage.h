#pragma once

#include "display/Container.h"
#include "display/WeakRef.h"
#include "display/detail/DirtyGrid.h"

#include <QColor>
#include <QImage>
#include <QSize>

#include <cstdint>
#include <vector>

class QWidget;

namespace display {

class StageHost;
class Timer;

enum class DisplayState { Normal, FullScreen };

// The root of the display tree; it owns the clocks and routes input.
//
// Time: a frame clock and a millisecond clock, both advanced by the host (or a test) and independent of
// each other. advanceFrames(n) runs n ticks: playing clips step one frame, then every object in the tree
// with an enterFrame listener (the stage first, then its tree in painting order) gets Event::EnterFrame.
// advanceMs(ms) fires every display::Timer that falls due, in time order, with now() set to its due time.
//
// Input: the host feeds pointer and key input in stage coordinates; the stage targets, bubbles and turns
// press+release on one target into a click (see PointerEvent, KeyEvent). A release is delivered also when
// the pointer is outside the stage (the host keeps the pointer grabbed while a press lasts); its target
// is then the stage.
class Stage : public Container {
public:
    explicit Stage(QSize size = {800, 600});
    ~Stage() override;

    QSize size() const { return m_size; }
    // Raises Event::Resize when the size changes.
    void setSize(QSize size);
    QColor backgroundColor() const { return m_background; }
    void setBackgroundColor(const QColor& color);

    qreal frameRate() const { return m_frameRate; }
    void setFrameRate(qreal fps); // clamped to 1..240
    std::int64_t frameCount() const { return m_frameCount; }
    std::int64_t now() const { return m_now; } // ms clock

    void advanceFrames(int count = 1);
    void advanceMs(std::int64_t ms);

    // The system pointer: visibility and the shape (hand over hand buttons). Hosts apply cursorShape().
    bool isPointerVisible() const { return m_pointerVisible; }
    void setPointerVisible(bool visible);
    Qt::CursorShape cursorShape() const;

    // Paint at once, not waiting for the next frame (a drawing stroke following the hand).
    void refresh();

    DisplayState displayState() const { return m_displayState; }
    // Raises Event::FullScreen on change; the host shows the window full screen or normal.
    void setDisplayState(DisplayState state);

    // Pointer state.
    QPointF pointerPosition() const { return m_pointer; }
    bool isPrimaryButtonDown() const { return m_buttonDown; }

    // Input entry points, in stage coordinates, for hosts and tests.
    void pointerMove(const QPointF& position);
    void pointerPress(const QPointF& position);
    void pointerRelease(const QPointF& position);
    void pointerLeave();
    void keyDown(int keyCode, const QString& text = {});
    void keyUp(int keyCode, const QString& text = {});

    // Key events go to the focus object (bubbling to the stage), or to the stage when there is none.
    DisplayObject* focus() const { return m_focus.get(); }
    void setFocus(DisplayObject* object) { m_focus = object; }

    // The deepest object under a stage point that takes input (the stage when nothing else does).
    DisplayObject* targetAt(const QPointF& position);

    void render(QPainter& painter); // background and tree
    QImage renderToImage(); // ARGB32 premultiplied, size()

    // Repainting only what changed. takeChanges() returns the part of the stage whose pixels may
    // differ from the last time it was called (all of it the first time), and forgets it: the old and
    // new areas of objects that moved, changed, appeared or disappeared. Empty when nothing changed;
    // it costs little then. render(painter, area) paints the stage within area only, pixel for pixel
    // as render(painter) would there; call takeChanges() first, as it brings the areas it skips
    // objects by up to date. A host keeps the picture and paints takeChanges() over it each frame.
    QRegion takeChanges();
    void render(QPainter& painter, const QRegion& area);

    // Hosts attach themselves; null detaches. nativeWidget() is null without a host.
    void setHost(StageHost* host) { m_host = host; }
    StageHost* host() const { return m_host; }
    QWidget* nativeWidget() const;

protected:
    Stage* asStage() override { return this; }

private:
    friend class Container;
    friend class DisplayObject;
    friend class Timer;

    void updateHover(DisplayObject* target);
    void dispatchPointer(DisplayObject* target, const QString& type);
    void notifyCursor();

    // The topmost object that paints opaquely over part of an area being painted, and that part in the
    // painter's device pixels.
    struct Cover {
        QRect stageBounds; // of the area being painted
        QRect deviceBounds;
        const DisplayObject* object = nullptr;
        QRect deviceArea;
    };
    Cover opaqueCover(const QRegion& area, const QPainter& painter);
    static void findCover(DisplayObject& object, const QTransform& parentDevice, Cover& cover);
    void renderAroundCover(QPainter& painter, const QRegion& area, const Cover& cover);

    QSize m_size;
    QColor m_background = Qt::white;
    detail::DirtyGrid m_dirty;
    qreal m_frameRate = 50;
    std::int64_t m_frameCount = 0;
    std::int64_t m_now = 0;
    std::uint64_t m_timerOrder = 0;
    std::vector<Timer*> m_timers;

    QPointF m_pointer;
    bool m_buttonDown = false;
    bool m_pointerVisible = true;
    Qt::CursorShape m_lastCursor = Qt::ArrowCursor;
    std::vector<WeakRef<DisplayObject>> m_hover; // innermost first
    WeakRef<DisplayObject> m_pressTarget;
    WeakRef<DisplayObject> m_focus;
    DisplayState m_displayState = DisplayState::Normal;
    StageHost* m_host = nullptr;
};

} // namespace display
