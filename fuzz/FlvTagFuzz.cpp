// FLV audio and video tags as a played stream carries them, taken the way the player takes
// them: parsed, decoded (an AVC sequence header or AAC AudioSpecificConfig opens libavcodec
// with it as the configuration), and each decoded picture scaled, each sound resampled.
//
// The first byte picks the size pictures are scaled to and the smoothing. Then come tags,
// each a byte (bit 0: video; the other bits: the step of the timestamp), a 16-bit length and
// the body. What parses must lie inside its body, and AVC and AAC bodies must build back
// from what was read.
#include "QuietLogs.h"
#include "av/FlvTag.h"
#include "av/detail/AudioDecoder.h"
#include "av/detail/AudioResampler.h"
#include "av/detail/VideoDecoder.h"
#include "av/detail/VideoScaler.h"

extern "C" {
#include <libavutil/log.h>
}

#include <algorithm>
#include <cstdlib>
#include <span>

namespace {

using Body = std::span<const uint8_t>;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool inside(Body part, Body whole)
{
    return part.empty()
        || (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

bool same(const std::vector<uint8_t>& built, Body body)
{
    return std::equal(built.begin(), built.end(), body.begin(), body.end());
}

void video(Body body, int64_t timestamp, av::detail::VideoDecoder& decoder, av::detail::VideoScaler& scaler,
    QSize size, av::detail::Smoothing smoothing)
{
    const auto parsed = av::parseVideoTag(body);
    const auto* tag = std::get_if<av::VideoTag>(&parsed);
    if (!tag)
        return;
    check(inside(tag->data, body));
    const int frameType = body[0] >> 4;
    if (tag->codec == av::VideoCodec::Avc && tag->kind != av::VideoPacketKind::Command
        && (frameType == 1 || frameType == 2))
        check(same(av::avcTag(tag->kind, tag->keyframe, tag->compositionTimeMs, tag->data), body));
    decoder.decode(*tag, timestamp, [&](AVFrame* frame) {
        check(frame->width > 0 && frame->height > 0);
        // Pictures are scaled at their own size only while that stays cheap.
        const bool small = frame->width <= 1024 && frame->height <= 1024;
        const QImage image = scaler.scale(frame, size.isEmpty() && !small ? QSize(64, 36) : size, smoothing);
        check(image.isNull() || (image.width() >= 2 && image.height() >= 2));
    });
}

void audio(
    Body body, int64_t timestamp, av::detail::AudioDecoder& decoder, av::detail::AudioResampler& resampler)
{
    const auto parsed = av::parseAudioTag(body);
    const auto* tag = std::get_if<av::AudioTag>(&parsed);
    if (!tag)
        return;
    check(inside(tag->data, body));
    if (body[0] == 0xaf)
        check(same(av::aacTag(tag->config, tag->data), body));
    decoder.decode(*tag, timestamp, [&](AVFrame* frame) {
        std::vector<int16_t> samples;
        if (resampler.convert(frame, samples))
            check(samples.size() % size_t(resampler.channels()) == 0);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::quietLogs();
    av_log_set_level(AV_LOG_QUIET);
    if (size < 1)
        return 0;
    // Up to 255 pixels a side, or the picture's own size: enough for every scaling path while
    // keeping each run cheap.
    const QSize target = data[0] & 1 ? QSize() : QSize(1 + (data[0] >> 1) * 2, 1 + (data[0] >> 1));
    const auto smoothing = data[0] & 2 ? av::detail::Smoothing::On : av::detail::Smoothing::Off;

    av::detail::VideoDecoder videoDecoder;
    av::detail::VideoScaler scaler;
    av::detail::AudioDecoder audioDecoder;
    av::detail::AudioResampler resampler(48000, 2);
    int64_t timestamp = 0;
    size_t at = 1;
    while (size - at >= 3) {
        const uint8_t kind = data[at];
        const size_t length = std::min<size_t>(size_t(data[at + 1]) << 8 | data[at + 2], size - at - 3);
        const Body body(data + at + 3, length);
        at += 3 + length;
        timestamp += kind >> 1;
        if (kind & 1)
            video(body, timestamp, videoDecoder, scaler, target, smoothing);
        else
            audio(body, timestamp, audioDecoder, resampler);
    }
    videoDecoder.drain([&](AVFrame* frame) { scaler.scale(frame, target, smoothing); });
    return 0;
}
