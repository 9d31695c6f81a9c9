#pragma once

// The one place where FFmpeg's send/receive codec API is driven. decode() feeds a packet to a
// decoder, encode() a frame to an encoder (null drains either), and both hand every output that
// becomes available to `consume`, which must not keep it: the output is unreferenced afterwards.
// They return 0 or the negative AVERROR of the codec; AVERROR_EOF from a drained codec is 0.

#include "av/detail/FfmpegPtr.h"

#include <cerrno>

namespace av::detail {

template<class In, class Out, class Send, class Receive, class Unref, class Consume>
int pumpCodec(
    AVCodecContext* codec, const In* in, Out* out, Send send, Receive receive, Unref unref, Consume&& consume)
{
    auto receiveAll = [&]() -> int {
        for (;;) {
            const int status = receive(codec, out);
            if (status == AVERROR(EAGAIN) || status == AVERROR_EOF)
                return 0;
            if (status < 0)
                return status;
            consume(out);
            unref(out);
        }
    };
    int status = send(codec, in);
    if (status == AVERROR(EAGAIN)) {
        // Only if outputs were left waiting; take them, then the codec accepts the input.
        if (const int drained = receiveAll(); drained < 0)
            return drained;
        status = send(codec, in);
    }
    if (status < 0 && status != AVERROR_EOF)
        return status;
    return receiveAll();
}

template<class Consume>
int decode(AVCodecContext* codec, const AVPacket* packet, AVFrame* frame, Consume&& consume)
{
    return pumpCodec(codec, packet, frame, avcodec_send_packet, avcodec_receive_frame, av_frame_unref,
        std::forward<Consume>(consume));
}

template<class Consume>
int encode(AVCodecContext* codec, const AVFrame* frame, AVPacket* packet, Consume&& consume)
{
    return pumpCodec(codec, frame, packet, avcodec_send_frame, avcodec_receive_packet, av_packet_unref,
        std::forward<Consume>(consume));
}

} // namespace av::detail
