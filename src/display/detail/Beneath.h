#pragma once

#include <cstddef>
#include <cstdint>

namespace display::detail {

// Composing front to back: a line's pixels are added beneath what a band picture holds already,
// out += in × (255 − alpha of out) / 255 for each premultiplied channel, rounded as byteMul; where
// out is clear this copies in, where it is opaque it changes nothing. A picture of text over black
// scales its coverage and opacity by what out leaves open first and takes the colour after, a
// rounding fewer: the same where out is clear, and within a unit of a channel elsewhere. The band is
// read and written in groups of eight pixels, with a mask bit a group set once it is all opaque: a
// group so marked costs neither a read of the line nor a blend. Wider vectors are used where the
// processor has them, with the same result.
//
// Plain data only, so that the code built for wider vectors shares nothing else with the rest.

// A row of a line's picture as kept: its pixels from column `from` (a multiple of 8) on, up to the
// next row's. A row keeps the groups of eight columns that hold a pixel not clear and one clear group
// on either side of them, so that eight pixels read from anywhere over such a group are all kept.
struct PixelRow {
    std::uint32_t at; // the index of pixel `from` in the picture's pixels
    std::int32_t from;
};

// The band picture being composed: rows of width pixels (a multiple of 8 apart and with room to a
// multiple of 8), and its opaque mask.
struct BandPicture {
    std::uint32_t* pixels;
    std::ptrdiff_t stride; // pixels from one row to the next
    std::uint64_t* mask;
    int maskWords; // per row
    int width, height;
};

// A line's picture placed on the band.
struct PlacedRows {
    enum class Kind { Argb, TextOverBlack };

    Kind kind;
    const void* pixels; // std::uint32_t ARGB, or std::uint16_t coverage and opacity for TextOverBlack
    std::uint32_t colour; // of TextOverBlack: the pixel is (opacity, colour × coverage)
    const PixelRow* rows; // one a row and one more, where the last row's pixels end
    // groupWords a row: bit g of a row's words is set where columns 8g..8g+7 hold a pixel not clear.
    const std::uint64_t* groups;
    int groupWords;
    int x, y; // the picture's top-left on the band
    int width, height;
};

// Ask for what composing the line reads first to be brought into the cache: the description of its
// first rows on a band whose top row is bandTop (where the line's y is counted from), and, once that
// is there, their pixels.
void fetchRows(const PlacedRows& line, int bandTop);
void fetchFirstPixels(const PlacedRows& line, int bandTop);

// With AVX2 where the processor has it, else SSE2.
void composeBeneath(const BandPicture& band, const PlacedRows& line);

void composeBeneathSse2(const BandPicture& band, const PlacedRows& line);
// Built for processors with AVX2: to be called only on those.
void composeBeneathAvx2(const BandPicture& band, const PlacedRows& line);

} // namespace display::detail
