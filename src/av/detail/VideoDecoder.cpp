#include "av/detail/VideoDecoder.h"

#include "av/detail/CodecPump.h"

#include <cstring>

namespace av::detail {

namespace {

AVCodecID codecIdOf(VideoCodec codec)
{
    switch (codec) {
    case VideoCodec::SorensonH263:
        return AV_CODEC_ID_FLV1;
    case VideoCodec::ScreenVideo:
        return AV_CODEC_ID_FLASHSV;
    case VideoCodec::Vp6:
        return AV_CODEC_ID_VP6F;
    case VideoCodec::Vp6Alpha:
        return AV_CODEC_ID_VP6A;
    case VideoCodec::ScreenVideo2:
        return AV_CODEC_ID_FLASHSV2;
    case VideoCodec::Avc:
        return AV_CODEC_ID_H264;
    }
    return AV_CODEC_ID_NONE;
}

} // namespace

VideoDecoder::VideoDecoder(int threads)
    : m_threads(threads)
{ }

bool VideoDecoder::open(const VideoTag& tag)
{
    m_codec.reset();
    const AVCodec* decoder = avcodec_find_decoder(codecIdOf(tag.codec));
    if (!decoder) {
        m_errors.fail("no decoder for this codec");
        return false;
    }
    CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec) {
        m_errors.fail("out of memory");
        return false;
    }
    codec->pkt_timebase = AVRational {1, 1000};
    codec->thread_count = m_threads;
    if (tag.codec == VideoCodec::Avc && !setExtradata(codec.get(), m_avcConfig)) {
        m_errors.fail("out of memory");
        return false;
    }
    if (tag.codec == VideoCodec::Vp6 || tag.codec == VideoCodec::Vp6Alpha) {
        const std::uint8_t adjustment[] = {tag.vp6Adjustment};
        if (!setExtradata(codec.get(), adjustment)) {
            m_errors.fail("out of memory");
            return false;
        }
    }
    if (const int error = avcodec_open2(codec.get(), decoder, nullptr); error < 0) {
        m_errors.fail("cannot open the decoder", error);
        return false;
    }
    m_codec = std::move(codec);
    m_codecId = tag.codec;
    m_vp6Adjustment = tag.vp6Adjustment;
    return true;
}

void VideoDecoder::decode(const VideoTag& tag, std::int64_t timestampMs, const FrameSink& out)
{
    if (tag.kind == VideoPacketKind::Command || tag.kind == VideoPacketKind::EndOfSequence)
        return;
    if (tag.kind == VideoPacketKind::Config) {
        if (!m_codec || m_codecId != VideoCodec::Avc
            || !std::equal(tag.data.begin(), tag.data.end(), m_avcConfig.begin(), m_avcConfig.end())) {
            m_avcConfig.assign(tag.data.begin(), tag.data.end());
            open(tag);
        }
        return;
    }
    const bool vp6 = tag.codec == VideoCodec::Vp6 || tag.codec == VideoCodec::Vp6Alpha;
    if (!m_codec || m_codecId != tag.codec || (vp6 && m_vp6Adjustment != tag.vp6Adjustment)) {
        if (tag.codec == VideoCodec::Avc && m_avcConfig.empty()) {
            m_errors.fail("AVC picture before its sequence header");
            return;
        }
        if (!open(tag))
            return;
    }
    if (av_new_packet(m_packet.get(), static_cast<int>(tag.data.size())) < 0) {
        m_errors.fail("out of memory");
        return;
    }
    std::memcpy(m_packet->data, tag.data.data(), tag.data.size());
    m_packet->dts = timestampMs;
    m_packet->pts = timestampMs + tag.compositionTimeMs;
    if (tag.keyframe)
        m_packet->flags |= AV_PKT_FLAG_KEY;
    const int status = detail::decode(m_codec.get(), m_packet.get(), m_frame.get(), [&](AVFrame* frame) {
        frame->pts = frame->best_effort_timestamp;
        out(frame);
    });
    av_packet_unref(m_packet.get());
    if (status < 0)
        m_errors.fail("undecodable picture", status);
}

void VideoDecoder::drain(const FrameSink& out)
{
    if (!m_codec)
        return;
    detail::decode(m_codec.get(), nullptr, m_frame.get(), [&](AVFrame* frame) {
        frame->pts = frame->best_effort_timestamp;
        out(frame);
    });
    // A drained decoder takes no more packets until it is flushed.
    avcodec_flush_buffers(m_codec.get());
}

void VideoDecoder::flush()
{
    if (m_codec)
        avcodec_flush_buffers(m_codec.get());
}

} // namespace av::detail
