#pragma once

#include "display/detail/Beneath.h"

#include <algorithm>

// The loop of composing a line beneath a band, shared by the builds for each vector width. It is
// included by those alone, each with its own step, and keeps all it defines to that file.

namespace display::detail {

namespace {

constexpr int Group = 8; // pixels a mask bit

// Whether the bits of groups first..last are all set.
bool allSet(const std::uint64_t* mask, int first, int last)
{
    for (int word = first / 64; word <= last / 64; ++word) {
        std::uint64_t wanted = ~std::uint64_t(0);
        if (word == first / 64)
            wanted &= ~std::uint64_t(0) << (first % 64);
        if (word == last / 64)
            wanted &= ~std::uint64_t(0) >> (63 - last % 64);
        if ((mask[word] & wanted) != wanted)
            return false;
    }
    return true;
}

// Calls step(out, in) for each group of a band row that a run of the line covers and that is not yet
// opaque, in pointing at the line's pixel beneath out's first; step returns whether the group is all
// opaque after. Open groups are found a mask word at a time, and whether a group turns opaque is not
// branched on: to the branch predictor it is a coin toss.
template<class Pixel, class Step>
void composeRows(const BandPicture& band, const PlacedRuns& line, Step&& step)
{
    const auto* pixels = static_cast<const Pixel*>(line.pixels);
    const int top = std::max(0, line.y), bottom = std::min(band.height, line.y + line.height);
    const int left = std::max(0, line.x), right = std::min(band.width, line.x + line.width);
    if (left >= right)
        return;
    for (int y = top; y < bottom; ++y) {
        std::uint64_t* mask = band.mask + std::ptrdiff_t(y) * band.maskWords;
        // Deep in a pile a line's row is often hidden whole: then not even its runs are read.
        if (allSet(mask, left / Group, (right - 1) / Group))
            continue;
        std::uint32_t* row = band.pixels + std::ptrdiff_t(y) * band.stride;
        const int picture = y - line.y;
        for (std::uint32_t r = line.rowRuns[picture]; r < line.rowRuns[picture + 1]; ++r) {
            const PixelRun& run = line.runs[r];
            const int from = std::max(0, line.x + run.from), to = std::min(band.width, line.x + run.to);
            if (from >= to)
                continue;
            // The line's pixel beneath band column x is pixels[shift + x].
            const std::ptrdiff_t shift = std::ptrdiff_t(run.at) - (line.x + run.from);
            const int first = from / Group, last = (to - 1) / Group;
            for (int word = first / 64; word <= last / 64; ++word) {
                std::uint64_t open = ~mask[word];
                if (word == first / 64)
                    open &= ~std::uint64_t(0) << (first % 64);
                if (word == last / 64)
                    open &= ~std::uint64_t(0) >> (63 - last % 64);
                std::uint64_t made = 0;
                for (; open; open &= open - 1) {
                    const int bit = __builtin_ctzll(open);
                    const int x = (word * 64 + bit) * Group;
                    made |= std::uint64_t(step(row + x, pixels + (shift + x))) << bit;
                }
                mask[word] |= made;
            }
        }
    }
}

} // namespace

} // namespace display::detail
