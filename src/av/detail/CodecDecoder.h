#pragma once

// What the audio and the video decoder share: one libavcodec decoder, opened for a codec with the
// stream's own settings, fed one compressed frame at a time with its times in ms. Errors are counted
// and the first is logged (DecodeErrors); decoding goes on with the next packet. The frames handed to
// `out` are unreferenced when it returns: it must not keep them.

#include "av/detail/DecodeErrors.h"
#include "av/detail/FfmpegPtr.h"

#include <cstdint>
#include <functional>
#include <span>

namespace av::detail {

class CodecDecoder {
public:
    using FrameSink = std::function<void(AVFrame*)>;
    // Sets what the codec needs beyond its id before it opens; false when out of memory.
    using Configure = std::function<bool(AVCodecContext*)>;

    struct Times {
        std::int64_t dts = 0;
        std::int64_t pts = 0;
    };
    enum class Frame {
        Key, // the decoder can start from it
        Other,
    };

    // `medium` starts the log line: "audio", "video".
    explicit CodecDecoder(const char* medium)
        : m_errors(medium)
    { }

    // Closes the decoder open before; on failure none is open.
    bool open(AVCodecID id, const Configure& configure);
    bool isOpen() const { return m_codec != nullptr; }

    // `undecodable` names the failure in the log line.
    void decode(std::span<const std::uint8_t> data, Times times, Frame frame, const char* undecodable,
        const FrameSink& out);
    // Hands out what the decoder still holds; it then takes packets again.
    void drain(const FrameSink& out);
    void flush();

    void fail(const char* what, int error = 0) { m_errors.fail(what, error); }
    std::uint64_t errors() const { return m_errors.count(); }

private:
    CodecContextPtr m_codec;
    PacketPtr m_packet = makePacket();
    FramePtr m_frame = makeFrame();
    DecodeErrors m_errors;
};

} // namespace av::detail
