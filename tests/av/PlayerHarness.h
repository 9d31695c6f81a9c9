#pragma once

// Driving a Player from a test: a hand-moved wall clock, feeding an FLV file's tags as a live server
// would (every tag whose time has come), and letting the worker and the main thread's timers run.

#include "MediaFiles.h"
#include "av/Player.h"
#include "av/VideoSurface.h"
#include "display/OffscreenHost.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace av::test {

class ManualTime {
public:
    Player::TimeSource source()
    {
        return [this] { return m_now.load(); };
    }
    std::int64_t now() const { return m_now.load(); }
    void advance(std::int64_t ms) { m_now += ms; }

private:
    std::atomic<std::int64_t> m_now {1'000'000};
};

// Runs the event loop for `ms` of real time.
inline void spin(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    } while (timer.elapsed() < ms);
}

template<class Predicate> bool spinUntil(Predicate done, int timeoutMs = 10000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(1);
    }
    return true;
}

// As spinUntil, with the player's clock running meanwhile: live pictures show at their own time, so a
// test that stopped feeding lets the clock reach the last of them.
template<class Predicate> bool spinUntilWithTime(ManualTime& time, Predicate done, int timeoutMs = 10000)
{
    return spinUntil(
        [&] {
            time.advance(1);
            return done();
        },
        timeoutMs);
}

class Feed {
public:
    explicit Feed(std::vector<FileTag> tags)
        : m_tags(std::move(tags))
    { }
    // Hands the player every tag up to `timestampMs` that it has not had yet.
    void upTo(MediaSink& sink, std::int64_t timestampMs)
    {
        for (; m_next < m_tags.size() && m_tags[m_next].timestampMs <= timestampMs; ++m_next) {
            const FileTag& tag = m_tags[m_next];
            if (tag.type == 9)
                sink.videoTag(tag.body, tag.timestampMs);
            else if (tag.type == 8)
                sink.audioTag(tag.body, tag.timestampMs);
        }
    }
    bool done() const { return m_next == m_tags.size(); }
    // Video tags handed over that a player decodes (not the AVC end of sequence or a command frame).
    int videoTagsDelivered() const
    {
        return static_cast<int>(std::count_if(
            m_tags.begin(), m_tags.begin() + static_cast<std::ptrdiff_t>(m_next), [](const FileTag& tag) {
                if (tag.type != 9 || tag.body.empty() || (tag.body[0] >> 4) == 5)
                    return false;
                return !((tag.body[0] & 0x0f) == 7 && tag.body.size() > 1 && tag.body[1] == 2);
            }));
    }

    // Coded pictures in the file (up to a time), and the presentation time of the last one shown.
    int pictures(std::int64_t upToMs = std::numeric_limits<std::int64_t>::max()) const
    {
        int count = 0;
        for (const FileTag& tag : m_tags)
            count += tag.timestampMs <= upToMs && isPicture(tag);
        return count;
    }
    std::int64_t lastPictureMs() const
    {
        std::int64_t last = -1;
        for (const FileTag& tag : m_tags) {
            if (!isPicture(tag))
                continue;
            std::int64_t pts = tag.timestampMs;
            if ((tag.body[0] & 0x0f) == 7) {
                const std::uint32_t raw =
                    std::uint32_t(tag.body[2]) << 16 | std::uint32_t(tag.body[3]) << 8 | tag.body[4];
                pts += (raw & 0x800000) ? std::int64_t(raw) - 0x1000000 : std::int64_t(raw);
            }
            last = std::max(last, pts);
        }
        return last;
    }

private:
    static bool isPicture(const FileTag& tag)
    {
        return tag.type == 9 && !tag.body.empty() && (tag.body[0] >> 4) != 5
            && !((tag.body[0] & 0x0f) == 7 && (tag.body.size() < 2 || tag.body[1] != 1));
    }

    std::vector<FileTag> m_tags;
    std::size_t m_next = 0;
};

// A live stream shown on a stage, its tags handed over the way `deliver` says: every stage frame moves
// the player's clock by one frame interval, and the frame is presented once the worker has decoded what
// had come (a hand-stepped clock with a real worker, never outrun by the clock).
struct StagedLive {
    StagedLive(std::vector<FileTag> tags, QSize surfaceSize)
        : feed(std::move(tags))
        , host(surfaceSize)
    {
        surface = host.stage().addChild(std::make_unique<VideoSurface>(surfaceSize));
        surface->attach(player);
        host.render(); // the surface learns the size it is shown at
    }
    // `deliver(elapsedMs)`: the time up to which the tags have come by then, or none.
    template<class Deliver> void run(std::int64_t untilMs, Deliver deliver)
    {
        for (; elapsedMs <= untilMs; elapsedMs += kFrameMs) {
            if (const std::optional<std::int64_t> upTo = deliver(elapsedMs))
                feed.upTo(player, *upTo);
            frame();
        }
    }
    // Runs frames until `done`, for at most ten seconds of the player's clock.
    template<class Predicate> bool runUntil(Predicate done)
    {
        for (int frames = 0; frames < 500; ++frames) {
            if (done())
                return true;
            frame();
        }
        return done();
    }
    void frame()
    {
        // Every picture that can come out of the decoder by now has, unless the worker waits for room.
        const auto delivered = std::uint64_t(feed.videoTagsDelivered());
        spinUntil([&] {
            const Player::Stats stats = player.stats();
            return stats.videoPacketsDecoded >= delivered
                || stats.picturesWaiting >= Player::kMaxPicturesWaiting;
        });
        spin(1);
        time.advance(kFrameMs);
        host.advanceFrames(1);
    }

    static constexpr std::int64_t kFrameMs = 20; // the stage's 50 frames a second
    ManualTime time;
    Player player {time.source(), Player::Sound::Off};
    Feed feed;
    display::OffscreenHost host;
    VideoSurface* surface = nullptr;
    std::int64_t elapsedMs = 0;
};

} // namespace av::test
