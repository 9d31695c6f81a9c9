#include "av/detail/PlaneResize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace av::detail {
namespace {

// A plane whose lines are exactly as long as its width, so that reading past a line's end shows up
// (under ASan, at the last line) instead of landing in padding.
struct Plane {
    Plane(QSize planeSize, std::ptrdiff_t lineStride)
        : size(planeSize)
        , stride(lineStride)
        , samples(static_cast<std::size_t>(lineStride * planeSize.height()), 0xee)
    { }
    std::uint8_t& at(int x, int y) { return samples[static_cast<std::size_t>(y * stride + x)]; }
    QSize size;
    std::ptrdiff_t stride;
    std::vector<std::uint8_t> samples;
};

// Smooth enough (neighbours differ by at most 40) that positions to 1/64 of a sample stay close.
Plane smoothPlane(QSize size)
{
    Plane plane(size, size.width());
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            plane.at(x, y) = static_cast<std::uint8_t>(std::lround(128 + 100 * std::sin(0.3 * x + 0.2 * y)));
    return plane;
}

// Exact bilinear, centres on centres, edges repeated.
double bilinear(Plane& in, QSize to, int x, int y)
{
    auto position = [](int i, int from, int size) {
        return std::clamp((i + 0.5) * from / size - 0.5, 0.0, from - 1.0);
    };
    const double px = position(x, in.size.width(), to.width());
    const double py = position(y, in.size.height(), to.height());
    const int x0 = static_cast<int>(px), y0 = static_cast<int>(py);
    const int x1 = std::min(x0 + 1, in.size.width() - 1), y1 = std::min(y0 + 1, in.size.height() - 1);
    const double fx = px - x0, fy = py - y0;
    return (in.at(x0, y0) * (1 - fx) + in.at(x1, y0) * fx) * (1 - fy)
        + (in.at(x0, y1) * (1 - fx) + in.at(x1, y1) * fx) * fy;
}

std::ptrdiff_t roundedStride(QSize size)
{
    return (size.width() + 15) / 16 * 16;
}

// Shrinking up to half, enlarging, keeping the size, odd sizes and lines shorter than one SIMD group,
// the 1080p-to-720p case the player meets most: every sample within 2 of exact bilinear.
TEST(PlaneResizeTest, BilinearFollowsExactBilinear)
{
    struct Case {
        QSize from, to;
    };
    const Case cases[] = {
        {{192, 108}, {128, 72}},
        {{63, 47}, {40, 30}},
        {{64, 48}, {32, 24}},
        {{21, 20}, {64, 48}},
        {{64, 48}, {64, 48}},
        {{5, 3}, {7, 2}},
        {{1, 1}, {17, 3}},
    };
    if (!resizeBilinear(
            smoothPlane({4, 4}).samples.data(), 4, {4, 4}, Plane({4, 4}, 16).samples.data(), 16, {4, 4}))
        GTEST_SKIP() << "no SIMD path on this processor";
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
            << c.from.width() << "x" << c.from.height() << " -> " << c.to.width() << "x" << c.to.height());
        Plane in = smoothPlane(c.from);
        Plane out(c.to, roundedStride(c.to));
        ASSERT_TRUE(
            resizeBilinear(in.samples.data(), in.stride, in.size, out.samples.data(), out.stride, c.to));
        double worst = 0;
        for (int y = 0; y < c.to.height(); ++y)
            for (int x = 0; x < c.to.width(); ++x)
                worst = std::max(worst, std::abs(out.at(x, y) - bilinear(in, c.to, x, y)));
        EXPECT_LE(worst, 2.0);
    }
}

// What two taps cannot show without aliasing, and lines too short for whole groups, are left to the
// caller, untouched.
TEST(PlaneResizeTest, BilinearDeclinesWithoutWriting)
{
    struct Case {
        QSize from, to;
        std::ptrdiff_t stride;
    };
    const Case cases[] = {
        {{65, 48}, {32, 48}, 32},
        {{64, 49}, {64, 24}, 64},
        {{64, 48}, {40, 30}, 40},
        {{64, 48}, {0, 30}, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from.width() << "x" << c.from.height() << " -> " << c.to.width()
                                        << "x" << c.to.height() << " stride " << c.stride);
        Plane in = smoothPlane(c.from);
        Plane out(c.to, c.stride);
        EXPECT_FALSE(
            resizeBilinear(in.samples.data(), in.stride, in.size, out.samples.data(), out.stride, c.to));
        EXPECT_EQ(std::count(out.samples.begin(), out.samples.end(), 0xee), std::ssize(out.samples));
    }
}

} // namespace
} // namespace av::detail
