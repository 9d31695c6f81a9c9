/*
 * Records drawing calls as a list of items and answers painting, bounds and hit queries from that
 * list. An item pairs a path of lines and a path of figures with the pen and brush in force when
 * it was started; each style or fill call starts another, and drawing calls extend the last.
 * Bounds and stroke outlines are computed on demand and cached, so code that adds geometry must go
 * through current(), which drops both caches.
 */
#include "display/Graphics.h"

#include <QPainter>
#include <QPainterPathStroker>

#include <algorithm>

namespace display {

namespace {

Qt::PenCapStyle capOf(LineCaps caps)
{
    switch (caps) {
    case LineCaps::Round:
        return Qt::RoundCap;
    case LineCaps::Square:
        return Qt::SquareCap;
    case LineCaps::None:
        return Qt::FlatCap;
    }
    return Qt::RoundCap;
}

Qt::PenJoinStyle joinOf(LineJoints joints)
{
    switch (joints) {
    case LineJoints::Round:
        return Qt::RoundJoin;
    case LineJoints::Miter:
        return Qt::MiterJoin;
    case LineJoints::Bevel:
        return Qt::BevelJoin;
    }
    return Qt::RoundJoin;
}

QColor withAlpha(QColor color, qreal alpha)
{
    // Multiplies the colour's own alpha: 0.5 with an argument of 0.5 gives 0.25. The clamp keeps
    // an argument such as 3 within the range 0 to 1.
    color.setAlphaF(float(std::clamp<qreal>(color.alphaF() * alpha, 0, 1)));
    return color;
}

void unite(QRectF& total, const QRectF& more)
{
    // Null means both sides are zero; a horizontal line has a width and still counts.
    if (more.isNull())
        return;
    total = total.isNull() ? more : total.united(more);
}

} // namespace

void Graphics::clear()
{
    m_items.clear();
    m_pen.reset();
    m_brush.reset();
    m_penPosition = {};
    m_bounds.reset();
}

void Graphics::lineStyle(qreal thickness, const QColor& color, qreal alpha, LineCaps caps, LineJoints joints)
{
    QPen pen(
        withAlpha(color, alpha), std::max<qreal>(0, thickness), Qt::SolidLine, capOf(caps), joinOf(joints));
    m_pen = pen;
    startItem();
}

void Graphics::noLineStyle()
{
    m_pen.reset();
    startItem();
}

void Graphics::beginFill(const QColor& color, qreal alpha)
{
    beginGradientFill(QBrush(withAlpha(color, alpha)));
}

void Graphics::beginGradientFill(const QBrush& brush)
{
    m_brush = brush;
    startItem();
}

void Graphics::endFill()
{
    m_brush.reset();
    startItem();
}

Graphics::Item& Graphics::startItem()
{
    // The item copies the pen and brush, so a later style change leaves earlier shapes as they
    // were.
    m_items.push_back(Item {{}, {}, m_pen, m_brush, {}});
    m_bounds.reset();
    return m_items.back();
}

Graphics::Item& Graphics::current()
{
    // Drawing before any style call creates an item without pen or brush, which paints nothing.
    Item& item = m_items.empty() ? startItem() : m_items.back();
    item.strokeCache.reset();
    m_bounds.reset();
    return item;
}

void Graphics::moveTo(qreal x, qreal y)
{
    current().lines.moveTo(x, y);
    m_penPosition = {x, y};
}

void Graphics::lineTo(qreal x, qreal y)
{
    Item& item = current();
    // A new item has an empty path, so the line is first joined to the carried pen position: after
    // lineTo(10, 0) and a style change, lineTo(10, 10) starts at (10, 0).
    if (item.lines.elementCount() == 0 || item.lines.currentPosition() != m_penPosition)
        item.lines.moveTo(m_penPosition);
    item.lines.lineTo(x, y);
    m_penPosition = {x, y};
}

void Graphics::drawRect(qreal x, qreal y, qreal width, qreal height)
{
    current().figures.addRect(x, y, width, height);
}

void Graphics::drawRoundRect(
    qreal x, qreal y, qreal width, qreal height, qreal ellipseWidth, qreal ellipseHeight)
{
    current().figures.addRoundedRect(x, y, width, height, ellipseWidth / 2, ellipseHeight / 2);
}

void Graphics::drawCircle(qreal x, qreal y, qreal radius)
{
    current().figures.addEllipse(QPointF(x, y), radius, radius);
}

void Graphics::drawEllipse(qreal x, qreal y, qreal width, qreal height)
{
    current().figures.addEllipse(x, y, width, height);
}

void Graphics::drawPolygon(const QPolygonF& polygon)
{
    if (polygon.size() < 2)
        return;
    current().figures.addPolygon(polygon);
    // Closing the path makes the stroke draw the side from the last point back to the first.
    m_items.back().figures.closeSubpath();
}

bool Graphics::isEmpty() const
{
    return std::all_of(m_items.begin(), m_items.end(),
        [](const Item& item) { return item.lines.isEmpty() && item.figures.isEmpty(); });
}

const QPainterPath& Graphics::strokeOf(const Item& item) const
{
    if (!item.strokeCache) {
        QPainterPathStroker stroker(*item.pen);
        // The outline is at least 1 wide, so a pen of thickness 0 still has an area to measure and
        // hit. The item must have a pen.
        stroker.setWidth(std::max<qreal>(1, item.pen->widthF()));
        QPainterPath outline = item.lines;
        outline.addPath(item.figures);
        item.strokeCache = stroker.createStroke(outline);
    }
    return *item.strokeCache;
}

QRectF Graphics::bounds() const
{
    if (!m_bounds) {
        QRectF total;
        for (const Item& item : m_items) {
            if (item.brush) {
                unite(total, item.lines.boundingRect());
                unite(total, item.figures.boundingRect());
            }
            if (item.pen && !(item.lines.isEmpty() && item.figures.isEmpty()))
                unite(total, strokeOf(item).boundingRect());
        }
        m_bounds = total;
    }
    return *m_bounds;
}

bool Graphics::contains(const QPointF& point) const
{
    if (!bounds().contains(point))
        return false;
    for (const Item& item : m_items) {
        if (item.brush && (item.figures.contains(point) || item.lines.contains(point)))
            return true;
        if (item.pen && !(item.lines.isEmpty() && item.figures.isEmpty()) && strokeOf(item).contains(point))
            return true;
    }
    return false;
}

void Graphics::paint(QPainter& painter) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const Item& item : m_items) {
        if (item.brush && !(item.lines.isEmpty() && item.figures.isEmpty())) {
            QPainterPath fill = item.figures;
            // Figures and lines fill as one path under Qt's default odd-even rule, so a circle
            // drawn inside a rectangle of the same item leaves a hole.
            fill.addPath(item.lines);
            painter.fillPath(fill, *item.brush);
        }
        // Stroked after the fill, which would otherwise cover the inner half of the outline.
        if (item.pen) {
            if (!item.lines.isEmpty())
                painter.strokePath(item.lines, *item.pen);
            if (!item.figures.isEmpty())
                painter.strokePath(item.figures, *item.pen);
        }
    }
    painter.restore();
}

} // namespace display
