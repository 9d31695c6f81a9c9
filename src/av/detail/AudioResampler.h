#pragma once

// Converts decoded sound to interleaved signed 16-bit samples at a fixed rate and channel count with
// swresample. The context follows the input's format.

#include "av/detail/FfmpegPtr.h"

#include <cstdint>
#include <vector>

namespace av::detail {

class AudioResampler {
public:
    AudioResampler(int sampleRate, int channels);
    ~AudioResampler();
    AudioResampler(const AudioResampler&) = delete;
    AudioResampler& operator=(const AudioResampler&) = delete;

    // Appends the converted samples to `out`; returns false when the conversion failed.
    bool convert(const AVFrame* frame, std::vector<std::int16_t>& out);
    void reset() { m_context.reset(); }

    int sampleRate() const { return m_rate; }
    int channels() const { return m_channels; }

private:
    bool configure(const AVFrame* frame);

    int m_rate;
    int m_channels;
    SwrPtr m_context;
    int m_inRate = 0;
    int m_inFormat = -1;
    AVChannelLayout m_inLayout {};
};

} // namespace av::detail
