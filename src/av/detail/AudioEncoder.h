#pragma once

// AAC for a publication: FFmpeg's encoder, mono at the publication's sample rate. Sound goes in as 16-bit
// blocks of any length; the encoder cuts them into AAC frames. Frames the silence gate holds back are
// not encoded, but their time passes, so the timestamps of later sound stay true. The output are FLV
// audio tag bodies: the AudioSpecificConfig once, then the frames.

#include "av/PublishSettings.h"
#include "av/detail/FfmpegPtr.h"
#include "av/detail/SilenceGate.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace av::detail {

class AudioEncoder {
public:
    using TagSink = std::function<void(std::vector<std::uint8_t> body, std::int64_t timestampMs)>;

    explicit AudioEncoder(const PublishSettings& settings);

    // Returns an empty text or the reason it cannot encode.
    std::string open();
    // `startMs`: the time of the first sample given since open (later blocks follow on without gaps).
    void encode(std::span<const std::int16_t> samples, std::int64_t startMs, const TagSink& out);

    int sampleRate() const { return m_rate; }
    const SilenceGate& gate() const { return m_gate; }

private:
    std::string openCodec();
    void encodeFrame(const TagSink& out);

    int m_rate;
    SilenceGate m_gate;
    CodecContextPtr m_codec;
    FramePtr m_frame = makeFrame();
    PacketPtr m_packet = makePacket();
    std::vector<std::int16_t> m_pending;
    std::int64_t m_startMs = -1;
    std::int64_t m_samplesDone = 0; // samples cut into frames since the start
    bool m_sentConfig = false;
};

} // namespace av::detail
