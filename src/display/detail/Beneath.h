#pragma once

#include <cstddef>
#include <cstdint>

namespace display::detail {

// Composing front to back: a line's pixels are added beneath what a band picture holds already,
// out += in × (255 − alpha of out) / 255 for each premultiplied channel, rounded as byteMul; where
// out is clear this copies in, where it is opaque it changes nothing. The band is read and written in
// groups of eight pixels, with a mask bit a group set once it is all opaque: a group so marked costs
// neither a read of the line nor a blend. Wider vectors are used where the processor has them, with
// the same result.
//
// Plain data only, so that the code built for wider vectors shares nothing else with the rest.

struct PixelRun {
    int from, to; // pixels [from, to) of a row
    std::uint32_t at; // the index of pixel `from` in the picture's pixels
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

// A line's picture placed on the band. Every pixel a group around a run reads is there: the picture
// keeps seven clear pixels before and after each run.
struct PlacedRuns {
    enum class Kind { Argb, TextOverBlack };

    Kind kind;
    const void* pixels; // std::uint32_t ARGB, or std::uint16_t coverage and opacity for TextOverBlack
    std::uint32_t colour; // of TextOverBlack: the pixel is (opacity, colour × coverage)
    const std::uint32_t* rowRuns; // row y's runs are runs[rowRuns[y] .. rowRuns[y + 1])
    const PixelRun* runs;
    int x, y; // the picture's top-left on the band
    int width, height;
};

// With AVX2 where the processor has it, else SSE2.
void composeBeneath(const BandPicture& band, const PlacedRuns& line);

void composeBeneathSse2(const BandPicture& band, const PlacedRuns& line);
// Built for processors with AVX2: to be called only on those.
void composeBeneathAvx2(const BandPicture& band, const PlacedRuns& line);

} // namespace display::detail
