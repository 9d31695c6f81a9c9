#pragma once

#include "display/Container.h"

#include <QImage>

#include <cstdint>
#include <vector>

namespace display {

class TextLine;

// A container of text lines painted as one layer: for thousands of overlapping lines at once (bullet
// comments), where blending every line over the stage would blend tens of millions of pixels a frame.
//
// The stage is painted in bands of rows. Where lines lie piled deep in a band they are composed front
// to back: the topmost first into a band picture, each one beneath only into the pixels that are not
// yet opaque, and then the band is blended over what lies below once. Deep in a pile most pixels are
// opaque already, and an 8-pixel group known to be opaque costs one bit of a mask instead of eight
// blends. Where the pile is shallow, blending each line over the others costs less, and a band is
// painted so. Where lines do not overlap the result is pixel for pixel that of painting them one by
// one; where they do, blending beneath instead of over rounds differently, by a unit or two of a
// channel.
//
// That road takes only plain lines: every child a text line at a whole-pixel position, unscaled,
// opaque and untinted, under a painter that shifts by whole pixels only, at full opacity. Anything
// else is painted child by child, as any container paints.
class TextLayer : public Container {
protected:
    void paintChildren(QPainter& painter) override;

private:
    struct Placed {
        const QImage* picture;
        QPoint at; // top-left in device pixels
    };

    // False, having painted nothing, when some child is not plain or the lines lie shallow.
    bool paintAsOne(QPainter& painter);
    bool placeLines(const QTransform& device, std::vector<Placed>& placed);
    void clear(QSize size);
    struct Row {
        quint32* out; // the layer's row
        const quint32* in; // the picture's row, whose first pixel lies at layer x = shift
        int shift;
    };
    // Calls visit(row, from, to) for each run of pixels [from, to) of the picture's rows that lies in
    // groups not yet opaque; visit returns which of those groups it made opaque, one bit each from
    // the run's first group.
    template<class Visit> void forOpenRuns(const QImage& picture, QPoint at, Visit&& visit);
    void composeBeneath(const QImage& picture, QPoint at);

    struct Band {
        std::vector<const Placed*> lines; // topmost first
        qint64 pixels = 0; // of those lines, within the band
    };
    // Blends the lines over the painter within a band, one by one.
    static void paintOver(
        QPainter& painter, const std::vector<const Placed*>& topmostFirst, const QRect& band);

    std::vector<Placed> m_placed; // this paint's lines; kept between paints for its room
    std::vector<Band> m_bands; // of BandRows rows each
    QImage m_picture; // one band, premultiplied; kept between paints, grown only
    std::vector<std::uint64_t> m_opaque; // a bit per 8-pixel group of m_picture: all opaque
    int m_maskWords = 0; // mask words per row
    QSize m_used; // the part of m_picture this paint composes
};

} // namespace display
