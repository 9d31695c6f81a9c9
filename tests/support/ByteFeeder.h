#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Feeds a byte string to an incremental decoder cut into pieces, for tests that prove a
// decoder gives the same result wherever its input is split.
namespace testsupport {

// The ways to cut `length` bytes: whole, in two at every byte boundary, and one byte at
// a time. Each cut is a list of piece lengths.
inline std::vector<std::vector<size_t>> everyCut(size_t length)
{
    std::vector<std::vector<size_t>> cuts;
    cuts.push_back({length});
    for (size_t first = 1; first < length; ++first)
        cuts.push_back({first, length - first});
    if (length > 2)
        cuts.push_back(std::vector<size_t>(length, 1));
    return cuts;
}

// Calls feed(piece) for each piece of `bytes` in order.
template<class Feed>
void feedPieces(std::span<const uint8_t> bytes, const std::vector<size_t>& pieces, Feed&& feed)
{
    size_t offset = 0;
    for (size_t piece : pieces) {
        feed(bytes.subspan(offset, piece));
        offset += piece;
    }
}

} // namespace testsupport
