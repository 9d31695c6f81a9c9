/*
 * Turns audio tags into decoded frames, picking the libavcodec decoder from the tag itself.
 * decode() compares a tag with the format last opened and calls open() when they differ. For AAC a
 * configuration tag has to come first; its bytes are kept and serve as extradata whenever the
 * codec is opened.
 */
#include "av/detail/AudioDecoder.h"

#include <algorithm>

namespace av::detail {

namespace {

AVCodecID codecIdOf(SoundFormat format, int bitsPerSample)
{
    switch (format) {
    case SoundFormat::PcmNativeEndian: // every FLV producer is little-endian in practice
    case SoundFormat::PcmLittleEndian:
        // 8-bit PCM is unsigned; any other size is read as signed 16-bit.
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
    const bool opened =
        m_decoder.open(codecIdOf(format.format, format.bitsPerSample), [&](AVCodecContext* codec) {
            codec->sample_rate = format.sampleRate;
            av_channel_layout_default(&codec->ch_layout, format.channels);
            codec->bits_per_coded_sample = format.bitsPerSample;
            // The AAC configuration has to be in the context before the codec opens, so it is set
            // here.
            return format.format != SoundFormat::Aac || setExtradata(codec, m_aacConfig);
        });
    // Recorded only on success: after a failed open in a new format, the next tag still differs
    // and tries again.
    if (opened)
        m_format = format;
    return opened;
}

void AudioDecoder::decode(const AudioTag& tag, std::int64_t timestampMs, const FrameSink& out)
{
    Format format {tag.format, tag.sampleRate, tag.channels, tag.bitsPerSample};
    if (tag.format == SoundFormat::Aac) {
        // The header flags of AAC are fixed; the configuration describes the sound.
        format.sampleRate = 44100;
        format.channels = 2;
        if (tag.config) {
            // An identical configuration sent again is ignored while the decoder is open in this
            // format, so its state survives.
            if (!m_decoder.isOpen() || !(m_format == format)
                || !std::equal(tag.data.begin(), tag.data.end(), m_aacConfig.begin(), m_aacConfig.end())) {
                m_aacConfig.assign(tag.data.begin(), tag.data.end());
                open(format);
            }
            return;
        }
        if (m_aacConfig.empty()) {
            m_decoder.fail("AAC frame before its AudioSpecificConfig");
            return;
        }
    }
    if ((!m_decoder.isOpen() || !(m_format == format)) && !open(format))
        return;
    m_decoder.decode(tag.data, {timestampMs, timestampMs}, CodecDecoder::Frame::Key, "undecodable sound",
        [&](AVFrame* frame) {
            // A frame that comes out without a time takes that of the tag being decoded, so the
            // sink finds pts set.
            if (frame->pts == AV_NOPTS_VALUE)
                frame->pts = timestampMs;
            out(frame);
        });
}

void AudioDecoder::flush()
{
    m_decoder.flush();
}

} // namespace av::detail
