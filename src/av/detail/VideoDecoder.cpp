/*
 * Turns video tags into decoded frames, opening a decoder whenever the tags call for another one.
 * A configuration tag is stored and opens the decoder; a picture tag first makes sure that the
 * open decoder matches it, then goes to m_decoder, whose frames reach the caller's sink with their
 * presentation time set.
 */
#include "av/detail/VideoDecoder.h"

#include <algorithm>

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

AVFrame* withPresentationTime(AVFrame* frame)
{
    // libavcodec estimates this time from the packet's pts and dts, so a frame without a usable
    // pts of its own can still get one.
    frame->pts = frame->best_effort_timestamp;
    return frame;
}

} // namespace

bool VideoDecoder::open(const VideoTag& tag)
{
    const bool opened = m_decoder.open(codecIdOf(tag.codec), [&](AVCodecContext* codec) {
        codec->thread_type = FF_THREAD_SLICE;
        codec->thread_count = kSliceThreads;
        if (tag.codec == VideoCodec::Avc)
            return setExtradata(codec, m_avcConfig);
        if (tag.codec == VideoCodec::Vp6 || tag.codec == VideoCodec::Vp6Alpha) {
            const std::uint8_t adjustment[] = {tag.vp6Adjustment};
            return setExtradata(codec, adjustment);
        }
        return true;
    });
    if (opened) {
        m_codecId = tag.codec;
        m_vp6Adjustment = tag.vp6Adjustment;
    }
    return opened;
}

void VideoDecoder::decode(const VideoTag& tag, std::int64_t timestampMs, const FrameSink& out)
{
    if (tag.kind == VideoPacketKind::Command || tag.kind == VideoPacketKind::EndOfSequence)
        return;
    if (tag.kind == VideoPacketKind::Config) {
        // An identical repeated header keeps the decoder: a fresh one would lack the reference
        // pictures until the next keyframe.
        if (!m_decoder.isOpen() || m_codecId != VideoCodec::Avc
            || !std::equal(tag.data.begin(), tag.data.end(), m_avcConfig.begin(), m_avcConfig.end())) {
            m_avcConfig.assign(tag.data.begin(), tag.data.end());
            open(tag);
        }
        return;
    }
    const bool vp6 = tag.codec == VideoCodec::Vp6 || tag.codec == VideoCodec::Vp6Alpha;
    if (!m_decoder.isOpen() || m_codecId != tag.codec || (vp6 && m_vp6Adjustment != tag.vp6Adjustment)) {
        // The stored header outlives a change to another codec, so AVC pictures can resume later
        // without a new one.
        if (tag.codec == VideoCodec::Avc && m_avcConfig.empty()) {
            m_decoder.fail("AVC picture before its sequence header");
            return;
        }
        if (!open(tag))
            return;
    }
    // The tag's time is the decoding time, and the composition offset leads to the presentation
    // time: 1000 with an offset of 80 is shown at 1080.
    m_decoder.decode(tag.data, {timestampMs, timestampMs + tag.compositionTimeMs},
        tag.keyframe ? CodecDecoder::Frame::Key : CodecDecoder::Frame::Other, "undecodable picture",
        [&](AVFrame* frame) { out(withPresentationTime(frame)); });
}

void VideoDecoder::drain(const FrameSink& out)
{
    m_decoder.drain([&](AVFrame* frame) { out(withPresentationTime(frame)); });
}

void VideoDecoder::flush()
{
    m_decoder.flush();
}

} // namespace av::detail
