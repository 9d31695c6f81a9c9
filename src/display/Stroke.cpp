#include "display/Stroke.h"

#include "display/detail/PixelMath.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>
#include <cmath>
#include <optional>

namespace display {

namespace {

using detail::byteMul;

inline unsigned mul255(unsigned x, unsigned a)
{
    const unsigned t = x * a + 0x80;
    return (t + (t >> 8)) >> 8;
}

// A segment cut to where it comes within some distance of another; the cut ends get caps of their own.
struct Clipped {
    QLineF line;
    bool startCut;
    bool endCut;
};

// The values of t where a + b·t lies within lo..hi.
std::pair<qreal, qreal> between(qreal a, qreal b, qreal lo, qreal hi)
{
    if (b == 0)
        return a >= lo && a <= hi ? std::pair<qreal, qreal> {-INFINITY, INFINITY}
                                  : std::pair<qreal, qreal> {1, 0};
    const qreal t0 = (lo - a) / b;
    const qreal t1 = (hi - a) / b;
    return {std::min(t0, t1), std::max(t0, t1)};
}

// The values of t where p + d·t lies within radius of centre.
std::pair<qreal, qreal> withinDisc(const QPointF& p, const QPointF& d, const QPointF& centre, qreal radius)
{
    const QPointF off = p - centre;
    const qreal a = QPointF::dotProduct(d, d);
    const qreal b = QPointF::dotProduct(d, off);
    const qreal c = QPointF::dotProduct(off, off) - radius * radius;
    if (a == 0)
        return c <= 0 ? std::pair<qreal, qreal> {-INFINITY, INFINITY} : std::pair<qreal, qreal> {1, 0};
    const qreal discriminant = b * b - a * c;
    if (discriminant < 0)
        return {1, 0};
    const qreal root = std::sqrt(discriminant);
    return {(-b - root) / a, (-b + root) / a};
}

// The part of line within distance of the segment other, or nothing: the points within a distance of
// a segment make a convex shape, which a line crosses in one piece.
std::optional<Clipped> clipped(const QLineF& line, const QLineF& other, qreal distance)
{
    const QPointF p = line.p1();
    const QPointF d = line.p2() - line.p1();
    std::pair<qreal, qreal> range = withinDisc(p, d, other.p1(), distance);
    const auto join = [&range](std::pair<qreal, qreal> part) {
        if (part.first <= part.second)
            range = range.first <= range.second
                ? std::pair {std::min(range.first, part.first), std::max(range.second, part.second)}
                : part;
    };
    join(withinDisc(p, d, other.p2(), distance));
    const qreal length = other.length();
    if (length > 0) {
        // Beside the segment: along it within its length, across it within the distance.
        const QPointF along = (other.p2() - other.p1()) / length;
        const QPointF across(-along.y(), along.x());
        const QPointF off = p - other.p1();
        const auto s = between(QPointF::dotProduct(off, along), QPointF::dotProduct(d, along), 0, length);
        const auto h =
            between(QPointF::dotProduct(off, across), QPointF::dotProduct(d, across), -distance, distance);
        join({std::max(s.first, h.first), std::min(s.second, h.second)});
    }
    const qreal from = std::max<qreal>(0, range.first);
    const qreal to = std::min<qreal>(1, range.second);
    if (from > to)
        return std::nullopt;
    return Clipped {QLineF(from > 0 ? line.pointAt(from) : line.p1(), to < 1 ? line.pointAt(to) : line.p2()),
        from > 0, to < 1};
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
    const std::vector<QRect> pieces = cover(layer.m_image, m_points.size() - 1);
    for (const QRect& changed : asLeft ? pieces : std::vector<QRect> {m_covered}) {
        composite(layer.m_image, changed);
        layer.changed(changed);
    }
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

std::vector<QRect> Stroke::cover(const QImage& image, std::size_t segment)
{
    const std::vector<Piece> pieces = piecesOf(QLineF(m_points[segment - 1], m_points[segment]));
    const std::vector<std::size_t> nearby = nearbyOf(image, segment, pieces);
    std::vector<QRect> boxes;
    for (const Piece& piece : pieces) {
        m_covered = m_covered.united(piece.box);
        if (covered(piece))
            continue; // the stroke is there already, wholly: going over it again changes nothing
        coverPiece(image, piece, nearby);
        boxes.push_back(piece.box);
    }
    return boxes;
}

bool Stroke::covered(const Piece& piece) const
{
    // The pixels whose centres the piece's edge passes at less than half a pixel: one whose corner or
    // edge it only grazes would take at most a few levels from it, well within the tolerance.
    const qreal reach = m_style.thickness / 2 + 0.49;
    const QRect& box = piece.box;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const std::optional<Clipped> reached =
            clipped(QLineF(box.left() + 0.5, y + 0.5, box.right() + 0.5, y + 0.5), piece.line, reach);
        if (!reached)
            continue;
        const int last = std::min(box.right(), int(std::floor(reached->line.x2() - 0.5)));
        for (int x = std::max(box.left(), int(std::ceil(reached->line.x1() - 0.5))); x <= last; ++x) {
            const Tile* tile = m_tiles[std::size_t(y / TileSide) * m_columns + x / TileSide].get();
            if (!tile || tile->coverage[(y % TileSide) * TileSide + x % TileSide] != 255)
                return false;
        }
    }
    return true;
}

std::vector<Stroke::Piece> Stroke::piecesOf(const QLineF& segment) const
{
    // A long segment is covered in pieces along it, so that a diagonal does not cost its whole box;
    // only its part over the layer, however far away the points are.
    const qreal reach = m_style.thickness / 2 + 2;
    const QRect layer(QPoint(0, 0), m_size);
    const QRectF around = QRectF(layer).adjusted(-reach, -reach, reach, reach);
    const auto [xFrom, xTo] = between(segment.x1(), segment.dx(), around.left(), around.right());
    const auto [yFrom, yTo] = between(segment.y1(), segment.dy(), around.top(), around.bottom());
    const qreal from = std::max<qreal>({0, xFrom, yFrom});
    const qreal to = std::min<qreal>({1, xTo, yTo});
    if (from > to)
        return {};
    const QLineF line(segment.pointAt(from), segment.pointAt(to));
    const int count = std::max(1, int(std::ceil(line.length() / PieceLength)));
    std::vector<Piece> pieces;
    for (int i = 0; i < count; ++i) {
        const QLineF part(line.pointAt(qreal(i) / count), line.pointAt(qreal(i + 1) / count));
        const QRect box = QRectF(part.p1(), part.p2())
                              .normalized()
                              .adjusted(-reach, -reach, reach, reach)
                              .toAlignedRect()
                              .intersected(layer);
        if (!box.isEmpty())
            pieces.push_back({part, box});
    }
    return pieces;
}

std::vector<std::size_t> Stroke::nearbyOf(
    const QImage& image, std::size_t segment, const std::vector<Piece>& pieces)
{
    // The earlier segments whose anti-aliased edges may share a pixel with the new one's, the latest
    // first: the new segment is stroked together with them, so that where their edges meet (the inside
    // of a turn, a crossing) the pixel gets the coverage of their union, as one stamp of the whole path
    // gives it.
    const QLineF line(m_points[segment - 1], m_points[segment]);
    const qreal meet = m_style.thickness + 2;
    const QRectF near = QRectF(line.p1(), line.p2()).normalized().adjusted(-meet, -meet, meet, meet);
    std::vector<std::size_t> nearby;
    for (const Piece& piece : pieces) {
        const QRect& box = piece.box;
        for (int row = box.top() / TileSide; row <= box.bottom() / TileSide; ++row) {
            for (int column = box.left() / TileSide; column <= box.right() / TileSide; ++column) {
                auto& listed = tileAt(image, column, row).segments;
                if (!listed.empty() && listed.back() == segment)
                    continue; // seen through an earlier piece
                std::size_t scanned = 0;
                for (auto it = listed.rbegin(); it != listed.rend() && scanned < MaxScanned;
                     ++it, ++scanned) {
                    const QPointF& a = m_points[*it - 1];
                    const QPointF& b = m_points[*it];
                    if (std::max(a.x(), b.x()) < near.left() || std::min(a.x(), b.x()) > near.right()
                        || std::max(a.y(), b.y()) < near.top() || std::min(a.y(), b.y()) > near.bottom())
                        continue; // the quick answer for most
                    if (clipped(QLineF(a, b), line, meet))
                        nearby.push_back(*it);
                }
                listed.push_back(segment);
            }
        }
    }
    std::sort(nearby.begin(), nearby.end(), std::greater<>());
    nearby.erase(std::unique(nearby.begin(), nearby.end()), nearby.end());
    if (nearby.size() > MaxNearby)
        nearby.resize(MaxNearby);
    nearby.push_back(segment);
    std::sort(nearby.begin(), nearby.end());
    return nearby;
}

void Stroke::coverPiece(const QImage& image, const Piece& piece, const std::vector<std::size_t>& segments)
{
    // Only the parts of the segments near the piece are stroked, so that a long earlier segment costs no
    // more than a short one: cut where their edges can no longer share a pixel with the piece's, and
    // a pen's width further where they end near the piece, so that their joins there keep the shape
    // the whole path gives them. Consecutive segments make one polyline, so that they meet in the
    // path's own round joins.
    const qreal meet = m_style.thickness + 2;
    const qreal joins = meet + m_style.thickness;
    const auto endsNear = [&](const QPointF& point) {
        return clipped(QLineF(point, point), piece.line, joins).has_value();
    };
    const QRect& box = piece.box;
    QPainterPath path;
    bool open = false; // the path's last point is the previous segment's end, uncut
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::size_t n = segments[i];
        const QLineF line(m_points[n - 1], m_points[n]);
        const std::optional<Clipped> part =
            clipped(line, piece.line, endsNear(line.p1()) || endsNear(line.p2()) ? joins : meet);
        if (!part) {
            open = false;
            continue;
        }
        if (!open || part->startCut || segments[i - 1] != n - 1)
            path.moveTo(part->line.p1());
        path.lineTo(part->line.p2());
        open = !part->endCut;
    }
    QImage mask(box.size(), QImage::Format_Alpha8);
    mask.fill(0);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.translate(-box.topLeft());
        painter.strokePath(path,
            QPen(Qt::black, std::max<qreal>(0, m_style.thickness), Qt::SolidLine, Qt::RoundCap,
                Qt::RoundJoin));
    }
    // Only the pixels the piece's own stroke reaches take the mask: elsewhere the cut parts' edges may
    // overlap in ways the whole path's do not.
    const qreal own = m_style.thickness / 2 + 1;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        const std::optional<Clipped> reached =
            clipped(QLineF(box.left() + 0.5, y + 0.5, box.right() + 0.5, y + 0.5), piece.line, own);
        if (!reached)
            continue;
        const std::uint8_t* source = mask.constScanLine(y - box.top());
        const int last = std::min(box.right(), int(std::floor(reached->line.x2() - 0.5)));
        for (int x = std::max(box.left(), int(std::ceil(reached->line.x1() - 0.5))); x <= last;) {
            const int column = x / TileSide;
            const int end = std::min(last + 1, (column + 1) * TileSide);
            std::uint8_t* coverage =
                tileAt(image, column, y / TileSide).coverage.data() + (y % TileSide) * TileSide;
            for (; x < end; ++x)
                coverage[x % TileSide] = std::max(coverage[x % TileSide], source[x - box.left()]);
        }
    }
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
