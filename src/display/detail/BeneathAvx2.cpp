#include "display/detail/Beneath.h"
#include "display/detail/ComposeRows.h"

#include <immintrin.h>

namespace display::detail {

namespace {

// Each 16-bit lane of a times the one of b, over 255, rounded as byteMul.
__m256i scale(__m256i a, __m256i b)
{
    __m256i t = _mm256_mullo_epi16(a, b);
    t = _mm256_add_epi16(t, _mm256_srli_epi16(t, 8));
    return _mm256_srli_epi16(_mm256_add_epi16(t, _mm256_set1_epi16(0x80)), 8);
}

__m256i openOf(__m256i composed, __m256i alphas)
{
    return _mm256_xor_si256(_mm256_shuffle_epi8(composed, alphas), _mm256_set1_epi16(0xff));
}

[[gnu::always_inline]] inline bool composed8(std::uint32_t* out, __m256i composed, __m256i low, __m256i high)
{
    const __m256i result = _mm256_add_epi8(composed, _mm256_packus_epi16(low, high));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), result);
    return _mm256_testc_si256(result, _mm256_set1_epi32(int(0xff000000)));
}

// Eight pixels beneath, given as two sets of pixel pairs in 16-bit channels as the 256-bit unpacks
// make them (they work in each 128-bit half alike); returns whether all eight are opaque after.
[[gnu::always_inline]] inline bool beneath8(std::uint32_t* out, __m256i lowPairs, __m256i highPairs)
{
    const __m256i composed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
    // 255 - alpha of each pixel in each of its four 16-bit lanes: the alpha bytes picked into the low
    // bytes of the lanes, each lane's high byte cleared, and flipped.
    const __m256i lowAlphas = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1,
        3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    const __m256i highAlphas = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15,
        -1, 11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
    return composed8(out, composed, scale(lowPairs, openOf(composed, lowAlphas)),
        scale(highPairs, openOf(composed, highAlphas)));
}

// Pixel pairs' (coverage, opacity) in 32-bit lanes, spread to (c, c, c, opacity) each.
__m256i spread(__m256i pairs)
{
    return _mm256_shufflehi_epi16(
        _mm256_shufflelo_epi16(pairs, _MM_SHUFFLE(1, 0, 0, 0)), _MM_SHUFFLE(1, 0, 0, 0));
}

// Eight pixels of text over black beneath, as (coverage, opacity) pairs in 16-bit lanes, four
// pixels a 128-bit half as out holds them, a rounding fewer (see Beneath.h).
[[gnu::always_inline]] inline bool text8(std::uint32_t* out, __m256i pairs, __m256i channels)
{
    const __m256i composed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
    const __m256i alphas = _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3, -1,
        3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1);
    const __m256i shown = scale(pairs, openOf(composed, alphas));
    return composed8(out, composed, scale(channels, spread(_mm256_unpacklo_epi32(shown, shown))),
        scale(channels, spread(_mm256_unpackhi_epi32(shown, shown))));
}

} // namespace

void composeBeneathAvx2(const BandPicture& band, const PlacedRows& line)
{
    const __m256i zero = _mm256_setzero_si256();
    if (line.kind == PlacedRows::Kind::Argb) {
        composeRows<std::uint32_t>(band, line, [zero](std::uint32_t* out, const std::uint32_t* in) {
            const __m256i below = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
            return beneath8(out, _mm256_unpacklo_epi8(below, zero), _mm256_unpackhi_epi8(below, zero));
        });
        return;
    }
    const __m256i channels = _mm256_unpacklo_epi8(_mm256_set1_epi32(int(line.colour | 0xff000000)), zero);
    composeRows<std::uint16_t>(band, line, [channels](std::uint32_t* out, const std::uint16_t* in) {
        return text8(
            out, _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in))), channels);
    });
}

} // namespace display::detail
