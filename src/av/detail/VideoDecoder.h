#pragma once

// Decodes the video tags of one played stream with libavcodec. The codec follows the tags: a tag of
// another codec, a new AVC sequence header or a new VP6 crop byte opens a fresh decoder. Frames come
// out with their presentation time in ms in frame->pts, each as soon as its tag is decoded: threads
// only share the slices of one picture (kSliceThreads), never pictures, as frame threads would, which
// hold back a picture for each thread. Errors are counted and the first is logged; decoding goes on
// with the next tag.

#include "av/FlvTag.h"
#include "av/detail/CodecDecoder.h"

#include <cstdint>
#include <vector>

namespace av::detail {

class VideoDecoder {
public:
    using FrameSink = CodecDecoder::FrameSink;

    // An encoder tuned for low latency writes a slice per encoding thread, commonly a few; a picture
    // of one slice decodes on one thread as before.
    static constexpr int kSliceThreads = 4;

    void decode(const VideoTag& tag, std::int64_t timestampMs, const FrameSink& out);
    // Hands out the pictures the decoder still holds (end of stream).
    void drain(const FrameSink& out);
    // Forgets pictures in flight (seek, new timeline); the configuration stays.
    void flush();

    std::uint64_t errors() const { return m_decoder.errors(); }

private:
    bool open(const VideoTag& tag);

    CodecDecoder m_decoder {"video"};
    VideoCodec m_codecId {};
    std::uint8_t m_vp6Adjustment = 0;
    std::vector<std::uint8_t> m_avcConfig;
};

} // namespace av::detail
