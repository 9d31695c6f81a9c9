/*
 * Converts decoded frames to interleaved 16-bit sound at a fixed rate and channel count, appending
 * to the caller's vector. convert() first has configure() check that the swresample context fits
 * the frame, so the input format may change in mid-stream.
 */
#include "av/detail/AudioResampler.h"

namespace av::detail {

AudioResampler::AudioResampler(int sampleRate, int channels)
    : m_rate(sampleRate)
    , m_channels(channels)
{ }

AudioResampler::~AudioResampler()
{
    av_channel_layout_uninit(&m_inLayout);
}

bool AudioResampler::configure(const AVFrame* frame)
{
    // The context can hold samples back between calls for its rate conversion, so it is kept while
    // the input stays the same.
    if (m_context && frame->sample_rate == m_inRate && frame->format == m_inFormat
        && av_channel_layout_compare(&frame->ch_layout, &m_inLayout) == 0)
        return true;
    AVChannelLayout outLayout {};
    av_channel_layout_default(&outLayout, m_channels);
    SwrContext* context = nullptr;
    // FFmpeg 5.1 takes the layouts by non-const pointer but only reads them.
    int status = swr_alloc_set_opts2(&context, &outLayout, AV_SAMPLE_FMT_S16, m_rate,
        const_cast<AVChannelLayout*>(&frame->ch_layout), static_cast<AVSampleFormat>(frame->format),
        frame->sample_rate, 0, nullptr);
    // Owned before the status check, so that the failure return frees it too.
    SwrPtr owned(context);
    av_channel_layout_uninit(&outLayout);
    if (status < 0 || swr_init(owned.get()) < 0)
        return false;
    m_context = std::move(owned);
    m_inRate = frame->sample_rate;
    m_inFormat = frame->format;
    av_channel_layout_uninit(&m_inLayout);
    if (av_channel_layout_copy(&m_inLayout, &frame->ch_layout) < 0)
        return false;
    return true;
}

bool AudioResampler::convert(const AVFrame* frame, std::vector<std::int16_t>& out)
{
    if (frame->nb_samples <= 0 || frame->sample_rate <= 0 || !configure(frame))
        return false;
    // An upper bound that includes samples buffered by earlier calls. The vector grows by it and
    // is cut to the real count afterwards: 1100 converted stereo frames leave 2200 new values.
    const int capacity = swr_get_out_samples(m_context.get(), frame->nb_samples);
    if (capacity < 0)
        return false;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(capacity) * static_cast<std::size_t>(m_channels));
    std::uint8_t* planes[] = {reinterpret_cast<std::uint8_t*>(out.data() + start)};
    const int converted = swr_convert(m_context.get(), planes, capacity,
        const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
    if (converted < 0) {
        // A failed conversion leaves the caller's earlier sound as it was.
        out.resize(start);
        return false;
    }
    out.resize(start + static_cast<std::size_t>(converted) * static_cast<std::size_t>(m_channels));
    return true;
}

} // namespace av::detail
