#pragma once

// The timing of one played stream, without threads or codecs: which compressed packet may go to the
// decoder now, when a decoded picture is due, where the playback position stands, and when the buffer
// reports Full or Empty. The player keeps one under its lock and feeds it wall-clock time in ms.
//
// Two modes, chosen by the buffer time:
// - Live (buffer time 0, "as soon as possible"): packets go to the decoder as they arrive, and each
//   picture shows at its own time behind the newest arrivals by the small adaptive delay of LivePlayout
//   (which also says when a live stream catches up). The position is the newest media shown or heard.
//   Full when data arrives, Empty when none has come for kLiveStallMs.
// - Paced (buffer time > 0): after Full (that much buffered) a clock runs from the first packet's time,
//   corrected by the audio heard; packets go to the decoder a little ahead of it and pictures show when it
//   reaches them. Empty when the clock reaches the newest data; the clock then waits for the buffer
//   to fill again.
// In both, a backlog far beyond the buffer time (a burst after a stall, a long pause) is dropped up to a
// keyframe so that a live stream catches up instead of drifting behind.

#include "av/MediaSink.h"
#include "av/detail/LivePlayout.h"
#include "av/detail/MediaClock.h"
#include "av/detail/PacketQueue.h"

#include <cstdint>
#include <optional>

namespace av::detail {

class Timeline {
public:
    enum class Phase {
        Idle, // nothing since the start or a flush
        Buffering,
        Playing,
        Ended, // end of stream reached and played out
    };
    enum class PushResult {
        Queued,
        Dropped, // a picture the decoder cannot start from
        NewTimeline, // timestamps jumped back: the old data was dropped, this packet starts anew
    };

    static constexpr std::int64_t kLeadMs = 150;
    static constexpr std::int64_t kLiveStallMs = 500;
    static constexpr std::int64_t kMinCatchUpExcessMs = 1000;
    static constexpr std::int64_t kTimestampJumpBackMs = 2000;
    static constexpr std::size_t kMaxQueueBytes = 64u << 20;

    Phase phase() const { return m_phase; }
    bool isLive() const { return m_bufferTimeMs == 0; }
    bool isPaused() const { return m_paused; }
    bool isEof() const { return m_eof; }
    std::int64_t bufferTimeMs() const { return m_bufferTimeMs; }
    void setBufferTimeMs(std::int64_t ms, std::int64_t wallMs);

    PushResult push(Packet packet, std::int64_t wallMs);
    void endOfStream() { m_eof = true; }
    // Back to Idle with nothing queued; the buffer time and pause stay.
    void flush();
    void pause(std::int64_t wallMs);
    void resume(std::int64_t wallMs);

    // Phase changes and catch-up; returns the buffer status to report, if it changed.
    std::optional<BufferStatus> update(std::int64_t wallMs);
    // Packets dropped by catch-up since the start.
    std::uint64_t droppedPackets() const { return m_dropped; }
    // Counts catch-ups, so that the player can cut the sound that was decoded ahead.
    std::uint64_t catchUps() const { return m_catchUps; }

    // Live: not while the front is a backlog that the next update skips (the decoder would only
    // waste its time on it).
    bool canRelease(std::int64_t wallMs) const;
    Packet release() { return m_queue.pop(); }
    bool hasQueued() const { return !m_queue.empty(); }

    bool isPictureDue(std::int64_t ptsMs, std::int64_t wallMs) const;
    // A picture that would only delay the ones after it: paced, one that does not fall due within the
    // decoding lead; live, one due beyond any delay the playout allows (a broken timestamp).
    bool isPictureStuck(std::int64_t ptsMs, std::int64_t wallMs) const;
    // Live, while catching up: a picture late by more than `slackMs`, decoded only for the ones after it.
    bool isPictureStale(std::int64_t ptsMs, std::int64_t wallMs, std::int64_t slackMs) const;
    const LivePlayout& playout() const { return m_playout; }
    // A picture, ready at `readyWallMs`, was shown at its due time, within the presenter's `slackMs`
    // (or later).
    void pictureShown(
        std::int64_t ptsMs, std::int64_t readyWallMs, std::int64_t wallMs, std::int64_t slackMs);
    // Live: the newest media shown or heard moves the position.
    void presented(std::int64_t ptsMs);
    void syncToAudio(std::int64_t heardMs, std::int64_t wallMs);

    std::int64_t positionMs(std::int64_t wallMs) const;
    std::int64_t bufferLengthMs(std::int64_t wallMs) const;

private:
    void catchUp(std::int64_t wallMs);
    void dropTo(std::int64_t syncMs, std::int64_t wallMs);
    std::optional<std::int64_t> syncPointAtOrBefore(std::int64_t latestMs) const;
    // Live: the sync point to skip to, when the queue holds a backlog beyond the bounds.
    std::optional<std::int64_t> liveSkipTarget() const;

    PacketQueue m_queue;
    MediaClock m_clock;
    LivePlayout m_playout;
    Phase m_phase = Phase::Idle;
    std::int64_t m_bufferTimeMs = 0;
    bool m_paused = false;
    bool m_eof = false;
    bool m_hasMedia = false; // a non-configuration packet since Idle
    bool m_arrived = false; // live: data arrived since the last Empty
    bool m_waitKeyframe = true;
    bool m_sawVideo = false;
    std::int64_t m_newestMs = 0;
    std::int64_t m_livePositionMs = 0;
    std::int64_t m_lastArrivalWallMs = 0;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_catchUps = 0;
};

} // namespace av::detail
