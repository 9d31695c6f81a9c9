/*
 * Works out the RMS loudness of each block and adds up the length of consecutive quiet blocks,
 * capped at the time-out; blocks are admitted while that sum stays below it.
 */
#include "av/detail/SilenceGate.h"

#include <algorithm>
#include <cmath>

namespace av::detail {

int activityLevel(std::span<const std::int16_t> samples)
{
    if (samples.empty())
        return 0;
    double sum = 0;
    for (const std::int16_t s : samples)
        sum += double(s) * double(s);
    const double rms = std::sqrt(sum / static_cast<double>(samples.size())) / 32768.0;
    if (rms <= 0)
        return 0;
    // An RMS of 0.1 is -20 dB, so the level is (-20 + 60) * 100 / 60 = 66.7, rounded to 67.
    const double level = (20 * std::log10(rms) + 60) * 100 / 60;
    return static_cast<int>(std::clamp(std::floor(level + 0.5), 0.0, 100.0));
}

SilenceGate::SilenceGate(int silenceLevel, int timeoutMs)
    : m_silenceLevel(silenceLevel)
    , m_timeoutMs(timeoutMs)
{ }

bool SilenceGate::admit(std::span<const std::int16_t> samples, int durationMs)
{
    m_level = activityLevel(samples);
    if (m_level < m_silenceLevel)
        m_silentMs = std::min(m_silentMs + durationMs, m_timeoutMs);
    else
        m_silentMs = 0;
    return isActive();
}

} // namespace av::detail
