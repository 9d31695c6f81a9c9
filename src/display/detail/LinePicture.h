#pragma once

#include "display/detail/Beneath.h"
#include "display/detail/LineMemory.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <vector>

namespace display::detail {

// A text line's picture, premultiplied, kept in the few bytes a frame reads of it: thousands of lines
// in flight are read again every frame, scattered, so their bytes are what a frame costs.
//
// Each row keeps only the span of its groups of eight pixels that hold a pixel not clear, with a bit
// a group telling which do (see PixelRow). A line of one colour over a black glow (a chat line) keeps
// two bytes a pixel instead of four: the text's coverage c and the opacity a, the pixel being
// (a, colour × c) as the painter rounds it. The picture is checked to be exactly that when it is
// made; one that is not (several colours, a coloured glow) keeps its four bytes a pixel.
class LinePicture {
public:
    using Kind = PlacedRows::Kind;

    LinePicture() = default;
    // From a premultiplied picture; textColour is the one colour of its text, if it has one.
    LinePicture(const QImage& picture, std::optional<QRgb> textColour);

    bool isNull() const { return m_size.isEmpty(); }
    QSize size() const { return m_size; }
    Kind kind() const { return m_kind; }
    QRgb textColour() const { return m_colour; } // opaque RGB of a TextOverBlack picture

    // The picture as composing a band reads it, its top-left at (x, y) on the band.
    PlacedRows placedAt(int x, int y) const;

    // The whole picture again, clear where no row keeps a pixel.
    QImage toImage() const;

private:
    template<class Pixel>
    void keep(const std::vector<PixelRow>& rows, const std::vector<std::uint64_t>& groups,
        const std::vector<Pixel>& pixels);

    const PixelRow* rows() const { return reinterpret_cast<const PixelRow*>(m_block.data()); }
    const void* pixels() const { return m_block.data() + m_pixelsAt; }

    QSize m_size;
    Kind m_kind = Kind::Argb;
    QRgb m_colour = 0;
    int m_groupWords = 0; // a row's words of groups
    // One block, for the reads of a frame to find a picture in few pages: the rows (one a row and one
    // where the last row's pixels end), their groups, then the pixels.
    LineBlock m_block;
    std::size_t m_groupsAt = 0, m_pixelsAt = 0;
};

} // namespace display::detail
