#include "display/Stage.h"

#include "display/Clip.h"
#include "display/KeyEvent.h"
#include "display/PointerEvent.h"
#include "display/StageHost.h"
#include "display/Timer.h"
#include "display/detail/Dispatch.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace display {

namespace {

// Visits the tree in painting order, including the shown frame of clips.
template<class F> void visit(DisplayObject& object, F&& f)
{
    f(object);
    Container* container = object.asContainer();
    if (!container)
        return;
    if (Clip* clip = container->asClip()) {
        if (Container* content = clip->frame(clip->currentFrame()))
            visit(*content, f);
    }
    for (int i = 0; i < container->numChildren(); ++i)
        visit(*container->childAt(i), f);
}

// The whole device pixels inside a rectangle.
QRect innerRect(const QRectF& rect)
{
    const QPoint topLeft(int(std::ceil(rect.left())), int(std::ceil(rect.top())));
    const QPoint bottomRight(int(std::floor(rect.right())), int(std::floor(rect.bottom())));
    return QRect(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()));
}

} // namespace

Stage::Stage(QSize size)
    : m_size(size)
{
    setName(QStringLiteral("stage"));
    m_dirty.resize(m_size);
}

Stage::~Stage()
{
    for (Timer* timer : m_timers)
        timer->m_stage = nullptr;
}

void Stage::setSize(QSize size)
{
    if (size == m_size)
        return;
    m_size = size;
    m_dirty.resize(m_size);
    Event event(Event::Resize);
    dispatchEvent(event);
}

void Stage::setBackgroundColor(const QColor& color)
{
    if (color == m_background)
        return;
    m_background = color;
    m_dirty.addAll();
}

void Stage::setFrameRate(qreal fps)
{
    m_frameRate = std::clamp<qreal>(fps, 1, 240);
    if (m_host)
        m_host->frameRateChanged();
}

void Stage::advanceFrames(int count)
{
    for (int i = 0; i < count; ++i) {
        detail::DispatchScope scope;
        ++m_frameCount;
        std::vector<WeakRef<DisplayObject>> listeners;
        visit(*this, [&](DisplayObject& object) {
            if (Clip* clip = object.asClip())
                clip->advanceFrame();
            if (object.hasEventListener(Event::EnterFrame))
                listeners.emplace_back(&object);
        });
        for (const auto& ref : listeners) {
            DisplayObject* object = ref.get();
            if (!object || object->stage() != this)
                continue; // removed by an earlier listener of this tick
            Event event(Event::EnterFrame);
            object->dispatchEvent(event);
        }
    }
    notifyCursor();
}

void Stage::advanceMs(std::int64_t ms)
{
    detail::DispatchScope scope;
    const std::int64_t end = m_now + std::max<std::int64_t>(0, ms);
    while (true) {
        Timer* next = nullptr;
        for (Timer* timer : m_timers) {
            if (timer->m_running && timer->m_due <= end
                && (!next || timer->m_due < next->m_due
                    || (timer->m_due == next->m_due && timer->m_order < next->m_order)))
                next = timer;
        }
        if (!next)
            break;
        m_now = std::max(m_now, next->m_due);
        next->tick();
    }
    m_now = end;
}

void Stage::setPointerVisible(bool visible)
{
    m_pointerVisible = visible;
    notifyCursor();
}

Qt::CursorShape Stage::cursorShape() const
{
    if (!m_pointerVisible)
        return Qt::BlankCursor;
    for (const auto& ref : m_hover) {
        auto* container = dynamic_cast<Container*>(ref.get());
        if (container && container->handCursor() && container->stage() == this)
            return Qt::PointingHandCursor;
    }
    return Qt::ArrowCursor;
}

void Stage::notifyCursor()
{
    const Qt::CursorShape shape = cursorShape();
    if (shape == m_lastCursor)
        return;
    m_lastCursor = shape;
    if (m_host)
        m_host->cursorChanged();
}

void Stage::refresh()
{
    if (m_host)
        m_host->refreshNow();
}

void Stage::setDisplayState(DisplayState state)
{
    if (state == m_displayState)
        return;
    m_displayState = state;
    if (m_host)
        m_host->displayStateChanged();
    Event event(Event::FullScreen);
    dispatchEvent(event);
}

DisplayObject* Stage::targetAt(const QPointF& position)
{
    if (!QRectF(QPointF(0, 0), QSizeF(m_size)).contains(position) || !isVisible())
        return this;
    DisplayObject* target = pick(globalToLocal(position));
    return target ? target : this;
}

void Stage::updateHover(DisplayObject* target)
{
    std::vector<WeakRef<DisplayObject>> chain;
    for (DisplayObject* object = target; object; object = object->parent())
        chain.emplace_back(object);
    auto inChain = [](const std::vector<WeakRef<DisplayObject>>& list, DisplayObject* object) {
        return std::any_of(list.begin(), list.end(), [&](const auto& ref) { return ref.get() == object; });
    };
    const auto previous = std::exchange(m_hover, chain);
    const auto buttons = m_buttonDown ? PointerEvent::Button::Down : PointerEvent::Button::Up;
    for (const auto& ref : previous) { // innermost first
        DisplayObject* object = ref.get();
        if (object && !inChain(chain, object)) {
            PointerEvent event(PointerEvent::RollOut, m_pointer, buttons, Bubbles::No);
            object->dispatchEvent(event);
        }
    }
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) { // outermost first
        DisplayObject* object = it->get();
        if (object && !inChain(previous, object)) {
            PointerEvent event(PointerEvent::RollOver, m_pointer, buttons, Bubbles::No);
            object->dispatchEvent(event);
        }
    }
}

void Stage::dispatchPointer(DisplayObject* target, const QString& type)
{
    PointerEvent event(type, m_pointer, m_buttonDown ? PointerEvent::Button::Down : PointerEvent::Button::Up);
    target->dispatchEvent(event);
}

void Stage::pointerMove(const QPointF& position)
{
    detail::DispatchScope scope;
    m_pointer = position;
    WeakRef<DisplayObject> target = targetAt(position);
    updateHover(target.get());
    if (target)
        dispatchPointer(target.get(), PointerEvent::Move);
    notifyCursor();
}

void Stage::pointerPress(const QPointF& position)
{
    detail::DispatchScope scope;
    m_pointer = position;
    m_buttonDown = true;
    WeakRef<DisplayObject> target = targetAt(position);
    updateHover(target.get());
    m_pressTarget = target;
    if (target)
        dispatchPointer(target.get(), PointerEvent::Down);
    notifyCursor();
}

void Stage::pointerRelease(const QPointF& position)
{
    detail::DispatchScope scope;
    m_pointer = position;
    m_buttonDown = false;
    WeakRef<DisplayObject> target = targetAt(position);
    const WeakRef<DisplayObject> pressed = std::exchange(m_pressTarget, {});
    updateHover(target.get());
    if (target)
        dispatchPointer(target.get(), PointerEvent::Up);
    if (target && pressed.get() == target.get())
        dispatchPointer(target.get(), PointerEvent::Click);
    notifyCursor();
}

void Stage::pointerLeave()
{
    detail::DispatchScope scope;
    updateHover(nullptr);
    Event event(Event::PointerLeave);
    dispatchEvent(event);
    notifyCursor();
}

void Stage::keyDown(int keyCode, const QString& text)
{
    detail::DispatchScope scope;
    DisplayObject* target = m_focus.get();
    if (!target || target->stage() != this)
        target = this;
    KeyEvent event(KeyEvent::Down, keyCode, text);
    target->dispatchEvent(event);
}

void Stage::keyUp(int keyCode, const QString& text)
{
    detail::DispatchScope scope;
    DisplayObject* target = m_focus.get();
    if (!target || target->stage() != this)
        target = this;
    KeyEvent event(KeyEvent::Up, keyCode, text);
    target->dispatchEvent(event);
}

void Stage::render(QPainter& painter)
{
    painter.fillRect(QRect(QPoint(0, 0), m_size), m_background);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    DisplayObject::render(painter);
}

QRegion Stage::takeChanges()
{
    collect(QTransform(), false, m_dirty);
    return m_dirty.take();
}

void Stage::render(QPainter& painter, const QRegion& area)
{
    if (area.isEmpty())
        return;
    painter.save();
    painter.setClipRegion(area, Qt::IntersectClip);
    s_paintedRegion = &area;
    if (const Cover cover = opaqueCover(area, painter); cover.object)
        renderAroundCover(painter, area, cover);
    else
        render(painter);
    s_paintedRegion = nullptr;
    painter.restore();
}

Stage::Cover Stage::opaqueCover(const QRegion& area, const QPainter& painter)
{
    Cover cover;
    // A window that shrinks the stage blends stage pixels into device ones: the covered device
    // pixels would not be the same ones a full paint gives.
    const QTransform& toDevice = painter.transform();
    if (painter.opacity() < 1 || painter.compositionMode() != QPainter::CompositionMode_SourceOver
        || toDevice.type() > QTransform::TxScale || toDevice.m11() < 1 || toDevice.m22() < 1)
        return cover;
    cover.stageBounds = area.boundingRect();
    cover.deviceBounds = toDevice.mapRect(QRectF(cover.stageBounds)).toAlignedRect();
    findCover(*this, toDevice, cover);
    return cover;
}

void Stage::findCover(DisplayObject& object, const QTransform& parentDevice, Cover& cover)
{
    // Below a translucent or layered object nothing paints opaquely; what is hidden is not painted.
    if (!object.m_visible || object.m_alpha < 1 || object.isLayered()
        || !object.m_treeArea.intersects(cover.stageBounds))
        return;
    const QTransform device = object.transform() * parentDevice;
    if (const QRectF opaque = object.opaqueArea();
        !opaque.isEmpty() && device.type() <= QTransform::TxScale) {
        if (const QRect inside = innerRect(device.mapRect(opaque)) & cover.deviceBounds; !inside.isEmpty()) {
            cover.object = &object;
            cover.deviceArea = inside;
        }
    }
    Container* container = object.asContainer();
    if (!container)
        return;
    if (Clip* clip = container->asClip()) {
        if (Container* content = clip->frame(clip->currentFrame()))
            findCover(*content, device, cover);
    }
    for (const auto& child : container->m_children)
        findCover(*child, device, cover);
}

void Stage::renderAroundCover(QPainter& painter, const QRegion& area, const Cover& cover)
{
    const QTransform toDevice = painter.transform();
    // Around the cover the stage is painted as usual, clipped in device pixels so that the covered
    // part is left out exactly; objects that lie well inside it are skipped. A stage pixel, no smaller
    // than a device one, outweighs the rounding of the stage clip into device pixels.
    const QRect wellInside =
        innerRect(toDevice.inverted().mapRect(QRectF(cover.deviceArea))).adjusted(1, 1, -1, -1);
    const QRegion around = area.subtracted(wellInside);
    painter.save();
    painter.resetTransform();
    painter.setClipRegion(
        QRegion(cover.deviceBounds.adjusted(-1, -1, 1, 1)).subtracted(cover.deviceArea), Qt::IntersectClip);
    painter.setTransform(toDevice);
    s_paintedRegion = &around;
    render(painter);
    s_paintedRegion = &area;
    painter.restore();
    // Over the cover only what it and the objects above it paint.
    painter.save();
    painter.resetTransform();
    painter.setClipRect(cover.deviceArea, Qt::IntersectClip);
    painter.setTransform(toDevice);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    s_paintFrom = cover.object;
    DisplayObject::render(painter);
    s_paintFrom = nullptr;
    painter.restore();
}

QImage Stage::renderToImage()
{
    QImage image(m_size.expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    render(painter);
    painter.end();
    return image;
}

QWidget* Stage::nativeWidget() const
{
    return m_host ? m_host->nativeWidget() : nullptr;
}

} // namespace display
