#include "av/detail/AudioDecoder.h"

#include "av/detail/CodecPump.h"

#include <cstring>

namespace av::detail {

namespace {

AVCodecID codecIdOf(SoundFormat format, int bitsPerSample)
{
    switch (format) {
    case SoundFormat::PcmNativeEndian: // every FLV producer is little-endian in practice
    case SoundFormat::PcmLittleEndian:
        return bitsPerSample == 8 ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE;
    case SoundFormat::Adpcm:
        return AV_CODEC_ID_ADPCM_SWF;
    case SoundFormat::Mp3:
    case SoundFormat::Mp38k:
        return AV_CODEC_ID_MP3;
    case SoundFormat::Nellymoser16kMono:
    case SoundFormat::Nellymoser8kMono:
    case SoundFormat::Nellymoser:
        return AV_CODEC_ID_NELLYMOSER;
    case SoundFormat::G711ALaw:
        return AV_CODEC_ID_PCM_ALAW;
    case SoundFormat::G711MuLaw:
        return AV_CODEC_ID_PCM_MULAW;
    case SoundFormat::Aac:
        return AV_CODEC_ID_AAC;
    case SoundFormat::Speex:
        return AV_CODEC_ID_SPEEX;
    }
    return AV_CODEC_ID_NONE;
}

} // namespace

bool AudioDecoder::open(const Format& format)
{
    m_codec.reset();
    const AVCodec* decoder = avcodec_find_decoder(codecIdOf(format.format, format.bitsPerSample));
    if (!decoder) {
        m_errors.fail("no decoder for this sound format");
        return false;
    }
    CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec) {
        m_errors.fail("out of memory");
        return false;
    }
    codec->pkt_timebase = AVRational {1, 1000};
    codec->sample_rate = format.sampleRate;
    av_channel_layout_default(&codec->ch_layout, format.channels);
    codec->bits_per_coded_sample = format.bitsPerSample;
    if (format.format == SoundFormat::Aac) {
        if (!setExtradata(codec.get(), m_aacConfig)) {
            m_errors.fail("out of memory");
            return false;
        }
    }
    if (const int error = avcodec_open2(codec.get(), decoder, nullptr); error < 0) {
        m_errors.fail("cannot open the decoder", error);
        return false;
    }
    m_codec = std::move(codec);
    m_format = format;
    return true;
}

void AudioDecoder::decode(const AudioTag& tag, std::int64_t timestampMs, const FrameSink& out)
{
    Format format {tag.format, tag.sampleRate, tag.channels, tag.bitsPerSample};
    if (tag.format == SoundFormat::Aac) {
        // The header flags of AAC are fixed; the configuration describes the sound.
        format.sampleRate = 44100;
        format.channels = 2;
        if (tag.config) {
            if (!m_codec || !(m_format == format)
                || !std::equal(tag.data.begin(), tag.data.end(), m_aacConfig.begin(), m_aacConfig.end())) {
                m_aacConfig.assign(tag.data.begin(), tag.data.end());
                open(format);
            }
            return;
        }
        if (m_aacConfig.empty()) {
            m_errors.fail("AAC frame before its AudioSpecificConfig");
            return;
        }
    }
    if ((!m_codec || !(m_format == format)) && !open(format))
        return;
    if (av_new_packet(m_packet.get(), static_cast<int>(tag.data.size())) < 0) {
        m_errors.fail("out of memory");
        return;
    }
    std::memcpy(m_packet->data, tag.data.data(), tag.data.size());
    m_packet->pts = m_packet->dts = timestampMs;
    const int status = detail::decode(m_codec.get(), m_packet.get(), m_frame.get(), [&](AVFrame* frame) {
        if (frame->pts == AV_NOPTS_VALUE)
            frame->pts = timestampMs;
        out(frame);
    });
    av_packet_unref(m_packet.get());
    if (status < 0)
        m_errors.fail("undecodable sound", status);
}

void AudioDecoder::flush()
{
    if (m_codec)
        avcodec_flush_buffers(m_codec.get());
}

} // namespace av::detail
