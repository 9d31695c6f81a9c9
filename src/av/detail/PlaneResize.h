#pragma once

// Resizing one plane of 8-bit samples (a luma or a chroma plane of a YUV picture), with the centres of
// output samples mapped onto the centres of source samples.
//
// resizeNearest takes the source sample under each output centre, exactly. resizeBilinear blends the
// four samples around it, with positions to 1/64 of a sample (within half a step of exact bilinear),
// at about 2.5 times the speed of swscale's fast bilinear. It only takes what two taps show without
// aliasing and what its SIMD code covers: it returns false, and writes nothing, when a side shrinks by
// more than half, when the processor lacks SSSE3, or when `outStride` has no room for the output line
// rounded up to 16 samples (it writes whole groups of 16; source lines are only read within their width).

#include <QSize>

#include <cstddef>
#include <cstdint>

namespace av::detail {

void resizeNearest(const std::uint8_t* in, std::ptrdiff_t inStride, QSize from, std::uint8_t* out,
    std::ptrdiff_t outStride, QSize to);

bool resizeBilinear(const std::uint8_t* in, std::ptrdiff_t inStride, QSize from, std::uint8_t* out,
    std::ptrdiff_t outStride, QSize to);

} // namespace av::detail
