#pragma once

// Owning pointers for the FFmpeg objects the pipeline holds, each freed by its own free function.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>

namespace av::detail {

struct CodecContextDeleter {
    void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* p) const { sws_freeContext(p); }
};
struct SwrDeleter {
    void operator()(SwrContext* p) const { swr_free(&p); }
};
struct InputDeleter {
    void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};

using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;
using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;

inline FramePtr makeFrame()
{
    return FramePtr(av_frame_alloc());
}
inline PacketPtr makePacket()
{
    return PacketPtr(av_packet_alloc());
}

// av_err2str is a macro over a compound literal, which C++ does not have.
// Gives the codec a padded copy of its configuration bytes; false when out of memory.
inline bool setExtradata(AVCodecContext* codec, std::span<const std::uint8_t> bytes)
{
    codec->extradata = static_cast<std::uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!codec->extradata)
        return false;
    std::memcpy(codec->extradata, bytes.data(), bytes.size());
    codec->extradata_size = static_cast<int>(bytes.size());
    return true;
}

inline std::string errorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// FFmpeg logs every damaged slice and every encoder statistic to stderr. The pipeline reports failures
// itself, once each, under its logging category; FFmpeg keeps only what precedes a crash.
void quietFfmpegLog();

} // namespace av::detail
