#pragma once

// H.264 for a publication: libx264, profile Main, level 5.1, no B-frames and x264's zero-latency tuning
// so that every picture leaves the encoder as soon as it went in. Quality decides the rate unless a
// bandwidth is given, which then caps it. A keyframe comes at least every keyframe interval. The output
// are FLV video tag bodies: the AVC sequence header once, then the pictures.

#include "av/PublishSettings.h"
#include "av/detail/FfmpegPtr.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace av::detail {

// x264's constant rate factor for a quality on the 1–100 scale: linear from 45 (quality 1, very
// coarse) to 15 (quality 100, visually lossless); quality 90 gives 18.0.
double constantRateFactorFor(int quality);

class VideoEncoder {
public:
    using TagSink = std::function<void(std::vector<std::uint8_t> body, std::int64_t timestampMs)>;

    // Opens libx264 for pictures of `width` × `height` (even); returns an empty text or the reason.
    std::string open(int width, int height, const PublishSettings& settings);

    // `frame`: YUV 4:2:0 at the opened size. Timestamps must increase. With `captureStampUs` the
    // picture carries it in an SEI message (detail/CaptureStamp.h).
    void encode(AVFrame* frame, std::int64_t timestampMs, const TagSink& out,
        std::optional<std::int64_t> captureStampUs = std::nullopt);

private:
    CodecContextPtr m_codec;
    PacketPtr m_packet = makePacket();
    std::int64_t m_keyframeIntervalMs = 2000;
    std::int64_t m_lastKeyframeMs = 0;
    std::int64_t m_lastTimestampMs = -1;
    bool m_sentConfig = false;
    bool m_sentKeyframe = false;
    struct Stamp {
        std::int64_t timestampMs;
        std::int64_t captureUs;
    };
    std::deque<Stamp> m_stamps; // of the pictures inside the encoder
};

} // namespace av::detail
