#pragma once

#include "display/detail/Beneath.h"

#include <algorithm>

// The loop of composing a line beneath a band, shared by the builds for each vector width. It is
// included by those alone, each with its own step, and keeps all it defines to that file.

namespace display::detail {

namespace {

constexpr int Group = 8; // pixels a mask bit
// A word of a row's groups laid over two words of the band's mask.
__extension__ using TwoWords = unsigned __int128;
// Rows ahead whose pixels are fetched into the cache while a row is composed: a line's pixels are
// read once a frame, so each first read would otherwise wait on memory.
constexpr int FetchAhead = 4;

// Asks for a line's pixels from..to to be brought into the cache, a cache line at a time.
template<class Pixel> void fetch(const PlacedRows& line, std::uint32_t from, std::uint32_t to)
{
    const auto* pixels = static_cast<const Pixel*>(line.pixels);
    const auto* end = reinterpret_cast<const char*>(pixels + to);
    for (const auto* at = reinterpret_cast<const char*>(pixels + from); at < end; at += 64)
        __builtin_prefetch(at);
}

// Calls step(out, in) for each group of a band row that the line has a pixel in and that is not yet
// opaque, in pointing at the line's pixel beneath out's first; step returns whether the group is all
// opaque after. A row's groups are found a mask word at a time, so a row the band hides already costs
// a few bit operations and no read of its pixels; whether a group turns opaque is not branched on: to
// the branch predictor it is a coin toss.
template<class Pixel, class Step>
void composeRows(const BandPicture& band, const PlacedRows& line, Step&& step)
{
    const auto* pixels = static_cast<const Pixel*>(line.pixels);
    const int top = std::max(0, line.y), bottom = std::min(band.height, line.y + line.height);
    if (line.x >= band.width || line.x + line.width <= 0 || top >= bottom)
        return;
    // The groups of the band that hold its used pixels.
    const int lastGroup = (band.width - 1) / Group, lastWord = lastGroup / 64;
    const std::uint64_t lastWordGroups = ~std::uint64_t(0) >> (63 - lastGroup % 64);
    // The picture's group g lies over band groups first + g and, off the band's grid, first + g + 1.
    const int first = line.x >= 0 ? line.x / Group : -((Group - 1 - line.x) / Group);
    const bool offGrid = line.x != first * Group;
    for (int y = top; y < bottom; ++y) {
        const int picture = y - line.y;
        if (y + FetchAhead < bottom)
            fetch<Pixel>(line, line.rows[picture + FetchAhead].at, line.rows[picture + FetchAhead + 1].at);
        const PixelRow& row = line.rows[picture];
        const std::uint64_t* groups = line.groups + std::ptrdiff_t(picture) * line.groupWords;
        std::uint64_t* mask = band.mask + std::ptrdiff_t(y) * band.maskWords;
        std::uint32_t* out = band.pixels + std::ptrdiff_t(y) * band.stride;
        // The line's pixel beneath band column x is pixels[shift + x].
        const std::ptrdiff_t shift = std::ptrdiff_t(row.at) - (std::ptrdiff_t(line.x) + row.from);
        // Off the grid, a word's last group reaches into the band group of the next word's first.
        std::uint64_t carried = 0;
        for (int w = 0; w <= line.groupWords; ++w) {
            const std::uint64_t own = w < line.groupWords ? groups[w] : 0;
            const std::uint64_t held = offGrid ? own | own << 1 | carried : own;
            carried = own >> 63;
            if (!held)
                continue;
            auto covered = TwoWords(held);
            int base = first + 64 * w; // the band group of covered's bit 0
            if (base < 0) {
                if (base <= -64)
                    continue;
                covered >>= -base;
                base = 0;
            }
            covered <<= base % 64;
            for (int word = base / 64; word <= std::min(base / 64 + 1, lastWord); ++word, covered >>= 64) {
                std::uint64_t open = std::uint64_t(covered) & ~mask[word];
                if (word == lastWord)
                    open &= lastWordGroups;
                std::uint64_t made = 0;
                for (; open; open &= open - 1) {
                    const int bit = __builtin_ctzll(open);
                    const int x = (word * 64 + bit) * Group;
                    made |= std::uint64_t(step(out + x, pixels + (shift + x))) << bit;
                }
                mask[word] |= made;
            }
        }
    }
}

} // namespace

} // namespace display::detail
