/*
 * Draws the skin's icons as plain path and fill calls on a Graphics that the caller passes in, and
 * builds the two text formats. Line style and fill stay in force from one call to the next, so
 * each glyph sets its own before drawing and ends a fill before strokes that must stay open. Later
 * shapes cover earlier ones, which fixes the order of shadows, bodies and details. Coordinates
 * grow to the right and downwards.
 */
#include "widgets/detail/SkinArt.h"

#include <QPolygonF>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace widgets::detail {

using display::Graphics;
using display::LineCaps;
using display::LineJoints;

namespace {

// Half of this width, 0.95, falls on each side of a path, so a stroked glyph reaches that much
// beyond its coordinates.
constexpr qreal GlyphStroke = 1.9;

// Turns about the origin, clockwise on screen for positive degrees, so shapes can be written
// upright and tilted together.
QPolygonF rotated(const QPolygonF& polygon, qreal degrees)
{
    return QTransform().rotate(degrees).map(polygon);
}

} // namespace

display::TextFormat clockFormat()
{
    return {{QStringLiteral("Liberation Sans"), QStringLiteral("Arial"), QStringLiteral("DejaVu Sans")}, 12,
        false, palette::Icon};
}

// Families with Chinese glyphs are named ahead of the Latin one.
display::TextFormat labelFormat(qreal sizePx, const QColor& color, bool bold)
{
    return {{QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                QStringLiteral("Liberation Sans")},
        sizePx, bold, color};
}

// Uses the line style already set and starts with a move, so no line joins it to earlier strokes.
// Steps are about 5 degrees but at least 8: a sweep from 10 to 170 gives 160 / 5 = 32 steps and 33
// points, while 84 degrees gives 16 steps of 5.25.
void arc(Graphics& g, qreal cx, qreal cy, qreal radius, qreal fromDeg, qreal toDeg)
{
    const int steps = std::max(8, int(std::abs(toDeg - fromDeg) / 5));
    for (int i = 0; i <= steps; ++i) {
        const qreal a = (fromDeg + (toDeg - fromDeg) * i / steps) * std::numbers::pi / 180;
        const qreal x = cx + radius * std::cos(a);
        const qreal y = cy + radius * std::sin(a);
        if (i == 0)
            g.moveTo(x, y);
        else
            g.lineTo(x, y);
    }
}

void drawPlay(Graphics& g, const QColor& color, qreal size)
{
    // A fill with a stroke of the same colour gives the triangle round corners.
    g.lineStyle(2.4 * size, color, 1, LineCaps::Round, LineJoints::Round);
    // The triangle spans x from -4.5 to 7.5, off centre to the right, which puts its centre of
    // mass at -0.5, close to the origin. The stroke adds 1.2 on each side, and everything scales
    // with size.
    g.beginFill(color);
    g.drawPolygon(QPolygonF({{-4.5 * size, -7 * size}, {7.5 * size, 0}, {-4.5 * size, 7 * size}}));
    g.endFill();
}

// No stroke, so the bars keep their exact width: -7 to -2.4 and 2.4 to 7, mirrored about the
// origin.
void drawPause(Graphics& g, const QColor& color)
{
    g.noLineStyle();
    g.beginFill(color);
    g.drawRoundRect(-7, -7.5, 4.6, 15, 2.4, 2.4);
    g.drawRoundRect(2.4, -7.5, 4.6, 15, 2.4, 2.4);
    g.endFill();
}

void drawExpand(Graphics& g, const QColor& color)
{
    g.lineStyle(GlyphStroke, color, 1, LineCaps::Round, LineJoints::Round);
    const qreal a = 7.5, b = 3;
    // The signs mirror one corner into four. For -1, -1 the path runs (-7.5, -3), (-7.5, -7.5),
    // (-3, -7.5), with the elbow outermost.
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
            g.moveTo(sx * a, sy * b);
            g.lineTo(sx * a, sy * a);
            g.lineTo(sx * b, sy * a);
        }
}

void drawCollapse(Graphics& g, const QColor& color)
{
    g.lineStyle(GlyphStroke, color, 1, LineCaps::Round, LineJoints::Round);
    const qreal a = 7.5, b = 2.5;
    // Here the elbow lies at the inner distance b, so the corners point at the centre: for -1, -1
    // the path runs (-7.5, -2.5), (-2.5, -2.5), (-2.5, -7.5).
    for (int sx : {-1, 1})
        for (int sy : {-1, 1}) {
            g.moveTo(sx * a, sy * b);
            g.lineTo(sx * b, sy * b);
            g.lineTo(sx * b, sy * a);
        }
}

void drawSpeaker(Graphics& g, const QColor& color, bool muted)
{
    g.lineStyle(1.2, color, 1, LineCaps::Round, LineJoints::Round);
    g.beginFill(color);
    g.drawPolygon(QPolygonF({{-9, -3}, {-5.5, -3}, {-1, -7.5}, {-1, 7.5}, {-5.5, 3}, {-9, 3}}));
    g.endFill();
    // The cone's thin stroke only rounds its corners; the cross or the waves need the full width.
    // Both arcs are centred on the cone's mouth at x = -1.
    g.lineStyle(GlyphStroke, color, 1, LineCaps::Round, LineJoints::Round);
    if (muted) {
        g.moveTo(3, -3.5);
        g.lineTo(10, 3.5);
        g.moveTo(10, -3.5);
        g.lineTo(3, 3.5);
        return;
    }
    arc(g, -1, 0, 5, -42, 42);
    arc(g, -1, 0, 9.5, -45, 45);
}

void drawChat(Graphics& g, const QColor& color)
{
    g.lineStyle(GlyphStroke, color, 1, LineCaps::Round, LineJoints::Round);
    // The tail starts and ends at y = 6, the bubble's lower edge (-8 + 14), so the outline closes
    // visually.
    g.moveTo(-4.5, 6);
    g.lineTo(-7.5, 10);
    g.lineTo(0.5, 6);
    g.drawRoundRect(-10, -8, 20, 14, 8, 8);
    g.noLineStyle();
    g.beginFill(color);
    for (qreal x : {-4.5, 0.0, 4.5})
        g.drawCircle(x, -1, 1.4);
    g.endFill();
}

void drawCamera(Graphics& g, const QColor& color, bool on)
{
    g.lineStyle(GlyphStroke, color, 1, LineCaps::Round, LineJoints::Round);
    // The fill must begin before the body and lens to cover both; without it they stay outlines.
    // The white dot at x = -3.5 is the body's centre, -10.5 + 7.
    if (on)
        g.beginFill(color);
    g.drawRoundRect(-10.5, -6.5, 14, 13, 5, 5);
    g.drawPolygon(QPolygonF({{4.5, -2}, {10.5, -5.5}, {10.5, 5.5}, {4.5, 2}}));
    if (on) {
        g.endFill();
        g.noLineStyle();
        g.beginFill(Qt::white);
        g.drawCircle(-3.5, 0, 2.2);
        g.endFill();
        return;
    }
    // Off: struck through.
    g.moveTo(-11, -9);
    g.lineTo(11, 9);
}

void drawMicrophone(Graphics& g, const QColor& color, bool on)
{
    g.lineStyle(GlyphStroke, color, 1, LineCaps::Round, LineJoints::Round);
    if (on)
        g.beginFill(color);
    g.drawRoundRect(-3.6, -10, 7.2, 13, 7.2, 7.2);
    // Ended before the cradle, which would otherwise be filled too. The cradle's lowest point is
    // -1 + 7 = 6, where the stem starts.
    if (on)
        g.endFill();
    arc(g, 0, -1, 7, 10, 170);
    g.moveTo(0, 6);
    g.lineTo(0, 9.5);
    g.moveTo(-4, 9.5);
    g.lineTo(4, 9.5);
    if (!on) {
        g.moveTo(-9, -9);
        g.lineTo(9, 9);
    }
}

void drawPen(Graphics& g)
{
    // Written upright with the point down; the turn by 45 degrees takes (0, 9.5) to about (-6.7,
    // 6.7), the lower left. The red tip and the dark band are turned by the same angle to stay on
    // the body.
    const QPolygonF body({{-2.8, -10}, {2.8, -10}, {2.8, 4}, {0, 9.5}, {-2.8, 4}});
    g.lineStyle(1.4, palette::Icon, 1, LineCaps::Round, LineJoints::Round);
    g.beginFill(palette::Icon);
    g.drawPolygon(rotated(body, 45));
    g.endFill();
    g.noLineStyle();
    g.beginFill(palette::Live);
    g.drawPolygon(rotated(QPolygonF({{-1.4, 6.8}, {1.4, 6.8}, {0, 9.5}}), 45));
    g.endFill();
    g.beginFill(palette::Panel);
    g.drawPolygon(rotated(QPolygonF({{-2.8, -6.5}, {2.8, -6.5}, {2.8, -5.3}, {-2.8, -5.3}}), 45));
    g.endFill();
}

void drawEraser(Graphics& g)
{
    g.lineStyle(1.4, palette::Icon, 1, LineCaps::Round, LineJoints::Round);
    g.beginFill(palette::Icon);
    g.drawPolygon(rotated(QPolygonF({{-4.5, -9.5}, {4.5, -9.5}, {4.5, 1}, {-4.5, 1}}), 45));
    g.endFill();
    g.beginFill(QColor(255, 150, 160));
    // Shares the edge y = 1 with the upper part. Once turned, its lowest corner is near y = 8.8,
    // just above the base line at 10.5.
    g.drawPolygon(rotated(QPolygonF({{-4.5, 1}, {4.5, 1}, {4.5, 8}, {-4.5, 8}}), 45));
    g.endFill();
    g.lineStyle(GlyphStroke, palette::Icon, 0.7, LineCaps::Round);
    g.moveTo(-1, 10.5);
    g.lineTo(10, 10.5);
}

void drawTrash(Graphics& g, const QColor& color)
{
    g.lineStyle(GlyphStroke, color, 1, LineCaps::Round, LineJoints::Round);
    g.moveTo(-9, -6);
    g.lineTo(9, -6);
    g.moveTo(-3, -6);
    g.lineTo(-3, -9);
    g.lineTo(3, -9);
    g.lineTo(3, -6);
    g.moveTo(-6.5, -3);
    g.lineTo(-5.5, 9.5);
    g.lineTo(5.5, 9.5);
    g.lineTo(6.5, -3);
    g.moveTo(-2, -0.5);
    g.lineTo(-2, 6.5);
    g.moveTo(2, -0.5);
    g.lineTo(2, 6.5);
}

void drawCancel(Graphics& g, const QColor& color)
{
    g.lineStyle(GlyphStroke, color, 1, LineCaps::Round, LineJoints::Round);
    g.drawCircle(0, 0, 9);
    // The cross reaches about 5.7 from the centre along its diagonals, well inside the ring of
    // radius 9.
    drawClose(g, color, 4);
}

void drawPointer(Graphics& g)
{
    // Extends right and down from the origin instead of around it, so placing the glyph places its
    // tip.
    const QPolygonF arrow(
        {{0, 0}, {0, 19}, {4.6, 14.6}, {8.2, 22.4}, {11.6, 20.9}, {8.1, 13.4}, {14.2, 13.2}});
    // Shadow, then a red arrow with a white rim so it reads on any picture.
    g.noLineStyle();
    g.beginFill(Qt::black, 0.28);
    g.drawPolygon(QTransform::fromTranslate(1.2, 1.8).map(arrow));
    g.endFill();
    g.lineStyle(1.6, Qt::white, 1, LineCaps::Round, LineJoints::Round);
    g.beginFill(palette::Live);
    g.drawPolygon(arrow);
    g.endFill();
}

void drawWarning(Graphics& g)
{
    g.noLineStyle();
    g.beginFill(palette::Live);
    g.drawCircle(0, 0, 15);
    g.endFill();
    g.beginFill(Qt::white);
    g.drawRoundRect(-1.7, -9, 3.4, 11, 3.4, 3.4);
    g.drawCircle(0, 6.2, 2);
    g.endFill();
}

void drawClose(Graphics& g, const QColor& color, qreal half)
{
    g.lineStyle(GlyphStroke, color, 1, LineCaps::Round);
    g.moveTo(-half, -half);
    g.lineTo(half, half);
    g.moveTo(half, -half);
    g.lineTo(-half, half);
}

// Clearing the line style keeps a stroke left by an earlier glyph from showing around the
// rectangle.
void drawHitRect(Graphics& g, qreal x, qreal y, qreal width, qreal height)
{
    g.noLineStyle();
    g.beginFill(Qt::black, 0);
    g.drawRect(x, y, width, height);
    g.endFill();
}

// The alpha applies to the fill alone; the rim stays at 0.10. That faint line style remains set
// afterwards, so anything drawn next into the same Graphics must choose its own.
void drawDisc(Graphics& g, qreal radius, const QColor& fill, qreal alpha)
{
    g.lineStyle(1, Qt::white, 0.10);
    g.beginFill(fill, alpha);
    g.drawCircle(0, 0, radius);
    g.endFill();
}

} // namespace widgets::detail
