/*
 * Encodes pictures with libx264 and hands them out as FLV tag bodies. open() must succeed before
 * encode() does anything. The first encode() sends the sequence header taken from the encoder's
 * extradata; pictures then go in with millisecond timestamps, and each resulting packet gets its
 * capture stamp, if any, and is converted from Annex B to length-prefixed units. m_stamps links
 * the two ends by timestamp, since a packet need not come from the frame just given.
 */
#include "av/detail/VideoEncoder.h"

#include "av/FlvTag.h"
#include "av/detail/AvcFormat.h"
#include "av/detail/CaptureStamp.h"
#include "av/detail/CodecPump.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>
#include <span>

namespace av::detail {

double constantRateFactorFor(int quality)
{
    quality = std::clamp(quality, 1, 100);
    return 45.0 - 30.0 * (quality - 1) / 99.0;
}

std::string VideoEncoder::open(int width, int height, const PublishSettings& settings)
{
    const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
    if (!x264)
        return "libavcodec has no libx264";
    CodecContextPtr codec(avcodec_alloc_context3(x264));
    if (!codec)
        return "out of memory";
    // 4:2:0 chroma covers two pixels each way, so an odd side loses one: 641 becomes 640.
    codec->width = width & ~1;
    codec->height = height & ~1;
    codec->pix_fmt = AV_PIX_FMT_YUV420P;
    codec->time_base = AVRational {1, 1000};
    codec->framerate = AVRational {std::max(settings.fps, 1), 1};
    // At 25 pictures a second and 2000 ms this is 50 pictures; encode() also limits the interval
    // by time.
    codec->gop_size = std::max(settings.fps, 1) * settings.keyframeIntervalMs / 1000;
    codec->max_b_frames = 0;
    codec->profile = FF_PROFILE_H264_MAIN;
    codec->level = 51;
    // Puts the parameter sets into extradata, where encode() reads them for the sequence header.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    codec->thread_count = 2;
    if (settings.bandwidth > 0) {
        // libavcodec counts in bits, hence the factor 8; the buffer holds one second at the
        // highest rate.
        codec->rc_max_rate = static_cast<std::int64_t>(settings.bandwidth) * 8;
        codec->rc_buffer_size = settings.bandwidth * 8;
    }
    char crf[16];
    std::snprintf(crf, sizeof crf, "%.1f", constantRateFactorFor(settings.quality));
    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", "veryfast", 0);
    av_dict_set(&options, "tune", "zerolatency", 0);
    av_dict_set(&options, "profile", "main", 0);
    av_dict_set(&options, "crf", crf, 0);
    av_dict_set(&options, "forced-idr", "1", 0);
    const int status = avcodec_open2(codec.get(), x264, &options);
    av_dict_free(&options);
    if (status < 0)
        return "cannot open libx264: " + errorText(status);
    m_codec = std::move(codec);
    m_keyframeIntervalMs = settings.keyframeIntervalMs;
    return {};
}

void VideoEncoder::encode(
    AVFrame* frame, std::int64_t timestampMs, const TagSink& out, std::optional<std::int64_t> captureStampUs)
{
    // A repeated or earlier timestamp is skipped without a report; the initial -1 lets 0 through.
    if (!m_codec || timestampMs <= m_lastTimestampMs)
        return;
    m_lastTimestampMs = timestampMs;
    if (!m_sentConfig) {
        const auto config =
            avcConfigFromAnnexB({m_codec->extradata, static_cast<std::size_t>(m_codec->extradata_size)});
        // No picture may precede the header, so this frame is given up and the next one tries
        // again.
        if (!config)
            return;
        out(avcTag(VideoPacketKind::Config, true, 0, *config), timestampMs);
        m_sentConfig = true;
    }
    // The frame rate of a camera varies; time, not a picture count, keeps keyframes close enough.
    const bool forceKey = !m_sentKeyframe || timestampMs - m_lastKeyframeMs >= m_keyframeIntervalMs;
    frame->pict_type = forceKey ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->pts = timestampMs;
    // Queued before encoding, because the packet may already come out during the call below.
    if (captureStampUs)
        m_stamps.push_back(Stamp {timestampMs, *captureStampUs});
    detail::encode(m_codec.get(), frame, m_packet.get(), [&](AVPacket* packet) {
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        if (key) {
            // Taken from the packet rather than the request, so keyframes the encoder chose itself
            // also restart the interval.
            m_lastKeyframeMs = packet->dts;
            m_sentKeyframe = true;
        }
        std::span<const std::uint8_t> annexB {packet->data, static_cast<std::size_t>(packet->size)};
        // Stamps older than this packet can no longer match one, and would block those behind
        // them.
        while (!m_stamps.empty() && m_stamps.front().timestampMs < packet->pts)
            m_stamps.pop_front();
        std::vector<std::uint8_t> stamped;
        if (!m_stamps.empty() && m_stamps.front().timestampMs == packet->pts) {
            // SEI goes before the picture's slices: one more unit at the front of the Annex B stream.
            const auto sei = captureStampNal(m_stamps.front().captureUs);
            m_stamps.pop_front();
            stamped = {0, 0, 0, 1};
            stamped.insert(stamped.end(), sei.begin(), sei.end());
            stamped.insert(stamped.end(), annexB.begin(), annexB.end());
            // The span now points into `stamped`, which is declared outside this block so that its
            // bytes last until the conversion below.
            annexB = stamped;
        }
        const auto data = annexBToLengthPrefixed(annexB);
        out(avcTag(VideoPacketKind::Frame, key, static_cast<std::int32_t>(packet->pts - packet->dts), data),
            packet->dts);
    });
}

} // namespace av::detail
