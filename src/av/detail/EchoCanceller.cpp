/*
 * Passes mono 16-bit sound through WebRTC's audio processing at 32000 Hz and returns it at the
 * caller's rate. process() resamples into m_pending, works through the full 10 ms blocks there and
 * appends the result, resampled back, to the output; the remainder waits for the next call. Until
 * open() has succeeded, process() copies the sound through unchanged.
 */
#include "av/detail/EchoCanceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace av::detail {

namespace {
constexpr int kProcessingRate = 32000;
// ProcessStream takes exactly 10 ms a call, here 320 samples.
constexpr std::size_t kBlock = kProcessingRate / 100; // 10 ms

// Mono 16-bit on both sides, so only the rate changes; null when swresample refuses.
SwrPtr makeResampler(int from, int to)
{
    AVChannelLayout mono {};
    av_channel_layout_default(&mono, 1);
    SwrContext* context = nullptr;
    if (swr_alloc_set_opts2(
            &context, &mono, AV_SAMPLE_FMT_S16, to, &mono, AV_SAMPLE_FMT_S16, from, 0, nullptr)
        < 0)
        return nullptr;
    SwrPtr owned(context);
    if (swr_init(owned.get()) < 0)
        return nullptr;
    return owned;
}

} // namespace

EchoCanceller::EchoCanceller(int sampleRate)
    : m_rate(sampleRate)
{ }

EchoCanceller::~EchoCanceller() = default;

std::string EchoCanceller::open()
{
    m_processor.reset(webrtc::AudioProcessing::Create());
    if (!m_processor)
        return "the audio processor cannot be created";
    m_processor->high_pass_filter()->Enable(true);
    m_processor->echo_cancellation()->enable_drift_compensation(false);
    m_processor->echo_cancellation()->set_suppression_level(webrtc::EchoCancellation::kModerateSuppression);
    if (m_processor->echo_cancellation()->Enable(true) != webrtc::AudioProcessing::kNoError) {
        m_processor.reset();
        return "echo cancellation cannot be enabled";
    }
    m_up = makeResampler(m_rate, kProcessingRate);
    m_down = makeResampler(kProcessingRate, m_rate);
    if (!m_up || !m_down) {
        // A null processor is what switches process() to plain copying.
        m_processor.reset();
        return "cannot resample for the audio processor";
    }
    m_block.resize(kBlock);
    return {};
}

bool EchoCanceller::resample(
    SwrContext* context, std::span<const std::int16_t> in, std::vector<std::int16_t>& out)
{
    // This is an upper bound that includes samples still held in the resampler. The output grows
    // by it and is then cut to the real count: from 100 samples with a bound of 340 and 320
    // converted, it ends at 420. A failed conversion restores the old length.
    const int capacity = swr_get_out_samples(context, static_cast<int>(in.size()));
    if (capacity < 0)
        return false;
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(capacity));
    std::uint8_t* dst[] = {reinterpret_cast<std::uint8_t*>(out.data() + start)};
    const std::uint8_t* src[] = {reinterpret_cast<const std::uint8_t*>(in.data())};
    const int done = swr_convert(context, dst, capacity, src, static_cast<int>(in.size()));
    out.resize(start + static_cast<std::size_t>(std::max(done, 0)));
    return done >= 0;
}

void EchoCanceller::process(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out)
{
    if (!m_processor) {
        out.insert(out.end(), samples.begin(), samples.end());
        return;
    }
    if (!resample(m_up.get(), samples, m_pending))
        return;
    const webrtc::StreamConfig config(kProcessingRate, 1);
    std::vector<std::int16_t> processed;
    std::size_t at = 0;
    // With 700 samples pending, two blocks run and 60 samples stay for the next call.
    for (; at + kBlock <= m_pending.size(); at += kBlock) {
        for (std::size_t i = 0; i < kBlock; ++i)
            m_block[i] = static_cast<float>(m_pending[at + i]) / 32768.0f;
        float* channels[] = {m_block.data()};
        // WebRTC expects the delay to be set before each ProcessStream call while echo
        // cancellation is on.
        m_processor->set_stream_delay_ms(0);
        m_processor->ProcessStream(channels, config, config, channels);
        // Processing can push peaks beyond full scale, which would overflow the 16-bit cast
        // without the clamp.
        for (std::size_t i = 0; i < kBlock; ++i)
            processed.push_back(static_cast<std::int16_t>(std::clamp(m_block[i], -1.0f, 1.0f) * 32767.0f));
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(at));
    if (!processed.empty())
        resample(m_down.get(), processed, out);
}

} // namespace av::detail
