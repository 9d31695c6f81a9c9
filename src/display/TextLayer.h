#pragma once

#include "display/Container.h"
#include "display/detail/Beneath.h"

#include <QImage>

#include <cstdint>
#include <vector>

namespace display {

class TextLine;

// A container of text lines painted as one layer: for thousands of overlapping lines at once (bullet
// comments), where blending every line over the stage would read and blend hundreds of megabytes of
// pictures a frame.
//
// The stage is painted in bands of rows. The lines of a band are composed front to back into a band
// picture, the topmost first, each one beneath only into the pixels that are not yet opaque, and
// then the band is blended over what lies below once. Deep in a pile most pixels are opaque already:
// an 8-pixel group known to be opaque costs one bit of a mask instead of reading eight pixels of the
// line, and the groups of a line's rows that hold nothing are not read (detail::LinePicture). Where lines
// do not overlap the result is pixel for pixel that of painting them one by one; where they do,
// blending beneath instead of over rounds differently, by a unit or two of a channel.
//
// Where the pile is shallow all over, blending each line over the others costs less, and the layer
// is painted so, each line from an image of its own (see TextLine).
//
// That road takes only plain lines: every child a text line at a whole-pixel position, unscaled,
// opaque and untinted, under a painter that shifts by whole pixels only, at full opacity. Anything
// else is painted child by child, as any container paints.
class TextLayer : public Container {
protected:
    void paintChildren(QPainter& painter) override;

private:
    // A line's picture at its top-left in device pixels.
    using Placed = detail::PlacedRows;
    static QRect drawnArea(const Placed& line) { return QRect(line.x, line.y, line.width, line.height); }

    // False, having painted nothing, when some child is not plain or the lines lie shallow.
    bool paintAsOne(QPainter& painter);
    bool placeLines(const QTransform& device, std::vector<Placed>& placed);
    void clear(QSize size);
    // Composes a line beneath the band picture, whose top-left lies at origin in device pixels.
    void composeBeneath(const Placed& line, QPoint origin);

    struct Band {
        std::vector<const Placed*> lines; // topmost first
        int left = 0, right = -1; // the columns those lines cover
    };

    std::vector<Placed> m_placed; // this paint's lines; kept between paints for its room
    std::vector<Band> m_bands; // of BandRows rows each
    QImage m_picture; // one band, premultiplied; kept between paints, grown only
    std::vector<std::uint64_t> m_opaque; // a bit per 8-pixel group of m_picture: all opaque
    int m_maskWords = 0; // mask words per row
    QSize m_used; // the part of m_picture this paint composes
};

} // namespace display
