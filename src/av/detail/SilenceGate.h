#pragma once

// The microphone's activity and silence rule. The activity level of a block of sound is its loudness on
// a 0–100 scale: linear in decibels from -60 dBFS RMS (and below) at 0 to full scale at 100, so the
// usual silence level 10 lies at -54 dBFS, just above a quiet room. A block below the silence level
// counts as silence; once the silence has lasted the time-out the microphone is inactive and its
// sound is not sent, until a block at or above the level makes it active again.

#include <cstdint>
#include <span>

namespace av::detail {

int activityLevel(std::span<const std::int16_t> samples);

class SilenceGate {
public:
    SilenceGate(int silenceLevel, int timeoutMs);

    // Takes the next block (`durationMs` long); returns whether it is to be sent.
    bool admit(std::span<const std::int16_t> samples, int durationMs);
    bool isActive() const { return m_silentMs < m_timeoutMs; }
    int lastLevel() const { return m_level; }

private:
    int m_silenceLevel;
    int m_timeoutMs;
    int m_silentMs = 0;
    int m_level = 0;
};

} // namespace av::detail
