#include "display/detail/Beneath.h"

#include "display/detail/ComposeRows.h"

#include <algorithm>
#include <emmintrin.h>

namespace display::detail {

namespace {

const bool s_avx2 = __builtin_cpu_supports("avx2");

// Each 16-bit lane of a times the one of b, over 255, rounded as byteMul.
__m128i scale(__m128i a, __m128i b)
{
    __m128i t = _mm_mullo_epi16(a, b);
    t = _mm_add_epi16(t, _mm_srli_epi16(t, 8));
    return _mm_srli_epi16(_mm_add_epi16(t, _mm_set1_epi16(0x80)), 8);
}

// 255 - alpha of four pixels in both 16-bit halves of each 32-bit lane.
__m128i openOf(__m128i composed)
{
    const __m128i open = _mm_sub_epi32(_mm_set1_epi32(255), _mm_srli_epi32(composed, 24));
    return _mm_or_si128(open, _mm_slli_epi32(open, 16));
}

__m128i composed4(std::uint32_t* out, __m128i composed, __m128i low, __m128i high)
{
    const __m128i result = _mm_add_epi8(composed, _mm_packus_epi16(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), result);
    return result;
}

// Four pixels beneath, given as two pairs of pixels in 16-bit channels; returns the four composed.
__m128i beneath4(std::uint32_t* out, __m128i lowPair, __m128i highPair)
{
    const __m128i composed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    const __m128i open = openOf(composed);
    return composed4(out, composed, scale(lowPair, _mm_unpacklo_epi32(open, open)),
        scale(highPair, _mm_unpackhi_epi32(open, open)));
}

bool allOpaque(__m128i first, __m128i second)
{
    const __m128i alpha = _mm_srli_epi32(_mm_and_si128(first, second), 24);
    return _mm_movemask_epi8(_mm_cmpeq_epi32(alpha, _mm_set1_epi32(255))) == 0xffff;
}

__m128i argb4(std::uint32_t* out, const std::uint32_t* in)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i below = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    return beneath4(out, _mm_unpacklo_epi8(below, zero), _mm_unpackhi_epi8(below, zero));
}

// Two pixels' (coverage, opacity) in the 32-bit lanes of pairs, spread to (c, c, c, opacity) each.
__m128i spread(__m128i pairs)
{
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(pairs, _MM_SHUFFLE(1, 0, 0, 0)), _MM_SHUFFLE(1, 0, 0, 0));
}

// Four pixels of text over black beneath, a rounding fewer (see Beneath.h).
__m128i text4(std::uint32_t* out, const std::uint16_t* in, __m128i channels)
{
    const __m128i pairs =
        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(in)), _mm_setzero_si128());
    const __m128i composed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(out));
    const __m128i shown = scale(pairs, openOf(composed));
    return composed4(out, composed, scale(channels, spread(_mm_unpacklo_epi32(shown, shown))),
        scale(channels, spread(_mm_unpackhi_epi32(shown, shown))));
}

} // namespace

void fetchRows(const PlacedRows& line, int bandTop)
{
    const int first = std::max(0, bandTop - line.y);
    if (first >= line.height)
        return;
    __builtin_prefetch(line.rows + first);
    __builtin_prefetch(line.rows + std::min(line.height, first + FetchAhead));
    __builtin_prefetch(line.groups + std::ptrdiff_t(first) * line.groupWords);
    __builtin_prefetch(
        line.groups + std::ptrdiff_t(std::min(line.height - 1, first + FetchAhead)) * line.groupWords);
}

void fetchFirstPixels(const PlacedRows& line, int bandTop)
{
    const int first = std::max(0, bandTop - line.y), last = std::min(line.height, first + FetchAhead);
    if (first >= last)
        return;
    const std::uint32_t from = line.rows[first].at, to = line.rows[last].at;
    if (line.kind == PlacedRows::Kind::Argb)
        fetch<std::uint32_t>(line, from, to);
    else
        fetch<std::uint16_t>(line, from, to);
}

void composeBeneath(const BandPicture& band, const PlacedRows& line)
{
    if (s_avx2)
        composeBeneathAvx2(band, line);
    else
        composeBeneathSse2(band, line);
}

void composeBeneathSse2(const BandPicture& band, const PlacedRows& line)
{
    if (line.kind == PlacedRows::Kind::Argb) {
        composeRows<std::uint32_t>(band, line, [](std::uint32_t* out, const std::uint32_t* in) {
            return allOpaque(argb4(out, in), argb4(out + 4, in + 4));
        });
        return;
    }
    // The colour's channels and an opaque alpha for two pixels, in 16-bit lanes.
    const __m128i channels =
        _mm_unpacklo_epi8(_mm_set1_epi32(int(line.colour | 0xff000000)), _mm_setzero_si128());
    composeRows<std::uint16_t>(band, line, [channels](std::uint32_t* out, const std::uint16_t* in) {
        return allOpaque(text4(out, in, channels), text4(out + 4, in + 4, channels));
    });
}

} // namespace display::detail
