#pragma once

// Decodes the video tags of one played stream with libavcodec. The codec follows the tags: a tag of
// another codec, a new AVC sequence header or a new VP6 crop byte opens a fresh decoder. Frames come
// out with their presentation time in ms in frame->pts. Errors are counted and the first is logged;
// decoding goes on with the next tag.

#include "av/FlvTag.h"
#include "av/detail/CodecDecoder.h"

#include <cstdint>
#include <vector>

namespace av::detail {

class VideoDecoder {
public:
    using FrameSink = CodecDecoder::FrameSink;

    explicit VideoDecoder(int threads = 1);

    void decode(const VideoTag& tag, std::int64_t timestampMs, const FrameSink& out);
    // Hands out the pictures the decoder still holds (end of stream).
    void drain(const FrameSink& out);
    // Forgets pictures in flight (seek, new timeline); the configuration stays.
    void flush();

    std::uint64_t errors() const { return m_decoder.errors(); }

private:
    bool open(const VideoTag& tag);

    int m_threads;
    CodecDecoder m_decoder {"video"};
    VideoCodec m_codecId {};
    std::uint8_t m_vp6Adjustment = 0;
    std::vector<std::uint8_t> m_avcConfig;
};

} // namespace av::detail
