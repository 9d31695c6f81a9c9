#include "display/Stroke.h"

#include "display/detail/PixelMath.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace display {

namespace {

using detail::byteMul;

inline unsigned mul255(unsigned x, unsigned a)
{
    const unsigned t = x * a + 0x80;
    return (t + (t >> 8)) >> 8;
}

} // namespace

Stroke::Stroke(const StrokeStyle& style, BlendMode mode, const QPointF& start)
    : m_style(style)
    , m_mode(mode)
    , m_points {start}
{ }

Stroke::~Stroke() = default;

void Stroke::setMode(BlendMode mode)
{
    if (mode == m_mode)
        return;
    m_mode = mode;
    m_modeChanged = true;
}

void Stroke::lineTo(PixelImage& layer, const QPointF& to)
{
    if (layer.isNull())
        return;
    m_points.push_back(to);
    const bool asLeft = &layer == m_layer && layer.version() == m_layerVersion && !m_modeChanged;
    layer.makeWritable();
    if (!asLeft)
        rebase(layer.m_image); // not as this stroke left it: the stroke so far goes onto it whole, once
    QRect changed = cover(layer.m_image, m_points.size() - 1);
    if (!asLeft)
        changed = m_covered;
    composite(layer.m_image, changed);
    layer.changed(changed);
    m_layer = &layer;
    m_layerVersion = layer.version();
    m_modeChanged = false;
}

void Stroke::rebase(const QImage& image)
{
    if (image.size() != m_size) {
        // Coverage is kept per pixel of the layer: a layer of another size is covered afresh.
        m_size = image.size();
        m_columns = (m_size.width() + TileSide - 1) / TileSide;
        const int rows = (m_size.height() + TileSide - 1) / TileSide;
        m_tiles.clear();
        m_tiles.resize(std::size_t(m_columns) * rows);
        m_covered = {};
        for (std::size_t segment = 1; segment + 1 < m_points.size(); ++segment)
            cover(image, segment);
        return;
    }
    for (int row = 0; row * TileSide < m_size.height(); ++row) {
        for (int column = 0; column < m_columns; ++column) {
            if (auto& tile = m_tiles[std::size_t(row) * m_columns + column])
                snapshot(image, column, row, *tile);
        }
    }
}

void Stroke::snapshot(const QImage& image, int column, int row, Tile& tile) const
{
    const int left = column * TileSide;
    const int top = row * TileSide;
    const int width = std::min(TileSide, m_size.width() - left);
    const int height = std::min(TileSide, m_size.height() - top);
    for (int y = 0; y < height; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(top + y)) + left;
        std::copy(line, line + width, tile.base.begin() + y * TileSide);
    }
}

QRect Stroke::segmentArea(std::size_t segment) const
{
    const qreal reach = m_style.thickness / 2 + 2;
    return QRectF(m_points[segment - 1], m_points[segment])
        .normalized()
        .adjusted(-reach, -reach, reach, reach)
        .toAlignedRect()
        .intersected(QRect(QPoint(0, 0), m_size));
}

QRect Stroke::cover(const QImage& image, std::size_t segment)
{
    const QRect area = segmentArea(segment);
    if (area.isEmpty())
        return {};
    const QRect tiles(QPoint(area.left() / TileSide, area.top() / TileSide),
        QPoint(area.right() / TileSide, area.bottom() / TileSide));

    // The earlier segments that reach into the area, the latest first: the new segment is stroked
    // together with them, so that where their anti-aliased edges meet (the inside of a turn, a crossing)
    // the pixel gets the coverage of their union, as one stamp of the whole path gives it.
    std::vector<std::size_t> nearby;
    for (int row = tiles.top(); row <= tiles.bottom(); ++row) {
        for (int column = tiles.left(); column <= tiles.right(); ++column) {
            auto& listed = tileAt(image, column, row).segments;
            std::size_t scanned = 0;
            for (auto it = listed.rbegin(); it != listed.rend() && scanned < MaxScanned; ++it, ++scanned) {
                if (segmentArea(*it).intersects(area))
                    nearby.push_back(*it);
            }
            listed.push_back(segment);
        }
    }
    std::sort(nearby.begin(), nearby.end(), std::greater<>());
    nearby.erase(std::unique(nearby.begin(), nearby.end()), nearby.end());
    if (nearby.size() > MaxNearby)
        nearby.resize(MaxNearby);
    nearby.push_back(segment);
    std::sort(nearby.begin(), nearby.end());

    // Consecutive segments make one polyline, so that they meet in the path's own round joins.
    QPainterPath path;
    for (std::size_t i = 0; i < nearby.size(); ++i) {
        if (i == 0 || nearby[i] != nearby[i - 1] + 1)
            path.moveTo(m_points[nearby[i] - 1]);
        path.lineTo(m_points[nearby[i]]);
    }
    QImage mask(area.size(), QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.translate(-area.topLeft());
        painter.strokePath(path,
            QPen(Qt::black, std::max<qreal>(0, m_style.thickness), Qt::SolidLine, Qt::RoundCap,
                Qt::RoundJoin));
    }
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const std::uint8_t* source = mask.constScanLine(y - area.top());
        for (int x = area.left(); x <= area.right();) {
            const int column = x / TileSide;
            const int end = std::min(area.right() + 1, (column + 1) * TileSide);
            std::uint8_t* coverage =
                tileAt(image, column, y / TileSide).coverage.data() + (y % TileSide) * TileSide;
            for (; x < end; ++x)
                coverage[x % TileSide] = std::max(coverage[x % TileSide], source[x - area.left()]);
        }
    }
    m_covered = m_covered.united(area);
    return area;
}

Stroke::Tile& Stroke::tileAt(const QImage& image, int column, int row)
{
    auto& tile = m_tiles[std::size_t(row) * m_columns + column];
    if (!tile) {
        // First touch: the layer there is still as it was before the stroke.
        tile = std::make_unique<Tile>();
        tile->coverage.fill(0);
        snapshot(image, column, row, *tile);
    }
    return *tile;
}

void Stroke::composite(QImage& image, const QRect& area) const
{
    const QRgb color = qPremultiply(m_style.color.rgba());
    const unsigned colorAlpha = qAlpha(color);
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            const Tile* tile = m_tiles[std::size_t(y / TileSide) * m_columns + x / TileSide].get();
            if (!tile)
                continue; // never covered: the layer there is its own
            const int at = (y % TileSide) * TileSide + x % TileSide;
            const unsigned coverage = tile->coverage[at];
            const QRgb base = tile->base[at];
            if (m_mode == BlendMode::Paint) {
                const QRgb source = byteMul(color, coverage);
                line[x] = source + byteMul(base, 255 - qAlpha(source));
            } else {
                line[x] = byteMul(base, mul255(255 - colorAlpha, coverage) + 255 - coverage);
            }
        }
    }
}

} // namespace display
