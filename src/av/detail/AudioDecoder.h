#pragma once

// Decodes the audio tags of one played stream with libavcodec. The codec follows the tags: another
// sound format, rate or channel count, or a new AAC AudioSpecificConfig opens a fresh decoder. Frames
// come out with their time in ms in frame->pts. Errors are counted and logged once.

#include "av/FlvTag.h"
#include "av/detail/CodecDecoder.h"

#include <cstdint>
#include <vector>

namespace av::detail {

class AudioDecoder {
public:
    using FrameSink = CodecDecoder::FrameSink;

    void decode(const AudioTag& tag, std::int64_t timestampMs, const FrameSink& out);
    void flush();

    std::uint64_t errors() const { return m_decoder.errors(); }

private:
    struct Format {
        SoundFormat format {};
        int sampleRate = 0;
        int channels = 0;
        int bitsPerSample = 0;
        bool operator==(const Format&) const = default;
    };

    bool open(const Format& format);

    CodecDecoder m_decoder {"audio"};
    Format m_format;
    std::vector<std::uint8_t> m_aacConfig;
};

} // namespace av::detail
