/*
 * Sends small flat pictures through the video encoder, the FLV tag parser and the decoder, and
 * compares the capture stamps that come out with those that went in. Encoded tags reach the
 * decoder through a callback, one by one. The decoder is drained before the comparison.
 */
#include "av/detail/CaptureStamp.h"

#include "av/FlvTag.h"
#include "av/PublishSettings.h"
#include "av/detail/VideoDecoder.h"
#include "av/detail/VideoEncoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace av::detail {
namespace {

// A stamped picture decodes like any other and hands its stamp back, whatever its bytes (zero runs need
// emulation prevention inside the SEI); an unstamped one has none.
TEST(CaptureStampTest, StampsSurviveEncodingAndDecoding)
{
    // The missing stamp follows a real one, so a stamp left over from the picture before would
    // show up.
    const std::vector<std::optional<std::int64_t>> stamps {std::int64_t {1'234'567'890'123}, std::nullopt,
        std::int64_t {0}, std::int64_t {1}, std::int64_t {0x0000000300000000},
        std::int64_t {0x7fff000000000001}, monotonicNowUs()};
    VideoEncoder encoder;
    ASSERT_EQ(encoder.open(64, 48, PublishSettings {}), "");
    FramePtr yuv = makeFrame();
    yuv->format = AV_PIX_FMT_YUV420P;
    yuv->width = 64;
    yuv->height = 48;
    ASSERT_GE(av_frame_get_buffer(yuv.get(), 0), 0);

    VideoDecoder decoder;
    std::vector<std::optional<std::int64_t>> decoded;
    auto decode = [&](std::vector<std::uint8_t> body, std::int64_t ms) {
        const auto parsed = parseVideoTag(body);
        ASSERT_TRUE(std::holds_alternative<VideoTag>(parsed));
        decoder.decode(std::get<VideoTag>(parsed), ms,
            [&](AVFrame* frame) { decoded.push_back(captureStampOf(frame)); });
    };
    for (std::size_t n = 0; n < stamps.size(); ++n) {
        // The encoder may still hold a reference to the last picture's buffer; this gives the
        // frame its own copy before it is overwritten.
        ASSERT_GE(av_frame_make_writable(yuv.get()), 0);
        // In 4:2:0 the chroma planes have half the rows, 24 of 48. The levels run 16, 56, up to
        // 216; the seventh, 256, wraps to 0.
        for (int p = 0; p < 3; ++p)
            std::fill_n(yuv->data[p], yuv->linesize[p] * (p ? 24 : 48), std::uint8_t(40 * n + 16));
        encoder.encode(yuv.get(), std::int64_t(n) * 40, decode, stamps[n]);
    }
    decoder.drain([&](AVFrame* frame) { decoded.push_back(captureStampOf(frame)); });
    EXPECT_EQ(decoder.errors(), 0u);
    EXPECT_EQ(decoded, stamps);
}

} // namespace
} // namespace av::detail
