#pragma once

#include "display/PixelImage.h"

#include <QColor>
#include <QLineF>
#include <QPointF>
#include <QRect>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace display {

// The line style of a stroke: round caps and round joins, as a pen on a whiteboard.
struct StrokeStyle {
    qreal thickness = 1; // pixels
    QColor color = Qt::black; // its alpha is the stroke's opacity
};

// A polyline drawn onto a PixelImage one segment at a time, at a cost per segment independent of the
// stroke's length.
//
// Contract: after each lineTo(layer, point) the layer holds what stamping the whole polyline once
// (PixelImage::stamp with the same style and mode) onto the layer as it was before the stroke would
// give. The stroke keeps the pixels it covers as they were before it and its own coverage: per pixel
// the maximum of its segments' coverage, so anti-aliased edges do not gain opacity where segments
// overlap; a new segment is stroked together with the parts of the earlier ones that come near it, so
// that where their edges meet in one pixel it gets the coverage of their union. Against one stamp of
// the whole path, pixels differ by at most StampTolerance per channel, and only on anti-aliased edges
// (the raster engine flattens a round cap and a round join into slightly different polygons); others
// are equal within rounding. Each call recomposites only the boxes around the new segment, one for
// every 64 pixels of it, whatever order the points come in: a long segment costs its length, not the
// area of its bounding box, and earlier segments stroked with it only their parts near it.
//
// The layer a call is given becomes the stroke's base when it is another image than at the last call,
// or when something else changed it since (its version moved): the stroke is then composited whole onto
// its current pixels, once, as a restamp of the whole stroke would be. So a stroke continued after the
// layer was cleared or replaced shows whole on the new layer, together with the new segment.
// Changing the mode does the same on the next call: the stroke so far is stamped anew in that mode.
//
// Thicknesses of one pixel and less are drawn by the raster engine's hairline path, which strokes each
// segment on its own; this class is for thicker pens. Parts beyond the layer's edges are cut off. A stroke
// without any lineTo draws nothing. The stroke holds no reference to the layer between calls; destroying it
// ends the stroke.
class Stroke {
public:
    // Largest difference per channel against one stamp of the whole path.
    static constexpr int StampTolerance = 24;

    Stroke(const StrokeStyle& style, BlendMode mode, const QPointF& start);
    ~Stroke();
    Stroke(const Stroke&) = delete;
    Stroke& operator=(const Stroke&) = delete;

    const StrokeStyle& style() const { return m_style; }
    BlendMode mode() const { return m_mode; }
    void setMode(BlendMode mode);
    QPointF lastPoint() const { return m_points.back(); }

    // Adds a segment from lastPoint() to `to` and shows the stroke on layer.
    void lineTo(PixelImage& layer, const QPointF& to);

private:
    static constexpr int TileSide = 64;
    static constexpr qreal PieceLength = 64; // of a segment's length, covered in one box
    // Earlier segments stroked together with a new one where their edges may meet its; a stroke
    // that goes over one spot again and again keeps only the latest (pixels there stay at least the
    // larger of the parts' coverage), so that a segment's cost stays bounded.
    static constexpr std::size_t MaxNearby = 64;
    static constexpr std::size_t MaxScanned = 512; // per tile
    struct Tile {
        std::array<QRgb, TileSide * TileSide> base; // the layer's pixels before the stroke
        std::array<std::uint8_t, TileSide * TileSide> coverage; // the stroke's own, 0..255
        std::vector<std::size_t> segments; // those with a piece's box over the tile, in order
    };

    void rebase(const QImage& image);
    // Adds the coverage of segment n (from point n - 1 to n); returns the boxes of pixels it may have
    // changed.
    std::vector<QRect> cover(const QImage& image, std::size_t segment);
    // A part of a segment and the pixels its stroke may reach.
    struct Piece {
        QLineF line;
        QRect box;
    };
    std::vector<Piece> piecesOf(const QLineF& segment) const;
    // Lists segment in the tiles of its pieces; returns it and the earlier segments to stroke with it.
    std::vector<std::size_t> nearbyOf(
        const QImage& image, std::size_t segment, const std::vector<Piece>& pieces);
    // Whether every pixel the piece's stroke reaches is fully covered already.
    bool covered(const Piece& piece) const;
    void coverPiece(const QImage& image, const Piece& piece, const std::vector<std::size_t>& segments);
    Tile& tileAt(const QImage& image, int column, int row);
    void snapshot(const QImage& image, int column, int row, Tile& tile) const;
    void composite(QImage& image, const QRect& area) const;

    StrokeStyle m_style;
    BlendMode m_mode;
    std::vector<QPointF> m_points; // every point, to cover a layer of another size afresh
    QSize m_size; // the layer's size the tiles cover
    int m_columns = 0;
    std::vector<std::unique_ptr<Tile>> m_tiles; // row by row; null where the stroke never came
    QRect m_covered; // union of the covered segment areas
    const PixelImage* m_layer = nullptr; // identity only, never dereferenced
    std::uint64_t m_layerVersion = 0;
    bool m_modeChanged = false;
};

} // namespace display
