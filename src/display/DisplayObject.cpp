#include "display/DisplayObject.h"

#include "display/Container.h"
#include "display/Stage.h"
#include "display/WeakRef.h"
#include "display/detail/Dispatch.h"
#include "display/detail/Effects.h"

#include <QPaintDevice>
#include <QPainter>

#include <cmath>

namespace display {

DisplayObject::DisplayObject() = default;
DisplayObject::~DisplayObject() = default;

Stage* DisplayObject::stage() const
{
    auto* top = const_cast<DisplayObject*>(this);
    while (top->m_parent)
        top = top->m_parent;
    return top->asStage();
}

qreal DisplayObject::width() const
{
    return transform().mapRect(localBounds()).width();
}

qreal DisplayObject::height() const
{
    return transform().mapRect(localBounds()).height();
}

void DisplayObject::setWidth(qreal width)
{
    const qreal own = localBounds().width();
    if (own > 0)
        m_scaleX = width / own;
}

void DisplayObject::setHeight(qreal height)
{
    const qreal own = localBounds().height();
    if (own > 0)
        m_scaleY = height / own;
}

bool DisplayObject::isShownOnStage() const
{
    for (const DisplayObject* object = this; object; object = object->m_parent) {
        if (!object->m_visible)
            return false;
    }
    return stage() != nullptr;
}

qreal DisplayObject::concatenatedAlpha() const
{
    qreal alpha = 1;
    for (const DisplayObject* object = this; object; object = object->m_parent)
        alpha *= object->m_alpha;
    return alpha;
}

void DisplayObject::setTint(std::optional<QColor> color)
{
    m_tint = std::move(color);
}

void DisplayObject::setFilters(std::vector<GlowFilter> filters)
{
    m_filters = std::move(filters);
}

QRectF DisplayObject::localBounds() const
{
    return contentBounds();
}

QRectF DisplayObject::bounds(const DisplayObject* space) const
{
    QTransform toSpace = globalTransform();
    if (space)
        toSpace *= space->globalTransform().inverted();
    return toSpace.mapRect(localBounds());
}

QTransform DisplayObject::transform() const
{
    return QTransform(m_scaleX, 0, 0, m_scaleY, m_x, m_y);
}

QTransform DisplayObject::globalTransform() const
{
    QTransform total;
    for (const DisplayObject* object = this; object; object = object->m_parent)
        total *= object->transform();
    return total;
}

QPointF DisplayObject::localToGlobal(const QPointF& local) const
{
    return globalTransform().map(local);
}

QPointF DisplayObject::globalToLocal(const QPointF& global) const
{
    return globalTransform().inverted().map(global);
}

QPointF DisplayObject::pointerPosition() const
{
    if (Stage* on = stage())
        return globalToLocal(on->pointerPosition());
    return {};
}

bool DisplayObject::hitTestPoint(const QPointF& global) const
{
    // Scaled to nothing (here or above), the object covers no point.
    bool invertible = false;
    const QTransform toLocal = globalTransform().inverted(&invertible);
    return m_visible && invertible && hitTree(toLocal.map(global));
}

bool DisplayObject::hitTree(const QPointF& local) const
{
    return hitContent(local);
}

void DisplayObject::paintContent(QPainter&)
{ }

QRectF DisplayObject::contentBounds() const
{
    return {};
}

bool DisplayObject::hitContent(const QPointF& local) const
{
    return contentBounds().contains(local);
}

void DisplayObject::paintChildren(QPainter&)
{ }

bool DisplayObject::paintFiltered(QPainter&)
{
    return false;
}

void DisplayObject::render(QPainter& painter)
{
    if (!m_visible || m_alpha <= 0)
        return;
    painter.save();
    painter.setTransform(transform(), true);
    painter.setOpacity(painter.opacity() * std::min<qreal>(m_alpha, 1));
    if (m_tint) {
        renderLayered(painter);
    } else if (!m_filters.empty()) {
        if (paintFiltered(painter))
            paintChildren(painter);
        else
            renderLayered(painter);
    } else {
        paintContent(painter);
        paintChildren(painter);
    }
    painter.restore();
}

void DisplayObject::renderLayered(QPainter& painter)
{
    // Paint the subtree into a device-pixel layer, apply the effects, then blit it.
    const int margin = detail::glowMargin(m_filters);
    const QTransform device = painter.transform();
    const QPaintDevice* target = painter.device();
    const QRect limit =
        QRect(0, 0, target->width(), target->height()).adjusted(-margin, -margin, margin, margin);
    const QRect area =
        device.mapRect(localBounds()).toAlignedRect().adjusted(-margin, -margin, margin, margin) & limit;
    if (area.isEmpty())
        return;
    QImage layer(area.size(), QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    bool filteredBySelf = false;
    {
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(painter.renderHints());
        layerPainter.setTransform(device * QTransform::fromTranslate(-area.left(), -area.top()));
        filteredBySelf = !m_filters.empty() && paintFiltered(layerPainter);
        if (!filteredBySelf)
            paintContent(layerPainter);
        paintChildren(layerPainter);
    }
    if (!filteredBySelf) {
        for (const auto& glow : m_filters)
            detail::applyGlow(layer, glow);
    }
    if (m_tint)
        detail::applyTint(layer, *m_tint);
    painter.save();
    painter.resetTransform();
    painter.drawImage(area.topLeft(), layer);
    painter.restore();
}

void DisplayObject::dispatchEvent(Event& event)
{
    detail::DispatchScope scope;
    event.m_target = this;
    if (!event.bubbles()) {
        runListeners(event);
        return;
    }
    // The path is fixed before any listener runs, as listeners may move objects around.
    std::vector<WeakRef<DisplayObject>> path;
    for (DisplayObject* object = this; object; object = object->m_parent)
        path.emplace_back(object);
    for (const auto& ref : path) {
        if (DisplayObject* object = ref.get()) {
            object->runListeners(event);
            if (event.isPropagationStopped())
                return;
        }
    }
}

} // namespace display
