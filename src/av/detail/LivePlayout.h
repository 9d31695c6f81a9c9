#pragma once

// When the pictures of a live stream (buffer time 0) are due on the wall clock. Live means as soon as
// possible, at the stream's own pace: a picture is due at its timestamp plus an offset, which is the
// transit of the fastest picture lately (arrival minus timestamp: the base) plus a playout delay.
// - The delay is what most pictures need and no more: while every picture arrives and is decoded at
//   the same time after its timestamp there is none, and a picture is shown as soon as it is ready.
//   Jitter that most pictures share (a sender that paces its pictures unevenly, decoding that takes a
//   while) is covered, so that they show evenly at their time: the delay moves by kFollowMsPerSecond
//   (the stream plays that much faster or slower meanwhile) to what kCoveredPerMille of the pictures
//   of the last kWindowMs needed, judged by when each was ready (arrived and decoded), not by when it
//   was shown (one that waited for its time needed no more than it got).
// - The rest may be late by up to steadyJitterMs() (half the frame interval, measured from the
//   timestamps; kDefaultFrameIntervalMs until two pictures have come) and show as soon as they are
//   ready: within that, a picture still shows nearer its own time than its neighbours'.
// - Lateness beyond that grows the delay at once by all of it: a picture that arrives later (the
//   jitter of the path), or one shown later than the presenter's slack (decoding or the main thread
//   ran late). Pictures that arrive together therefore each still show at their own time.
// - Catch-up happens only when the delay has grown beyond kMaxDelayMs (a long stall, the burst after
//   it, timestamps that jump) and at the start of a stream (a relay's cached group of pictures comes at
//   once, its oldest first): the offset drops to the newest picture's transit, and until a picture is
//   on time again (or the newest one is shown, late by its decoding, which then grows the delay),
//   pictures already late are not shown and arrivals only lower the offset. The transits measured
//   before and during the catch-up are then forgotten.
// - Sound heard on a device is the clock while there is any (audio-driven): the offset follows it
//   whenever they are more than kAudioSyncMs apart, and lateness neither grows nor shrinks it.
// The base is the smallest transit of the last kWindowMs, so a sender clock slower or faster than ours
// moves it along: nothing drifts. Arrivals count by the packets' decoding timestamps and due times by
// the pictures' presentation timestamps, so pictures reordered by the decoder are due that much later,
// as they must be.
//
// The player keeps to these times to the millisecond: it presents a picture when it falls due (a
// precise timer), or as soon as the worker hands it over when it is due already, and has the surface
// paint it then, not on the next stage frame.
//
// Not thread-safe: the player uses it under its lock. All times are in ms.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace av::detail {

class LivePlayout {
public:
    static constexpr std::int64_t kDefaultFrameIntervalMs = 40;
    static constexpr std::int64_t kMaxDelayMs = 300;
    static constexpr std::int64_t kFollowMsPerSecond = 40;
    static constexpr std::int64_t kWindowMs = 8000;
    static constexpr int kCoveredPerMille = 900;
    // Bounds the needs kept (and their sorting) whatever the picture rate.
    static constexpr std::size_t kMaxNeeds = 1024;
    // Sound heard this long ago still drives the clock.
    static constexpr std::int64_t kAudioHeldMs = 100;

    // Whether a picture has arrived since the start or reset(); before that nothing is due by this rule.
    bool isStarted() const { return m_started; }
    bool isCatchingUp() const { return m_catchingUp; }
    std::int64_t frameIntervalMs() const { return m_frameIntervalMs; }
    // Lateness that costs no delay.
    std::int64_t steadyJitterMs() const { return m_frameIntervalMs / 2; }
    // The playout delay over the base transit.
    std::int64_t delayMs() const { return m_offsetMs - baseMs(); }

    std::int64_t dueWallMs(std::int64_t ptsMs) const { return ptsMs + m_offsetMs; }
    // The media time due at `wallMs`.
    std::int64_t positionMs(std::int64_t wallMs) const { return wallMs - m_offsetMs; }
    // Due more than `slackMs` and the steady jitter ago: the time it belongs at has passed.
    bool isLate(std::int64_t ptsMs, std::int64_t wallMs, std::int64_t slackMs) const
    {
        return dueWallMs(ptsMs) < wallMs - std::max(slackMs, steadyJitterMs());
    }

    // A new stream: the next picture starts again, catching up.
    void reset();
    // A picture's compressed packet (decoding timestamp) arrived at `wallMs`.
    void arrived(std::int64_t timestampMs, std::int64_t wallMs);
    // A picture, decoded and ready at `readyWallMs`, was shown at `wallMs` by a presenter that shows
    // pictures up to `slackMs` off their time.
    void shown(std::int64_t ptsMs, std::int64_t readyWallMs, std::int64_t wallMs, std::int64_t slackMs);
    // The sound of `heardMs` is being heard now.
    void followAudio(std::int64_t heardMs, std::int64_t wallMs);
    // Shrinks the delay, and starts a catch-up when it has grown beyond the bound; true when one starts.
    bool update(std::int64_t wallMs);

private:
    struct Bucket {
        std::int64_t startWallMs;
        std::int64_t minTransitMs;
    };
    // The offset at which a picture would have been on time, by when it was ready.
    struct Need {
        std::int64_t wallMs;
        std::int64_t offsetMs;
    };

    std::int64_t baseMs() const;
    std::int64_t coveredNeedMs() const;
    bool isAudioDriven(std::int64_t wallMs) const;
    void record(std::int64_t transitMs, std::int64_t wallMs);
    void startCatchUp(std::int64_t wallMs);
    void forgetTransits(std::int64_t wallMs);

    bool m_started = false;
    bool m_catchingUp = true;
    std::int64_t m_offsetMs = 0;
    std::int64_t m_frameIntervalMs = kDefaultFrameIntervalMs;
    bool m_intervalKnown = false;
    std::int64_t m_lastTimestampMs = 0;
    std::int64_t m_lastTransitMs = 0;
    std::int64_t m_lastUpdateWallMs = 0;
    std::int64_t m_followCredit = 0; // ms × 1000, so that slow ticks lose nothing to rounding
    std::int64_t m_audioHeardWallMs = 0;
    bool m_audioHeard = false;
    std::deque<Bucket> m_transits; // one per second of arrivals, oldest first
    std::deque<Need> m_needs; // of the pictures shown in the window, oldest first
    mutable std::vector<std::int64_t> m_sorted; // room for coveredNeedMs()
};

} // namespace av::detail
