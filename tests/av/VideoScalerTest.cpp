#include "av/detail/VideoScaler.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace av::test {
namespace {

using detail::Smoothing;

// Which plane carries the pattern; the other is flat, so that every RGB pixel tells the sample of
// that plane it came from.
enum class Pattern { Luma, Chroma };

// Neighbouring samples differ by at least 24 steps, far more than conversion rounding.
std::uint8_t sample(int x, int y)
{
    return static_cast<std::uint8_t>(16 + (x * 5 + y * 3) % 27 * 8);
}

detail::FramePtr picture(QSize size, Pattern pattern)
{
    detail::FramePtr frame = detail::makeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = size.width();
    frame->height = size.height();
    EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const QSize planeSize = plane == 0 ? size : QSize((size.width() + 1) / 2, (size.height() + 1) / 2);
        const bool patterned = (plane == 0) == (pattern == Pattern::Luma);
        for (int y = 0; y < planeSize.height(); ++y)
            for (int x = 0; x < planeSize.width(); ++x)
                frame->data[plane][y * frame->linesize[plane] + x] = patterned ? sample(x, y) : 128;
    }
    return frame;
}

// Nearest neighbour: output sample i shows source sample (2i + 1) * from / (2 * to).
int nearest(int i, int from, int to)
{
    return (2 * i + 1) * from / (2 * to);
}

bool close(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 3 && std::abs(qGreen(a) - qGreen(b)) <= 3
        && std::abs(qBlue(a) - qBlue(b)) <= 3;
}

// Each output pixel of a nearest-neighbour resize shows the source sample under its centre, in luma
// and in chroma, shrinking and enlarging, at odd sizes and with exact ties (64 -> 40: output centres
// that fall on a sample boundary take the sample after it).
TEST(VideoScalerTest, NearestNeighbourPicksTheSampleUnderEachCentre)
{
    struct Case {
        QSize from, to;
    };
    const Case cases[] = {
        {{64, 48}, {40, 30}},
        {{64, 48}, {33, 17}},
        {{64, 48}, {33, 18}},
        {{64, 48}, {128, 96}},
        {{63, 47}, {20, 21}},
        {{63, 47}, {21, 20}},
        {{64, 48}, {64, 20}},
    };
    for (const Case& c : cases) {
        for (const Pattern pattern : {Pattern::Luma, Pattern::Chroma}) {
            // swscale converts pictures of odd height to RGB on its general path, which places chroma
            // rows by its own rounding: only the luma is exact there.
            if (pattern == Pattern::Chroma && c.to.height() % 2)
                continue;
            SCOPED_TRACE(testing::Message()
                << c.from.width() << "x" << c.from.height() << " -> " << c.to.width() << "x" << c.to.height()
                << (pattern == Pattern::Luma ? " luma" : " chroma"));
            const detail::FramePtr frame = picture(c.from, pattern);
            detail::VideoScaler scaler;
            // The picture converted at its own size, unresized.
            const QImage reference = scaler.scale(frame.get(), c.from, Smoothing::Off).copy();
            const QImage scaled = scaler.scale(frame.get(), c.to, Smoothing::Off);
            ASSERT_EQ(scaled.size(), c.to);
            int wrong = 0;
            for (int y = 0; y < c.to.height(); ++y) {
                for (int x = 0; x < c.to.width(); ++x) {
                    QPoint source(
                        nearest(x, c.from.width(), c.to.width()), nearest(y, c.from.height(), c.to.height()));
                    if (pattern == Pattern::Chroma) {
                        const int chromaFrom = (c.from.width() + 1) / 2, chromaTo = (c.to.width() + 1) / 2;
                        const int rowsFrom = (c.from.height() + 1) / 2, rowsTo = (c.to.height() + 1) / 2;
                        source = QPoint(
                            2 * nearest(x / 2, chromaFrom, chromaTo), 2 * nearest(y / 2, rowsFrom, rowsTo));
                    }
                    wrong += !close(scaled.pixel(x, y), reference.pixel(source));
                }
            }
            EXPECT_EQ(wrong, 0);
        }
    }
}

// swscale's x86 conversion to RGB writes groups of 8 pixels: lines of other widths must still be
// whole, at the picture's own size and resized either way.
TEST(VideoScalerTest, FillsLinesOfEveryWidth)
{
    detail::FramePtr frame = picture({64, 48}, Pattern::Luma);
    std::memset(frame->data[0], 100, static_cast<std::size_t>(frame->linesize[0]) * 48);
    const detail::FramePtr narrow = picture({21, 20}, Pattern::Luma);
    std::memset(narrow->data[0], 100, static_cast<std::size_t>(narrow->linesize[0]) * 20);
    struct Case {
        const AVFrame* frame;
        QSize to;
        Smoothing smoothing;
    };
    const Case cases[] = {
        {narrow.get(), {21, 20}, Smoothing::Off},
        {frame.get(), {21, 20}, Smoothing::Off},
        {frame.get(), {21, 20}, Smoothing::On},
        {frame.get(), {100, 30}, Smoothing::On},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frame->width << " -> " << c.to.width() << "x" << c.to.height()
                                        << (c.smoothing == Smoothing::On ? " bilinear" : " nearest"));
        detail::VideoScaler scaler;
        const QImage scaled = scaler.scale(c.frame, c.to, c.smoothing);
        ASSERT_EQ(scaled.size(), c.to);
        // Luma 100 is a gray of 98 (and no fill pattern of fresh memory).
        const QRgb gray = scaled.pixel(0, 0);
        EXPECT_NEAR(qRed(gray), 98, 3);
        int other = 0;
        for (int y = 0; y < c.to.height(); ++y)
            for (int x = 0; x < c.to.width(); ++x)
                other += !close(scaled.pixel(x, y), gray);
        EXPECT_EQ(other, 0);
    }
}

// swscale's SIMD code writes whole groups of pixels past the end of a line and, on the last line, past
// the picture: an image laid out for fewer (lines rounded to 8 pixels) was overrun by 32 bytes at odd
// multiples of 8, inside uninstrumented code where no sanitizer sees it. The bytes after the last line
// of a reused image carry guards that must survive every width, both resize paths and both smoothings.
TEST(VideoScalerTest, WritesNothingPastTheLastLineAtAnyWidth)
{
    constexpr std::uint8_t kGuard = 0xa5;
    // Enlarged by our own resizer; shrunk by more than half by swscale's.
    const detail::FramePtr small = picture({24, 8}, Pattern::Luma);
    const detail::FramePtr large = picture({4100, 20}, Pattern::Luma);
    struct Case {
        int height, firstWidth, lastWidth;
    };
    // From 1080p on the conversion runs in slices at once.
    const Case cases[] = {{1, 1, 2048}, {2, 1, 2048}, {9, 1, 2048}, {720, 1, 96}, {1080, 1920, 1940}};
    for (const AVFrame* frame : {small.get(), large.get()}) {
        for (const Smoothing smoothing : {Smoothing::Off, Smoothing::On}) {
            detail::VideoScaler scaler;
            for (const Case& c : cases) {
                for (int width = c.firstWidth; width <= c.lastWidth; ++width) {
                    const QSize to(width, c.height);
                    QImage image = scaler.scale(frame, to, smoothing);
                    ASSERT_EQ(image.size(), to.expandedTo({2, 2})) << width << "x" << c.height;
                    auto* tail = const_cast<std::uint8_t*>(std::as_const(image).constBits())
                        + image.bytesPerLine() * image.height();
                    std::memset(tail, kGuard, detail::VideoScaler::kTailPadding);
                    // The pool hands back the same image now that nobody else holds it.
                    image = QImage();
                    image = scaler.scale(frame, to, smoothing);
                    ASSERT_EQ(std::as_const(image).constBits() + image.bytesPerLine() * image.height(), tail);
                    int overrun = 0;
                    for (std::size_t i = 0; i < detail::VideoScaler::kTailPadding; ++i)
                        overrun += tail[i] != kGuard;
                    ASSERT_EQ(overrun, 0) << frame->width << " -> " << width << "x" << c.height
                                          << (smoothing == Smoothing::On ? " bilinear" : " nearest");
                }
            }
        }
    }
}

} // namespace
} // namespace av::test
