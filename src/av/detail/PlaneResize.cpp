#include "av/detail/PlaneResize.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <tmmintrin.h>
#define ZV_HAVE_SSSE3_PATH 1
#endif

namespace av::detail {

namespace {

// Output sample i takes the source sample under its centre, (2i + 1) * from / (2 * to) rounded down,
// here stepped through in 32.32 fixed point. The steps round down; starting `to` units late makes up
// for that exactly, as the true position is either a whole sample or at least 2^31 / to units short of
// the next one (for any side below 46,341 samples).
struct Steps {
    Steps(int from, int to)
        : step((std::uint64_t {static_cast<std::uint32_t>(from)} << 32) / static_cast<std::uint32_t>(to))
        , first(step / 2 + static_cast<std::uint32_t>(to))
    { }
    std::uint64_t step;
    std::uint64_t first;
};

#ifdef ZV_HAVE_SSSE3_PATH

// Positions in 1/64 of a sample: the weights of a pair then fit the signed bytes of pmaddubsw, and
// a blend of two samples its 16-bit sums.
constexpr int kOne = 64;
constexpr int kShift = 6;

// The two source samples around output sample i, and the weight of the second.
struct Tap {
    int index;
    int weight;
};

Tap tapFor(int i, int from, int to)
{
    const std::int64_t centre = (2 * std::int64_t {i} + 1) * from * kOne / (2 * std::int64_t {to}) - kOne / 2;
    const std::int64_t position = std::clamp<std::int64_t>(centre, 0, std::int64_t {from - 1} * kOne);
    return {static_cast<int>(position / kOne), static_cast<int>(position % kOne)};
}

// Eight output samples of a line, blended from the 16 source samples that start at `base`: `pairs`
// picks each one's two neighbours, `weights` weighs them.
struct alignas(16) Group {
    std::uint8_t pairs[16];
    std::int8_t weights[16];
    int base;
};

// Groups for a whole number of 16 output samples (the last ones repeat the last sample); empty when
// some group's samples lie farther apart than one 16-byte load reaches.
std::vector<Group> groupsFor(int from, int to)
{
    std::vector<Group> groups(static_cast<std::size_t>((to + 15) / 16 * 2));
    for (std::size_t k = 0; k < groups.size(); ++k) {
        Group& group = groups[k];
        const int first = static_cast<int>(8 * k);
        group.base = tapFor(std::min(first, to - 1), from, to).index;
        for (int j = 0; j < 8; ++j) {
            const Tap tap = tapFor(std::min(first + j, to - 1), from, to);
            const int offset = tap.index - group.base;
            if (offset + 1 > 15)
                return {};
            group.pairs[2 * j] = static_cast<std::uint8_t>(offset);
            group.pairs[2 * j + 1] = static_cast<std::uint8_t>(offset + 1);
            group.weights[2 * j] = static_cast<std::int8_t>(kOne - tap.weight);
            group.weights[2 * j + 1] = static_cast<std::int8_t>(tap.weight);
        }
    }
    return groups;
}

__attribute__((target("ssse3"))) __m128i load(const void* p)
{
    return _mm_loadu_si128(static_cast<const __m128i*>(p));
}

// One line between lines a and b of the source, b weighing `weight`.
__attribute__((target("ssse3"))) void blendLines(
    const std::uint8_t* a, const std::uint8_t* b, int weight, std::uint8_t* out, int width)
{
    const __m128i weights = _mm_set1_epi16(static_cast<std::int16_t>(weight << 8 | (kOne - weight)));
    const __m128i half = _mm_set1_epi16(kOne / 2);
    int x = 0;
    for (; x + 16 <= width; x += 16) {
        const __m128i va = load(a + x);
        const __m128i vb = load(b + x);
        const __m128i low = _mm_maddubs_epi16(_mm_unpacklo_epi8(va, vb), weights);
        const __m128i high = _mm_maddubs_epi16(_mm_unpackhi_epi8(va, vb), weights);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
            _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(low, half), kShift),
                _mm_srli_epi16(_mm_add_epi16(high, half), kShift)));
    }
    for (; x < width; ++x)
        out[x] = static_cast<std::uint8_t>((a[x] * (kOne - weight) + b[x] * weight + kOne / 2) >> kShift);
}

__attribute__((target("ssse3"))) __m128i blendGroup(const std::uint8_t* line, const Group& group)
{
    const __m128i samples = _mm_shuffle_epi8(load(line + group.base), load(group.pairs));
    const __m128i sums = _mm_maddubs_epi16(samples, load(group.weights));
    return _mm_srli_epi16(_mm_add_epi16(sums, _mm_set1_epi16(kOne / 2)), kShift);
}

__attribute__((target("ssse3"))) void blendColumns(
    const std::uint8_t* line, const std::vector<Group>& groups, std::uint8_t* out)
{
    for (std::size_t k = 0; k < groups.size(); k += 2, out += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
            _mm_packus_epi16(blendGroup(line, groups[k]), blendGroup(line, groups[k + 1])));
}

bool haveSsse3()
{
    static const bool have = __builtin_cpu_supports("ssse3");
    return have;
}

#endif

} // namespace

void resizeNearest(const std::uint8_t* in, std::ptrdiff_t inStride, QSize from, std::uint8_t* out,
    std::ptrdiff_t outStride, QSize to)
{
    const Steps columns(from.width(), to.width());
    const Steps rows(from.height(), to.height());
    const auto width = static_cast<std::size_t>(to.width());
    std::uint64_t row = rows.first;
    for (int y = 0; y < to.height(); ++y, row += rows.step) {
        std::uint8_t* line = out + y * outStride;
        if (y > 0 && row >> 32 == (row - rows.step) >> 32) {
            // Enlarging: the same source row as the line above.
            std::memcpy(line, line - outStride, width);
            continue;
        }
        const std::uint8_t* source = in + static_cast<std::ptrdiff_t>(row >> 32) * inStride;
        std::uint64_t column = columns.first;
        for (std::size_t x = 0; x < width; ++x, column += columns.step)
            line[x] = source[column >> 32];
    }
}

bool resizeBilinear(const std::uint8_t* in, std::ptrdiff_t inStride, QSize from, std::uint8_t* out,
    std::ptrdiff_t outStride, QSize to)
{
#ifdef ZV_HAVE_SSSE3_PATH
    if (from.isEmpty() || to.isEmpty() || from.width() > 2 * to.width() || from.height() > 2 * to.height()
        || outStride < (to.width() + 15) / 16 * 16 || !haveSsse3())
        return false;
    const std::vector<Group> groups = groupsFor(from.width(), to.width());
    if (groups.empty())
        return false;
    // One blended source line, then its last sample repeated as far as a group's load reaches.
    std::vector<std::uint8_t> line(static_cast<std::size_t>(from.width()) + 16);
    for (int y = 0; y < to.height(); ++y) {
        const Tap tap = tapFor(y, from.height(), to.height());
        const std::uint8_t* a = in + tap.index * inStride;
        const std::uint8_t* b = tap.index + 1 < from.height() ? a + inStride : a;
        blendLines(a, b, tap.weight, line.data(), from.width());
        std::fill(line.begin() + from.width(), line.end(), line[static_cast<std::size_t>(from.width() - 1)]);
        blendColumns(line.data(), groups, out + y * outStride);
    }
    return true;
#else
    (void)in, (void)inStride, (void)from, (void)out, (void)outStride, (void)to;
    return false;
#endif
}

} // namespace av::detail
