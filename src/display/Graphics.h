#pragma once

#include <QBrush>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRectF>

#include <optional>
#include <vector>

class QPainter;

namespace display {

enum class LineCaps { Round, Square, None };
enum class LineJoints { Round, Miter, Bevel };

// A list of vector drawing commands in local coordinates, drawn in order.
//
// The pen (lineStyle) strokes what follows: lines from moveTo/lineTo and the outlines of rectangles,
// circles and polygons. A fill (beginFill ... endFill) fills the figures drawn meanwhile, and the lines
// drawn meanwhile as one closed path. Changing the line style or the fill starts a new item; the pen
// position carries over, as a drawing tool would.
class Graphics {
public:
    void clear();

    // thickness in pixels; alpha 0..1 multiplies the colour's own alpha.
    void lineStyle(qreal thickness, const QColor& color, qreal alpha = 1.0, LineCaps caps = LineCaps::Round,
        LineJoints joints = LineJoints::Round);
    void noLineStyle();
    void beginFill(const QColor& color, qreal alpha = 1.0);
    void beginGradientFill(const QBrush& brush); // any brush: gradients, patterns
    void endFill();

    void moveTo(qreal x, qreal y);
    void lineTo(qreal x, qreal y);
    void drawRect(qreal x, qreal y, qreal width, qreal height);
    // ellipseWidth/Height: size of the corner ellipse (radius is half of it).
    void drawRoundRect(qreal x, qreal y, qreal width, qreal height, qreal ellipseWidth, qreal ellipseHeight);
    void drawCircle(qreal x, qreal y, qreal radius);
    void drawEllipse(qreal x, qreal y, qreal width, qreal height);
    void drawPolygon(const QPolygonF& polygon);

    bool isEmpty() const;
    // Area covered by fills and strokes (strokes widened by half their thickness).
    QRectF bounds() const;
    // Whether the point lies in a fill or on a stroke.
    bool contains(const QPointF& point) const;
    // Draws with antialiasing; the painter's opacity and transform apply.
    void paint(QPainter& painter) const;

private:
    struct Item {
        QPainterPath lines; // moveTo/lineTo polylines (stroked; filled closed if a fill is set)
        QPainterPath figures; // rects, circles, polygons (closed)
        std::optional<QPen> pen;
        std::optional<QBrush> brush;
        mutable std::optional<QPainterPath> strokeCache;
    };
    Item& current();
    Item& startItem();
    const QPainterPath& strokeOf(const Item& item) const;

    std::vector<Item> m_items;
    std::optional<QPen> m_pen;
    std::optional<QBrush> m_brush;
    QPointF m_penPosition;
    mutable std::optional<QRectF> m_bounds;
};

} // namespace display
