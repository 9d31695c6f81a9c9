/*
 * Decides from packet timestamps and wall time what may be decoded, shown and reported. push()
 * queues packets and tracks the newest timestamp; update() then moves the phase and drops backlog,
 * after which canRelease() tells whether the front packet may go out. Paced mode takes its
 * position from m_clock, live mode from m_livePositionMs, with m_playout timing the pictures.
 * update() has to be called regularly, because push() alone does not lead to Playing and
 * canRelease() holds back a live backlog until update() has skipped it.
 */
#include "av/detail/Timeline.h"

#include <algorithm>
#include <cstdlib>

namespace av::detail {

void Timeline::setBufferTimeMs(std::int64_t ms, std::int64_t wallMs)
{
    ms = std::max<std::int64_t>(ms, 0);
    if ((ms == 0) != isLive()) {
        if (ms > 0) {
            // The clock takes over at the last live position, so the reported position does not
            // jump with the mode.
            m_clock.set(m_livePositionMs, wallMs);
            if (m_phase == Phase::Playing && !m_paused)
                m_clock.start(wallMs);
        } else {
            m_livePositionMs = m_clock.position(wallMs);
            m_clock.stop(wallMs);
        }
        m_playout.reset();
    }
    // Assigned last, because the comparison above needs isLive() to answer for the old mode.
    m_bufferTimeMs = ms;
}

Timeline::PushResult Timeline::push(Packet packet, std::int64_t wallMs)
{
    PushResult result = PushResult::Queued;
    if (!packet.config) {
        // With the newest data at 10000, a packet at 8000 still belongs to this timeline and one
        // at 7999 starts a new one. Smaller steps back are ordinary interleaving of sound and
        // pictures.
        if (m_hasMedia && packet.timestampMs + kTimestampJumpBackMs < m_newestMs) {
            // A new publisher or a restarted encoder: the old timeline is over.
            m_queue.keepConfigOnly();
            m_hasMedia = false;
            m_waitKeyframe = true;
            m_clock = MediaClock();
            m_playout.reset();
            if (m_phase != Phase::Idle)
                m_phase = Phase::Buffering;
            result = PushResult::NewTimeline;
        }
        if (packet.type == TagType::Video) {
            m_sawVideo = true;
            if (m_waitKeyframe && !packet.keyframe) {
                ++m_dropped;
                return PushResult::Dropped;
            }
            m_waitKeyframe = false;
            if (isLive())
                m_playout.arrived(packet.timestampMs, wallMs);
        }
        if (!m_hasMedia) {
            m_hasMedia = true;
            m_newestMs = m_livePositionMs = packet.timestampMs;
            m_clock.set(packet.timestampMs, wallMs);
        }
        m_newestMs = std::max(m_newestMs, packet.timestampMs);
        m_arrived = true;
        m_lastArrivalWallMs = wallMs;
        // Media after an end of stream starts playback again, so the earlier end mark is cleared;
        // otherwise the next gap would count as the end.
        if (m_phase == Phase::Idle || m_phase == Phase::Ended) {
            m_phase = Phase::Buffering;
            m_eof = false;
        }
    }
    m_queue.push(std::move(packet));
    return result;
}

// The drop and catch-up counters are left alone, so a caller that compares them with earlier
// values never sees them go back.
void Timeline::flush()
{
    m_queue.clear();
    m_clock = MediaClock();
    m_playout.reset();
    m_phase = Phase::Idle;
    m_eof = false;
    m_hasMedia = false;
    m_arrived = false;
    m_waitKeyframe = true;
    m_sawVideo = false;
    m_newestMs = m_livePositionMs = 0;
}

void Timeline::pause(std::int64_t wallMs)
{
    m_paused = true;
    m_clock.stop(wallMs);
}

void Timeline::resume(std::int64_t wallMs)
{
    m_paused = false;
    // While buffering the clock stays stopped; update() starts it once the buffer is full.
    if (!isLive() && m_phase == Phase::Playing)
        m_clock.start(wallMs);
}

std::optional<BufferStatus> Timeline::update(std::int64_t wallMs)
{
    std::optional<BufferStatus> status;
    switch (m_phase) {
    case Phase::Idle:
    case Phase::Ended:
        break;
    case Phase::Buffering:
        // The end of stream also counts as full in paced mode: a stream shorter than the buffer
        // time would otherwise wait in Buffering forever.
        if (isLive() ? m_arrived : (m_eof || bufferLengthMs(wallMs) >= m_bufferTimeMs)) {
            m_phase = Phase::Playing;
            if (!isLive() && !m_paused)
                m_clock.start(wallMs);
            status = BufferStatus::Full;
        }
        break;
    case Phase::Playing:
        if (isLive()) {
            if (m_queue.empty() && (m_eof || wallMs - m_lastArrivalWallMs > kLiveStallMs)) {
                m_phase = m_eof ? Phase::Ended : Phase::Buffering;
                // Without this the next update would find the old arrival and report Full again
                // with no new data.
                m_arrived = false;
                status = BufferStatus::Empty;
            }
        } else if (!m_paused && m_clock.position(wallMs) > m_newestMs) {
            m_phase = m_eof ? Phase::Ended : Phase::Buffering;
            m_clock.stop(wallMs);
            status = BufferStatus::Empty;
        }
        break;
    }
    // Runs after the phase change, so a backlog is already dropped in the update that enters
    // Playing.
    catchUp(wallMs);
    return status;
}

std::optional<std::int64_t> Timeline::syncPointAtOrBefore(std::int64_t latestMs) const
{
    // Audio frames decode on their own, so an audio-only stream can start at any of them.
    return m_queue.newestKeyframeAtOrBefore(latestMs, m_sawVideo ? TagType::Video : TagType::Audio);
}

void Timeline::dropTo(std::int64_t syncMs, std::int64_t wallMs)
{
    m_dropped += m_queue.dropBefore(syncMs, m_sawVideo ? TagType::Video : TagType::Audio);
    ++m_catchUps;
    // The paced clock jumps along with the queue; left behind, it would have to run through the
    // dropped stretch before the next picture fell due.
    if (!isLive())
        m_clock.set(syncMs, wallMs);
}

std::optional<std::int64_t> Timeline::liveSkipTarget() const
{
    // The queue must not be empty here; both callers check that first.
    const std::int64_t front = m_queue.front().timestampMs;
    if (m_newestMs - front <= kMinCatchUpExcessMs)
        return std::nullopt;
    // The sync point has to lie beyond the front. Skipping to the front itself would drop nothing,
    // and canRelease() would keep refusing the same packet.
    if (const auto sync = syncPointAtOrBefore(m_newestMs); sync && *sync > front)
        return sync;
    return std::nullopt;
}

void Timeline::catchUp(std::int64_t wallMs)
{
    // The playout's delay shrinks, and its window moves on, while the decoder keeps up and nothing
    // waits in the queue: that is the normal case.
    if (isLive() && !m_paused && m_phase == Phase::Playing && m_playout.update(wallMs))
        ++m_catchUps;
    if (m_queue.empty())
        return;
    if (m_queue.bytes() > kMaxQueueBytes) {
        // Bounds memory whatever the state (a very long pause, a flood): skip to the newest sync point,
        // and where that is not enough, keep only configuration and start again at the next keyframe.
        if (const auto sync = syncPointAtOrBefore(m_newestMs))
            dropTo(*sync, wallMs);
        m_dropped += m_queue.dropSupersededConfig();
        if (m_queue.bytes() > kMaxQueueBytes) {
            m_dropped += m_queue.keepConfigOnly();
            m_waitKeyframe = true;
        }
        return;
    }
    if (m_paused || m_phase != Phase::Playing)
        return;
    if (isLive()) {
        if (const auto sync = liveSkipTarget())
            dropTo(*sync, wallMs);
        return;
    }
    const std::int64_t position = m_clock.position(wallMs);
    // With a buffer time of 3000 and the position at 10000, nothing is dropped until the newest
    // data passes 16000. At 17000 the excess is 4000, and the target is the newest sync point up
    // to 14000, which leaves a full buffer time of data after it.
    const std::int64_t excess = m_newestMs - position - m_bufferTimeMs;
    if (excess <= std::max(kMinCatchUpExcessMs, m_bufferTimeMs))
        return;
    if (const auto sync = syncPointAtOrBefore(m_newestMs - m_bufferTimeMs); sync && *sync > position)
        dropTo(*sync, wallMs);
}

bool Timeline::canRelease(std::int64_t wallMs) const
{
    if (m_queue.empty() || m_paused)
        return false;
    const Packet& front = m_queue.front();
    // Configuration has no presentation time to wait for, so it passes even while buffering.
    if (front.config)
        return true;
    if (isLive())
        return !liveSkipTarget();
    return m_phase == Phase::Playing && front.timestampMs <= m_clock.position(wallMs) + kLeadMs;
}

bool Timeline::isPictureDue(std::int64_t ptsMs, std::int64_t wallMs) const
{
    if (m_paused)
        return false;
    // Until the playout has started there is no due time to compare with, so a live picture shows
    // at once.
    if (isLive())
        return !m_playout.isStarted() || m_playout.dueWallMs(ptsMs) <= wallMs;
    return ptsMs <= m_clock.position(wallMs);
}

bool Timeline::isPictureStuck(std::int64_t ptsMs, std::int64_t wallMs) const
{
    if (m_paused)
        return false;
    // Asks whether the picture would still be waiting after the longest playout delay plus the
    // decoding lead.
    if (isLive())
        return !isPictureDue(ptsMs, wallMs + LivePlayout::kMaxDelayMs + kLeadMs);
    // With the clock at 1000 and a lead of 150, a picture at 1150 is still accepted and one at
    // 1151 is stuck.
    return !isPictureDue(ptsMs - kLeadMs, wallMs);
}

bool Timeline::isPictureStale(std::int64_t ptsMs, std::int64_t wallMs, std::int64_t slackMs) const
{
    return isLive() && m_playout.isStarted() && m_playout.isCatchingUp()
        && m_playout.isLate(ptsMs, wallMs, slackMs);
}

void Timeline::pictureShown(
    std::int64_t ptsMs, std::int64_t readyWallMs, std::int64_t wallMs, std::int64_t slackMs)
{
    if (isLive() && m_playout.isStarted())
        m_playout.shown(ptsMs, readyWallMs, wallMs, slackMs);
    presented(ptsMs);
}

void Timeline::presented(std::int64_t ptsMs)
{
    // A time far beyond the newest data (a broken composition time) would hold the position there.
    if (isLive() && ptsMs <= m_newestMs + kTimestampJumpBackMs)
        m_livePositionMs = std::max(m_livePositionMs, ptsMs);
}

void Timeline::syncToAudio(std::int64_t heardMs, std::int64_t wallMs)
{
    if (m_paused || m_phase != Phase::Playing)
        return;
    if (isLive()) {
        m_playout.followAudio(heardMs, wallMs);
        return;
    }
    // Differences up to kAudioSyncMs are tolerated, so the clock runs evenly instead of jumping at
    // each audio report.
    if (std::llabs(heardMs - m_clock.position(wallMs)) > kAudioSyncMs)
        m_clock.set(heardMs, wallMs);
}

std::int64_t Timeline::positionMs(std::int64_t wallMs) const
{
    if (!m_hasMedia)
        return 0;
    return isLive() ? m_livePositionMs : m_clock.position(wallMs);
}

std::int64_t Timeline::bufferLengthMs(std::int64_t wallMs) const
{
    if (!m_hasMedia)
        return 0;
    // The position can pass the newest data, for instance between the clock running out and the
    // next update; the length is then 0, not negative.
    return std::max<std::int64_t>(0, m_newestMs - positionMs(wallMs));
}

} // namespace av::detail
