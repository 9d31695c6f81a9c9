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

// Eight pixels beneath, given as two sets of pixel pairs in 16-bit channels as the 256-bit unpacks
// make them (they work in each 128-bit half alike); returns whether all eight are opaque after.
[[gnu::always_inline]] inline bool beneath8(std::uint32_t* out, __m256i lowPairs, __m256i highPairs)
{
    const __m256i composed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out));
    __m256i rest = _mm256_sub_epi32(_mm256_set1_epi32(255), _mm256_srli_epi32(composed, 24));
    rest = _mm256_or_si256(rest, _mm256_slli_epi32(rest, 16));
    const __m256i low = scale(lowPairs, _mm256_unpacklo_epi32(rest, rest));
    const __m256i high = scale(highPairs, _mm256_unpackhi_epi32(rest, rest));
    const __m256i result = _mm256_add_epi8(composed, _mm256_packus_epi16(low, high));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), result);
    const __m256i opaque = _mm256_cmpeq_epi32(_mm256_srli_epi32(result, 24), _mm256_set1_epi32(255));
    return _mm256_movemask_epi8(opaque) == -1;
}

// Pixel pairs' (coverage, opacity) in 32-bit lanes, spread to (c, c, c, opacity) each.
__m256i spread(__m256i pairs)
{
    return _mm256_shufflehi_epi16(
        _mm256_shufflelo_epi16(pairs, _MM_SHUFFLE(1, 0, 0, 0)), _MM_SHUFFLE(1, 0, 0, 0));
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
        const __m256i pairs = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
        return beneath8(out, scale(channels, spread(_mm256_unpacklo_epi32(pairs, pairs))),
            scale(channels, spread(_mm256_unpackhi_epi32(pairs, pairs))));
    });
}

} // namespace display::detail
