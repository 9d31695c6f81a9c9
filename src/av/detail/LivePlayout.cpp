#include "av/detail/LivePlayout.h"

#include "av/detail/MediaClock.h"

#include <algorithm>
#include <cstdlib>

namespace av::detail {

namespace {

constexpr std::int64_t kBucketMs = 1000;
// Timestamp steps beyond this are gaps or jumps, not the frame interval.
constexpr std::int64_t kMaxFrameIntervalMs = 200;

} // namespace

void LivePlayout::reset()
{
    *this = LivePlayout();
}

std::int64_t LivePlayout::baseMs() const
{
    std::int64_t base = m_lastTransitMs;
    for (const Bucket& bucket : m_transits)
        base = std::min(base, bucket.minTransitMs);
    return base;
}

std::int64_t LivePlayout::recentMaxTransitMs() const
{
    std::int64_t most = m_lastTransitMs;
    for (const Bucket& bucket : m_transits)
        most = std::max(most, bucket.maxTransitMs);
    return most;
}

bool LivePlayout::isAudioDriven(std::int64_t wallMs) const
{
    return m_audioHeard && wallMs - m_audioHeardWallMs <= kAudioHeldMs;
}

void LivePlayout::record(std::int64_t transitMs, std::int64_t wallMs)
{
    m_lastTransitMs = transitMs;
    if (m_transits.empty() || wallMs >= m_transits.back().startWallMs + kBucketMs) {
        m_transits.push_back(Bucket {wallMs, transitMs, transitMs});
    } else {
        Bucket& bucket = m_transits.back();
        bucket.minTransitMs = std::min(bucket.minTransitMs, transitMs);
        bucket.maxTransitMs = std::max(bucket.maxTransitMs, transitMs);
    }
}

void LivePlayout::startCatchUp(std::int64_t wallMs)
{
    m_catchingUp = true;
    m_offsetMs = m_lastTransitMs + m_frameIntervalMs;
    forgetTransits(wallMs);
}

void LivePlayout::forgetTransits(std::int64_t wallMs)
{
    m_transits.clear();
    record(m_lastTransitMs, wallMs);
}

void LivePlayout::arrived(std::int64_t timestampMs, std::int64_t wallMs)
{
    const std::int64_t transit = wallMs - timestampMs;
    if (m_started) {
        const std::int64_t step = timestampMs - m_lastTimestampMs;
        if (step > 0 && step <= kMaxFrameIntervalMs) {
            m_frameIntervalMs = m_intervalKnown ? (7 * m_frameIntervalMs + step + 4) / 8 : step;
            m_intervalKnown = true;
        }
    }
    m_lastTimestampMs = timestampMs;
    record(transit, wallMs);
    if (!m_started) {
        m_started = true;
        m_offsetMs = transit + m_frameIntervalMs;
        m_lastUpdateWallMs = wallMs;
    } else if (m_catchingUp) {
        // Newer pictures that came as fast or faster: what came before them is the stale part.
        m_offsetMs = std::min(m_offsetMs, transit + m_frameIntervalMs);
    } else if (!isAudioDriven(wallMs)) {
        m_offsetMs = std::max(m_offsetMs, transit + kDecodeAllowanceMs);
    }
}

void LivePlayout::shown(std::int64_t ptsMs, std::int64_t wallMs, std::int64_t slackMs)
{
    const std::int64_t lateness = wallMs - dueWallMs(ptsMs);
    if (m_catchingUp) {
        if (lateness <= slackMs) {
            // On time again. What the backlog's transits said of the path is forgotten.
            m_catchingUp = false;
            forgetTransits(wallMs);
        }
        return;
    }
    // Decoding ran late: later pictures get the time this one lacked.
    if (lateness > slackMs && !isAudioDriven(wallMs))
        m_offsetMs += lateness;
}

void LivePlayout::followAudio(std::int64_t heardMs, std::int64_t wallMs)
{
    m_audioHeard = true;
    m_audioHeardWallMs = wallMs;
    if (m_started && std::llabs(positionMs(wallMs) - heardMs) > kAudioSyncMs)
        m_offsetMs = wallMs - heardMs;
}

bool LivePlayout::update(std::int64_t wallMs)
{
    if (!m_started)
        return false;
    const std::int64_t elapsed = std::max<std::int64_t>(0, wallMs - m_lastUpdateWallMs);
    m_lastUpdateWallMs = wallMs;
    while (m_transits.size() > 1 && m_transits.front().startWallMs + kBucketMs + kWindowMs <= wallMs)
        m_transits.pop_front();
    const std::int64_t target =
        std::max(baseMs() + m_frameIntervalMs, recentMaxTransitMs() + kDecodeAllowanceMs);
    if (m_catchingUp || isAudioDriven(wallMs) || m_offsetMs <= target) {
        m_shrinkCredit = 0;
    } else {
        m_shrinkCredit += elapsed * kShrinkMsPerSecond;
        const std::int64_t step = m_shrinkCredit / 1000;
        m_shrinkCredit -= step * 1000;
        m_offsetMs = std::max(target, m_offsetMs - step);
    }
    if (m_catchingUp || delayMs() <= kMaxDelayMs)
        return false;
    startCatchUp(wallMs);
    return true;
}

} // namespace av::detail
