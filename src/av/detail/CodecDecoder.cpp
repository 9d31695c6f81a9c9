/*
 * Runs one libavcodec decoder from opening to flushing. open() replaces the decoder, decode()
 * sends each compressed frame through the shared pump in a reused packet, and drain() and flush()
 * leave it ready for new input. Without an open decoder those three calls do nothing.
 */
#include "av/detail/CodecDecoder.h"

#include "av/detail/CodecPump.h"

#include <cstring>

namespace av::detail {

bool CodecDecoder::open(AVCodecID id, const Configure& configure)
{
    m_codec.reset();
    const AVCodec* decoder = avcodec_find_decoder(id);
    if (!decoder) {
        fail("no decoder for this format");
        return false;
    }
    // Held locally until it is fully opened, so m_codec is never a half-configured decoder and
    // each failure path frees the context.
    CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec || !configure(codec.get())) {
        fail("out of memory");
        return false;
    }
    codec->pkt_timebase = AVRational {1, 1000};
    if (const int error = avcodec_open2(codec.get(), decoder, nullptr); error < 0) {
        fail("cannot open the decoder", error);
        return false;
    }
    m_codec = std::move(codec);
    return true;
}

void CodecDecoder::decode(std::span<const std::uint8_t> data, Times times, Frame frame,
    const char* undecodable, const FrameSink& out)
{
    if (!m_codec)
        return;
    // av_new_packet adds the zeroed padding that libavcodec may read beyond the data, which the
    // caller's span does not promise.
    if (av_new_packet(m_packet.get(), static_cast<int>(data.size())) < 0) {
        fail("out of memory");
        return;
    }
    std::memcpy(m_packet->data, data.data(), data.size());
    m_packet->dts = times.dts;
    m_packet->pts = times.pts;
    if (frame == Frame::Key)
        m_packet->flags |= AV_PKT_FLAG_KEY;
    const int status = detail::decode(m_codec.get(), m_packet.get(), m_frame.get(), out);
    av_packet_unref(m_packet.get());
    if (status < 0)
        fail(undecodable, status);
}

void CodecDecoder::drain(const FrameSink& out)
{
    if (!m_codec)
        return;
    detail::decode(m_codec.get(), nullptr, m_frame.get(), out);
    // A drained decoder takes no more packets until it is flushed.
    avcodec_flush_buffers(m_codec.get());
}

void CodecDecoder::flush()
{
    if (m_codec)
        avcodec_flush_buffers(m_codec.get());
}

} // namespace av::detail
