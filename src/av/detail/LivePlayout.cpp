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

// At most a few hundred needs: a partial sort each tick costs microseconds.
std::int64_t LivePlayout::coveredNeedMs() const
{
    if (m_needs.empty())
        return baseMs();
    m_sorted.clear();
    for (const Need& need : m_needs)
        m_sorted.push_back(need.offsetMs);
    const auto covered =
        m_sorted.begin() + static_cast<std::ptrdiff_t>((m_sorted.size() - 1) * kCoveredPerMille / 1000);
    std::nth_element(m_sorted.begin(), covered, m_sorted.end());
    return *covered;
}

bool LivePlayout::isAudioDriven(std::int64_t wallMs) const
{
    return m_audioHeard && wallMs - m_audioHeardWallMs <= kAudioHeldMs;
}

void LivePlayout::record(std::int64_t transitMs, std::int64_t wallMs)
{
    m_lastTransitMs = transitMs;
    if (m_transits.empty() || wallMs >= m_transits.back().startWallMs + kBucketMs)
        m_transits.push_back(Bucket {wallMs, transitMs});
    else
        m_transits.back().minTransitMs = std::min(m_transits.back().minTransitMs, transitMs);
}

void LivePlayout::startCatchUp(std::int64_t wallMs)
{
    m_catchingUp = true;
    m_offsetMs = m_lastTransitMs;
    forgetTransits(wallMs);
}

// The newest transit stays as the base until faster pictures come; the pictures after it say what
// they need.
void LivePlayout::forgetTransits(std::int64_t wallMs)
{
    m_transits.clear();
    m_needs.clear();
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
        m_offsetMs = transit;
        m_lastUpdateWallMs = wallMs;
    } else if (m_catchingUp) {
        // Newer pictures that came as fast or faster: what came before them is the stale part.
        m_offsetMs = std::min(m_offsetMs, transit);
    } else if (!isAudioDriven(wallMs) && transit > m_offsetMs + steadyJitterMs()) {
        m_offsetMs = transit;
    }
}

void LivePlayout::shown(
    std::int64_t ptsMs, std::int64_t readyWallMs, std::int64_t wallMs, std::int64_t slackMs)
{
    const std::int64_t lateness = wallMs - dueWallMs(ptsMs);
    const bool late = lateness > std::max(slackMs, steadyJitterMs());
    const bool endsCatchUp = m_catchingUp;
    if (m_catchingUp) {
        // On time again, or the newest picture, late only by its decoding: the backlog is behind. What
        // its transits said of the path is forgotten.
        if (late && ptsMs < m_lastTimestampMs)
            return;
        m_catchingUp = false;
        forgetTransits(wallMs);
    }
    if (isAudioDriven(wallMs))
        return;
    // What it needed keeps the delay from shrinking below it while pictures keep needing it; beyond the
    // jitter (decoding or the presenter ran late), later pictures get the time this one lacked.
    // The picture that ends a catch-up came with the backlog: when it was ready says nothing of the path.
    if (!endsCatchUp) {
        if (m_needs.size() == kMaxNeeds)
            m_needs.pop_front();
        m_needs.push_back(Need {wallMs, readyWallMs - ptsMs});
    }
    if (late)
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
    while (!m_needs.empty() && m_needs.front().wallMs + kWindowMs <= wallMs)
        m_needs.pop_front();
    const std::int64_t target = std::max(baseMs(), coveredNeedMs());
    if (m_catchingUp || isAudioDriven(wallMs) || m_offsetMs == target) {
        m_followCredit = 0;
    } else {
        m_followCredit += elapsed * kFollowMsPerSecond;
        const std::int64_t step = m_followCredit / 1000;
        m_followCredit -= step * 1000;
        m_offsetMs =
            m_offsetMs > target ? std::max(target, m_offsetMs - step) : std::min(target, m_offsetMs + step);
    }
    if (m_catchingUp || delayMs() <= kMaxDelayMs)
        return false;
    startCatchUp(wallMs);
    return true;
}

} // namespace av::detail
