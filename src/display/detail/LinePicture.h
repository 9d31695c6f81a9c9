#pragma once

#include "display/detail/Beneath.h"

#include <QImage>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace display::detail {

// A text line's picture, premultiplied, kept in the few bytes a frame reads of it: thousands of lines
// in flight are read again every frame, scattered, so their bytes are what a frame costs.
//
// Only the runs of each row that are not clear are kept. A line of one colour over a black glow (a
// chat line) keeps two bytes a pixel instead of four: the text's coverage c and the opacity a, the
// pixel being (a, colour × c) as the painter rounds it. The picture is checked to be exactly that when
// it is made; one that is not (several colours, a coloured glow) keeps its four bytes a pixel.
class LinePicture {
public:
    enum class Kind { Argb, TextOverBlack };

    // Clear pixels kept before and after each run's pixels, so that a row can be read in groups of
    // eight wherever the groups fall.
    static constexpr int ClearAround = 7;

    using Run = PixelRun;

    LinePicture() = default;
    // From a premultiplied picture; textColour is the one colour of its text, if it has one.
    LinePicture(const QImage& picture, std::optional<QRgb> textColour);

    bool isNull() const { return m_size.isEmpty(); }
    QSize size() const { return m_size; }
    Kind kind() const { return m_kind; }
    QRgb textColour() const { return m_colour; } // opaque RGB of a TextOverBlack picture

    std::span<const Run> runs(int y) const
    {
        return {m_runs.data() + m_rowRuns[std::size_t(y)], m_runs.data() + m_rowRuns[std::size_t(y) + 1]};
    }
    // Coverage in the low byte, opacity in the high byte: for TextOverBlack.
    const std::uint16_t* textPixels() const { return m_text.data(); }
    const std::uint32_t* argbPixels() const { return m_argb.data(); }

    // The picture as composing a band reads it, its top-left at (x, y) on the band.
    PlacedRuns placedAt(int x, int y) const;

    // The whole picture again, clear where no run lies.
    QImage toImage() const;

private:
    bool keepAsText(const QImage& picture, QRgb colour, std::uint32_t pixels);
    void keepAsArgb(const QImage& picture, std::uint32_t pixels);

    QSize m_size;
    Kind m_kind = Kind::Argb;
    QRgb m_colour = 0;
    std::vector<std::uint32_t> m_rowRuns; // row y's runs are m_runs[m_rowRuns[y] .. m_rowRuns[y + 1])
    std::vector<Run> m_runs;
    std::vector<std::uint16_t> m_text;
    std::vector<std::uint32_t> m_argb;
};

} // namespace display::detail
