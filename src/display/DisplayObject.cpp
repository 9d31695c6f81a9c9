/*
 * Carries what all display objects share: transforms up the parent chain, change tracking,
 * painting, hit tests and event dispatch. markChanged() flags an object and its ancestors;
 * collect() then walks down the flagged branches, adds old and new device areas to the dirty grid
 * and clears the flags. render() relies on the areas collect() stored to skip subtrees outside the
 * painted region, so collecting has to precede a partial paint. Objects with a tint, or with
 * filters they cannot paint themselves, go through an offscreen layer.
 */
#include "display/DisplayObject.h"

#include "display/Container.h"
#include "display/Stage.h"
#include "display/WeakRef.h"
#include "display/detail/DirtyGrid.h"
#include "display/detail/Dispatch.h"
#include "display/detail/Effects.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <utility>

namespace display {

// Null means that nothing is skipped by area; renderLayered() sets it to null while it fills a
// layer.
const QRegion* DisplayObject::s_paintedRegion = nullptr;
// While set, render() leaves out what is painted before this object, apart from the children of
// its ancestors that lead to it. Reaching the object clears it.
const DisplayObject* DisplayObject::s_paintFrom = nullptr;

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
    // Measured without the own scale: at 50 units, setWidth(100) gives a scale of 2. An object of
    // no width keeps its scale, as the division would have no meaning.
    const qreal own = localBounds().width();
    if (own > 0)
        setScales(width / own, m_scaleY);
}

void DisplayObject::setHeight(qreal height)
{
    const qreal own = localBounds().height();
    if (own > 0)
        setScales(m_scaleX, height / own);
}

void DisplayObject::setScales(qreal x, qreal y)
{
    if (x == m_scaleX && y == m_scaleY)
        return;
    m_scaleX = x;
    m_scaleY = y;
    changed();
}

void DisplayObject::setAlpha(qreal alpha)
{
    if (alpha == m_alpha)
        return;
    m_alpha = alpha;
    changed();
}

void DisplayObject::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    changed();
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
    if (color == m_tint)
        return;
    m_tint = std::move(color);
    changed();
}

void DisplayObject::setFilters(std::vector<GlowFilter> filters)
{
    if (filters == m_filters)
        return;
    m_filters = std::move(filters);
    // Kept because ownArea() and renderLayered() both widen their rectangles by it.
    m_glowMargin = detail::glowMargin(m_filters);
    filtersChanged();
    changed();
}

void DisplayObject::markChanged()
{
    m_changed = true;
    // Stops at the first ancestor already flagged, since the climb that flagged it went on upwards
    // from there. Repeated changes in one branch therefore cost little.
    for (DisplayObject* above = m_parent; above && !above->m_childChanged; above = above->m_parent)
        above->m_childChanged = true;
}

// Marks just a part of the object, straight in the stage's dirty grid and without setting flags.
// If the object or an ancestor is layered, it falls back to a full change.
void DisplayObject::changed(const QRectF& localArea)
{
    DisplayObject* top = this;
    for (DisplayObject* object = this; object; object = object->m_parent) {
        if (object->isLayered()) {
            changed(); // its glow or tint depends on all of the subtree
            return;
        }
        top = object;
    }
    // With m_changed set, the next collect() adds the object's whole area anyway.
    if (Stage* on = top->asStage(); on && !m_changed)
        on->m_dirty.add(globalTransform().mapRect(localArea).toAlignedRect().adjusted(-2, -2, 2, 2));
}

QRect DisplayObject::ownArea(const QTransform& device) const
{
    // A layer takes in the children as well, so it needs the full bounds; otherwise collect() adds
    // the children's areas separately.
    const QRectF local = isLayered() ? localBounds() : contentBounds();
    if (local.isNull())
        return {};
    // Glows spread in device pixels around a layer and in local ones around a text's own cache; the
    // extra two pixels hold antialiasing and smoothed scaling.
    const qreal scale = std::max({qreal(1), std::abs(device.m11()) + std::abs(device.m21()),
        std::abs(device.m12()) + std::abs(device.m22())});
    // The scale counts as at least 1, so shrinking never narrows the margin. A glow margin of 5 at
    // scale 2 gives 10 + 2 = 12 pixels on each side.
    const int margin = int(std::ceil(m_glowMargin * scale)) + 2;
    return device.mapRect(local).toAlignedRect().adjusted(-margin, -margin, margin, margin);
}

void DisplayObject::collect(const QTransform& parentDevice, bool forcedAbove, detail::DirtyGrid& dirty)
{
    // A layered object's effects span its whole subtree, so any change below repaints all of it.
    const bool forced = forcedAbove || m_changed || (m_childChanged && isLayered());
    if (!forced && !m_childChanged)
        return; // nothing changed here: the areas of the last collect hold
    // Only the topmost forced object touches the dirty grid: its old area here, its new one at the
    // end. The areas of the objects below are contained in these.
    const bool root = forced && !forcedAbove;
    if (root)
        dirty.add(m_treeArea);
    // Cleared ahead of the visibility test, so that a hidden object is not worked through again
    // until something changes.
    m_changed = m_childChanged = false;
    if (!m_visible || m_alpha <= 0) {
        // Not painted; whatever lies below is recomputed in full once this shows again.
        m_ownArea = m_treeArea = {};
        return;
    }
    // Qt applies the left factor first: local to parent, then parent to device.
    const QTransform device = transform() * parentDevice;
    // Otherwise only something below has changed, and the own area still holds.
    if (forced)
        m_ownArea = ownArea(device);
    m_treeArea = m_ownArea.united(collectChildren(device, forced, dirty));
    if (root)
        dirty.add(m_treeArea);
}

QRect DisplayObject::collectChildren(const QTransform&, bool, detail::DirtyGrid&)
{
    return {};
}

QRectF DisplayObject::localBounds() const
{
    return contentBounds();
}

QRectF DisplayObject::opaqueArea() const
{
    return {};
}

QRectF DisplayObject::bounds(const DisplayObject* space) const
{
    QTransform toSpace = globalTransform();
    // Without a space the result stays in global coordinates.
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
    // Built from the object outwards, so its own transform applies first: local x 10 with scale 2
    // and position 5 gives 25, and a parent at 100 makes it 125.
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
    // Uses the area from the last collect(), not the current geometry.
    if (s_paintedRegion && !s_paintedRegion->intersects(m_treeArea))
        return;
    if (s_paintFrom == this)
        s_paintFrom = nullptr;
    const bool beneathCover = s_paintFrom != nullptr;
    // Of the objects before the cover, only its ancestors are entered, as the way to it leads
    // through them.
    if (beneathCover && !isAncestorOf(s_paintFrom))
        return;
    painter.save();
    painter.setTransform(transform(), true);
    // The painter already holds the opacity of the ancestors, so alphas multiply down the tree;
    // values above 1 count as 1.
    painter.setOpacity(painter.opacity() * std::min<qreal>(m_alpha, 1));
    if (beneathCover) {
        paintChildren(painter); // the cover is among them; the own content lies beneath it
    } else if (m_tint) {
        // Checked before the filters because a tint needs the layer in any case, and
        // renderLayered() deals with filters too.
        renderLayered(painter);
    } else if (!m_filters.empty()) {
        // True means that the object has drawn its own content with the filters, which leaves the
        // children; false asks for the layer.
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

bool DisplayObject::isAncestorOf(const DisplayObject* object) const
{
    for (const DisplayObject* above = object->m_parent; above; above = above->m_parent) {
        if (above == this)
            return true;
    }
    return false;
}

void DisplayObject::renderLayered(QPainter& painter)
{
    // Paint the subtree into a device-pixel layer, apply the effects, then blit it.
    const int margin = m_glowMargin;
    const QTransform device = painter.transform();
    const QPaintDevice* target = painter.device();
    // Bounds the layer's size for large objects, yet keeps a margin around the target so that
    // content just outside it can still cast its glow inside.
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
        // The layer is painted whole whatever part of the stage is being painted: glows and tints
        // depend on all of it.
        const QRegion* painted = std::exchange(s_paintedRegion, nullptr);
        // Lives only in this block, so that no painter is active on the layer when the effects
        // change its pixels.
        QPainter layerPainter(&layer);
        layerPainter.setRenderHints(painter.renderHints());
        // Shifts the area's corner to the layer's origin: with the area at (40, 30), device pixel
        // (45, 32) lands on (5, 2).
        layerPainter.setTransform(device * QTransform::fromTranslate(-area.left(), -area.top()));
        filteredBySelf = !m_filters.empty() && paintFiltered(layerPainter);
        if (!filteredBySelf)
            paintContent(layerPainter);
        paintChildren(layerPainter);
        s_paintedRegion = painted;
    }
    if (!filteredBySelf) {
        for (const auto& glow : m_filters)
            detail::applyGlow(layer, glow);
    }
    // Follows the glows, so that it works on a layer that already contains them.
    if (m_tint)
        detail::applyTint(layer, *m_tint);
    painter.save();
    // The area is in device pixels already. The opacity set by render() stays in force, so alpha
    // applies once to the finished layer and overlapping parts do not show through each other.
    painter.resetTransform();
    painter.drawImage(area.topLeft(), layer);
    painter.restore();
}

void DisplayObject::dispatchEvent(Event& event)
{
    // Spans the whole call, so that objects removed by listeners through removeChild() outlive the
    // dispatch.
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
        // Null once a listener has caused the object's destruction; it is then passed over and the
        // event goes on. Objects merely moved elsewhere still receive it.
        if (DisplayObject* object = ref.get()) {
            object->runListeners(event);
            if (event.isPropagationStopped())
                return;
        }
    }
}

} // namespace display
