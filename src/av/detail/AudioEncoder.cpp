/*
 * Collects samples of any block length in m_pending and cuts them into frames of the size the
 * codec asks for. encodeFrame() passes each block through the silence gate, then encodes it or
 * lets only its time pass. Timestamps come from the running sample count added to the first
 * block's start time, so open() is needed once and later start times are not used.
 */
#include "av/detail/AudioEncoder.h"

#include "av/FlvTag.h"
#include "av/Log.h"
#include "av/detail/CodecPump.h"

namespace av::detail {

namespace {
constexpr std::int64_t kBitRate = 32000; // speech, mono, 22 kHz
}

AudioEncoder::AudioEncoder(const PublishSettings& settings)
    : m_rate(settings.sampleRate)
    , m_gate(settings.silenceLevel, settings.silenceTimeoutMs)
{ }

std::string AudioEncoder::openCodec()
{
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!aac)
        return "libavcodec has no AAC encoder";
    CodecContextPtr codec(avcodec_alloc_context3(aac));
    if (!codec)
        return "out of memory";
    codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
    codec->sample_rate = m_rate;
    av_channel_layout_default(&codec->ch_layout, 1);
    codec->bit_rate = kBitRate;
    codec->time_base = AVRational {1, m_rate};
    // Puts the AudioSpecificConfig into extradata, where encode() picks it up for the
    // configuration tag.
    codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (const int status = avcodec_open2(codec.get(), aac, nullptr); status < 0)
        return "cannot open the AAC encoder: " + errorText(status);
    m_codec = std::move(codec);
    return {};
}

std::string AudioEncoder::open()
{
    if (std::string error = openCodec(); !error.empty())
        return error;
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->sample_rate = m_rate;
    m_frame->nb_samples = m_codec->frame_size;
    av_channel_layout_default(&m_frame->ch_layout, 1);
    if (av_frame_get_buffer(m_frame.get(), 0) < 0)
        return "out of memory";
    return {};
}

void AudioEncoder::encode(std::span<const std::int16_t> samples, std::int64_t startMs, const TagSink& out)
{
    if (!m_codec)
        return;
    if (m_startMs < 0)
        m_startMs = startMs;
    if (!m_sentConfig) {
        out(aacTag(true, {m_codec->extradata, static_cast<std::size_t>(m_codec->extradata_size)}), m_startMs);
        m_sentConfig = true;
    }
    m_pending.insert(m_pending.end(), samples.begin(), samples.end());
    const auto frameSize = static_cast<std::size_t>(m_codec->frame_size);
    // m_codec is tested each round because encodeFrame() drops it when it cannot be reopened after
    // a silence.
    while (m_codec && m_pending.size() >= frameSize)
        encodeFrame(out);
}

void AudioEncoder::encodeFrame(const TagSink& out)
{
    const int frameSize = m_codec->frame_size;
    const std::span<const std::int16_t> block(m_pending.data(), static_cast<std::size_t>(frameSize));
    const auto sendPacket = [&](AVPacket* packet) {
        // pts counts samples: at 22050 Hz, 1024 becomes 46 ms after the start. The encoder's
        // priming can give the first packet a negative pts, which the lower bound lifts to the
        // start.
        const std::int64_t ms = m_startMs + av_rescale(packet->pts, 1000, m_rate);
        out(aacTag(false, {packet->data, static_cast<std::size_t>(packet->size)}), std::max(ms, m_startMs));
    };
    // Read before admit(), which may change it: only the step from active to held back drains the
    // encoder.
    const bool wasActive = m_gate.isActive();
    const bool send = m_gate.admit(block, frameSize * 1000 / m_rate);
    if (!send && wasActive) {
        // The encoder holds the last frames of sound; they go now, not when the microphone wakes up. A
        // drained encoder takes no more input, so a fresh one (same configuration) continues later.
        detail::encode(m_codec.get(), nullptr, m_packet.get(), sendPacket);
        if (const std::string error = openCodec(); !error.empty()) {
            qCWarning(lcAv, "after a silence: %s; the broadcast goes on without sound", error.c_str());
            m_codec.reset();
        }
    }
    // The encoder may still hold a reference to the buffer of the previous frame, so it must be
    // writable before new samples go in.
    if (send && m_codec && av_frame_make_writable(m_frame.get()) >= 0) {
        auto* dst = reinterpret_cast<float*>(m_frame->data[0]);
        for (int i = 0; i < frameSize; ++i)
            dst[i] = static_cast<float>(block[static_cast<std::size_t>(i)]) / 32768.0f;
        m_frame->pts = m_samplesDone;
        detail::encode(m_codec.get(), m_frame.get(), m_packet.get(), sendPacket);
    }
    // Counts held-back blocks too: ten silent blocks of 1024 put the next pts 10240 further on,
    // which keeps the gap.
    m_samplesDone += frameSize;
    // block points into m_pending, so its samples are removed only after the last use.
    m_pending.erase(m_pending.begin(), m_pending.begin() + frameSize);
}

} // namespace av::detail
