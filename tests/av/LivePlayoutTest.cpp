#include "av/detail/LivePlayout.h"

#include "av/detail/MediaClock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace av::detail {
namespace {

constexpr std::int64_t kFrameMs = 33;
constexpr std::int64_t kSlackMs = 1; // the player shows a picture within a millisecond of its time
constexpr std::int64_t kJitterMs = kFrameMs / 2; // LivePlayout::steadyJitterMs() at 30 pictures a second

// A live stream at 30 pictures a second on a hand-stepped wall clock that runs in 1 ms ticks:
// `transitMs(i)` says how long picture i takes to arrive, and each is decoded `decodeMs` after it
// arrived. Each tick, what arrived meanwhile is handed over with its arrival time, and every decoded
// picture due within the slack is shown, as the player's presenter does; a stale picture of a catch-up
// is dropped while a newer one has come. The test looks at when each was due and shown.
struct Stream {
    struct Picture {
        std::int64_t ptsMs;
        std::int64_t arrivedWallMs;
        std::int64_t dueWallMs = 0;
        std::int64_t shownWallMs = 0;
    };

    LivePlayout playout;
    std::int64_t wallMs = 100'000;
    std::int64_t startWallMs = 100'000; // the wall time at which the sender took picture 0
    std::int64_t ptsOffsetMs = 0; // added to the timestamps of the pictures sent from now on
    std::int64_t decodeMs = 0;
    std::vector<Picture> coming; // by arrival
    std::vector<Picture> arrived;
    std::vector<Picture> shown;
    int catchUps = 0;

    // Sends pictures [from, to) and runs the clock until the last has arrived.
    template<class Transit> void run(int from, int to, Transit transitMs)
    {
        for (int i = from; i < to; ++i) {
            // One TCP stream: nothing overtakes what was sent before it.
            const std::int64_t arrival = std::max(startWallMs + i * kFrameMs + transitMs(i), m_lastArrivalMs);
            coming.push_back({i * kFrameMs + ptsOffsetMs, arrival});
            m_lastArrivalMs = arrival;
        }
        while (!coming.empty())
            tick();
    }
    // Runs the clock until every picture that arrived has shown or was dropped.
    void finish()
    {
        while (!arrived.empty())
            tick();
    }
    void tick()
    {
        while (!coming.empty() && coming.front().arrivedWallMs <= wallMs) {
            playout.arrived(coming.front().ptsMs, coming.front().arrivedWallMs);
            arrived.push_back(coming.front());
            coming.erase(coming.begin());
        }
        catchUps += playout.update(wallMs);
        std::erase_if(arrived, [&](Picture& p) {
            if (p.arrivedWallMs + decodeMs > wallMs)
                return false;
            if (playout.isCatchingUp() && playout.isLate(p.ptsMs, wallMs, kSlackMs) && &p != &arrived.back())
                return true; // stale: decoded for the newer ones, never shown
            if (playout.dueWallMs(p.ptsMs) > wallMs + kSlackMs)
                return false;
            p.dueWallMs = playout.dueWallMs(p.ptsMs);
            p.shownWallMs = wallMs;
            shown.push_back(p);
            playout.shown(p.ptsMs, p.arrivedWallMs + decodeMs, wallMs, kSlackMs);
            return true;
        });
        wallMs += 1;
    }

private:
    std::int64_t m_lastArrivalMs = 0;
};

bool nearFrameInterval(std::int64_t stepMs)
{
    // Following the need takes at most 40 ms a second: under 2 ms a picture.
    return stepMs >= kFrameMs - 2 && stepMs <= kFrameMs + 2;
}

// Steady arrival has no playout delay over the time decoding takes: every picture shows as soon as it
// is ready. Jitter that most pictures share (a sender that paces its pictures unevenly) is covered, so
// that they show evenly; a few pictures late by no more than the jitter cost no delay.
TEST(LivePlayoutTest, TheDelayCoversWhatMostPicturesNeed)
{
    enum class Shown { WhenReady, Evenly };
    struct Case {
        const char* name;
        std::int64_t (*transitMs)(int);
        std::int64_t decodeMs;
        std::int64_t delayMs;
        Shown shown;
    };
    const Case cases[] = {
        {"even", [](int) -> std::int64_t { return 5; }, 0, 0, Shown::WhenReady},
        {"even, decoded in 4 ms", [](int) -> std::int64_t { return 5; }, 4, 4, Shown::WhenReady},
        {"uneven pacing", [](int i) -> std::int64_t { return 5 + (i % 3) * 5; }, 2, 12, Shown::Evenly},
        {"one in 20 late by the jitter", [](int i) -> std::int64_t { return 5 + (i % 20 == 3) * kJitterMs; },
            0, 0, Shown::WhenReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Stream s;
        s.decodeMs = c.decodeMs;
        s.run(0, 300, c.transitMs);
        s.finish();
        ASSERT_EQ(s.shown.size(), 300u);
        EXPECT_EQ(s.catchUps, 0);
        EXPECT_EQ(s.playout.delayMs(), c.delayMs);
        for (std::size_t i = 60; i < s.shown.size(); ++i) {
            const Stream::Picture& p = s.shown[i];
            if (c.shown == Shown::WhenReady)
                EXPECT_LE(p.shownWallMs, p.arrivedWallMs + c.decodeMs + kSlackMs) << "picture " << i;
            else
                EXPECT_NEAR(p.shownWallMs - s.shown[i - 1].shownWallMs, kFrameMs, kSlackMs)
                    << "picture " << i;
        }
    }
}

// Decoding that takes longer than the jitter allows grows the delay once, to what decoding takes: the
// pictures show as soon as decoded, evenly, and the delay neither grows again nor swings when the
// window moves on.
TEST(LivePlayoutTest, SlowDecodingGrowsTheDelayOnce)
{
    Stream s;
    s.decodeMs = 2 * kJitterMs;
    s.run(0, 600, [](int) { return 5; });
    s.finish();
    ASSERT_EQ(s.shown.size(), 600u);
    EXPECT_EQ(s.catchUps, 0);
    int grown = 0;
    for (std::size_t i = 1; i < s.shown.size(); ++i) {
        const Stream::Picture& p = s.shown[i];
        grown += p.dueWallMs - s.shown[i - 1].dueWallMs > kFrameMs + 2;
        if (i >= 30) {
            EXPECT_LE(p.shownWallMs, p.arrivedWallMs + s.decodeMs + kSlackMs) << "picture " << i;
            EXPECT_NEAR(p.shownWallMs - s.shown[i - 1].shownWallMs, kFrameMs, 1) << "picture " << i;
        }
    }
    EXPECT_EQ(grown, 1);
    EXPECT_LE(s.playout.delayMs(), s.decodeMs);
}

// Pictures that arrive together (a relay that writes in batches, a congested link) each still show at
// their own time (the first of a burst within the jitter), one frame interval apart, with no catch-up
// and no more delay than the bursts need.
TEST(LivePlayoutTest, BurstyArrivalShowsEveryPictureAtItsTime)
{
    for (const int burst : {1, 2, 3, 5}) {
        SCOPED_TRACE(burst);
        Stream s;
        s.run(0, 30, [](int) { return 5; });
        // Picture i waits for the last one of its burst.
        s.run(30, 330, [&](int i) { return 5 + (burst - 1 - i % burst) * kFrameMs; });
        s.finish();
        ASSERT_EQ(s.shown.size(), 330u);
        EXPECT_EQ(s.catchUps, 0);
        for (std::size_t i = 90; i < s.shown.size(); ++i) { // a second after the bursts began
            EXPECT_TRUE(nearFrameInterval(s.shown[i].dueWallMs - s.shown[i - 1].dueWallMs))
                << "picture " << i;
            EXPECT_LE(s.shown[i].shownWallMs - s.shown[i].dueWallMs, kJitterMs)
                << "picture " << i << " was late";
        }
        EXPECT_LE(s.playout.delayMs(), (burst - 1) * kFrameMs);
    }
}

// There is no delay at first; a path that turns slower grows it at once by the lateness (no picture is
// lost); when the path is fast again, the delay shrinks back slowly, to none.
TEST(LivePlayoutTest, SteadyLatenessGrowsTheDelayWhichShrinksBackSlowly)
{
    Stream s;
    s.run(0, 60, [](int) { return 5; });
    EXPECT_EQ(s.playout.delayMs(), 0);

    s.run(60, 240, [](int) { return 5 + 120; });
    const std::int64_t grown = s.playout.delayMs();
    EXPECT_EQ(grown, 120);
    s.run(240, 420, [](int) { return 5; });
    EXPECT_EQ(s.playout.delayMs(), grown) << "the window still holds the slow pictures";
    s.run(420, 840, [](int) { return 5; });
    EXPECT_EQ(s.playout.delayMs(), 0);
    s.finish();

    ASSERT_EQ(s.shown.size(), 840u) << "neither growing nor shrinking loses a picture";
    EXPECT_EQ(s.catchUps, 0);
    std::int64_t longest = 0;
    for (std::size_t i = 1; i < s.shown.size(); ++i) {
        const std::int64_t step = s.shown[i].dueWallMs - s.shown[i - 1].dueWallMs;
        if (i != 60) {
            EXPECT_TRUE(nearFrameInterval(step)) << "picture " << i;
        }
        longest = std::max(longest, step);
    }
    EXPECT_EQ(longest, kFrameMs + 120) << "one pause, the size of the lateness";
}

// A stall longer than the bound, then everything held back at once: one catch-up, the stale pictures of
// the backlog are not shown, and the stream is back to no delay.
TEST(LivePlayoutTest, ALongStallCatchesUp)
{
    Stream s;
    s.run(0, 30, [](int) { return 5; });
    // Nothing gets through for 1.5 s after picture 30 was taken.
    s.run(30, 150, [](int i) { return std::max<std::int64_t>(5, 30 * kFrameMs + 1500 - i * kFrameMs); });
    EXPECT_EQ(s.catchUps, 1);
    EXPECT_FALSE(s.playout.isCatchingUp());
    EXPECT_LE(s.playout.delayMs(), kJitterMs);
    s.run(150, 210, [](int) { return 5; });
    s.finish();
    EXPECT_LE(s.shown.size(), 210u - 40u) << "the backlog was shown late";
    EXPECT_EQ(s.shown.back().ptsMs, 209 * kFrameMs);
    EXPECT_EQ(s.catchUps, 1);
    for (std::size_t i = s.shown.size() - 100; i < s.shown.size(); ++i)
        EXPECT_TRUE(nearFrameInterval(s.shown[i].dueWallMs - s.shown[i - 1].dueWallMs)) << "picture " << i;
}

// A stall within the bound is absorbed: every picture shows, later by the stall, none is dropped.
TEST(LivePlayoutTest, AShortStallIsAbsorbed)
{
    Stream s;
    s.run(0, 30, [](int) { return 5; });
    s.run(30, 90, [](int i) { return std::max<std::int64_t>(5, 36 * kFrameMs - i * kFrameMs); });
    s.finish();
    EXPECT_EQ(s.shown.size(), 90u);
    EXPECT_EQ(s.catchUps, 0);
}

// A relay's cached group of pictures arrives at once when a player joins, oldest first: the playout
// starts at the newest of them, the stale ones are not shown, and this start counts as no catch-up.
TEST(LivePlayoutTest, AJoinBurstStartsAtTheNewestPicture)
{
    for (const int cached : {5, 30, 59}) {
        SCOPED_TRACE(cached);
        Stream s;
        s.startWallMs = s.wallMs - cached * kFrameMs; // the cached pictures were taken before the join
        s.run(0, cached + 60, [&](int i) { return i < cached ? (cached - i) * kFrameMs : 5; });
        s.finish();
        EXPECT_GE(s.shown.size(), 60u);
        EXPECT_LE(s.shown.size(), 61u) << "more than the newest cached picture";
        EXPECT_EQ(s.playout.delayMs(), 0);
        EXPECT_EQ(s.catchUps, 0);
    }
}

// Timestamps that jump (an encoder restarted without a new timeline): a jump ahead, or back by less
// than starts a new timeline, costs one catch-up; then pictures show at their time again.
TEST(LivePlayoutTest, TimestampsThatJumpCostOneCatchUp)
{
    for (const std::int64_t jumpMs : {std::int64_t {10'000}, std::int64_t {-1500}}) {
        SCOPED_TRACE(jumpMs);
        Stream s;
        s.run(0, 60, [](int) { return 5; });
        s.ptsOffsetMs = jumpMs;
        s.run(60, 180, [](int) { return 5; });
        s.finish();
        EXPECT_EQ(s.catchUps, 1);
        EXPECT_GE(s.shown.size(), 178u);
        EXPECT_LE(s.playout.delayMs(), kJitterMs);
        for (std::size_t i = s.shown.size() - 100; i < s.shown.size(); ++i)
            EXPECT_TRUE(nearFrameInterval(s.shown[i].dueWallMs - s.shown[i - 1].dueWallMs))
                << "picture " << i;
    }
}

// A sender whose clock runs 0.1 % slower or faster than ours, for 20 minutes: the delay stays within the
// jitter and no catch-up happens.
TEST(LivePlayoutTest, NoDriftOverTwentyMinutes)
{
    for (const double rate : {0.999, 1.001}) {
        SCOPED_TRACE(rate);
        LivePlayout playout;
        std::int64_t maxDelay = 0;
        int catchUps = 0;
        for (int i = 0; i < 20 * 60 * 30; ++i) {
            const std::int64_t pts = i * kFrameMs;
            const std::int64_t wall =
                100'000 + static_cast<std::int64_t>(static_cast<double>(pts) * rate) + 5;
            playout.arrived(pts, wall);
            catchUps += playout.update(wall);
            playout.shown(pts, wall, std::max(wall, playout.dueWallMs(pts)), kSlackMs);
            if (i > 30 * 10)
                maxDelay = std::max(maxDelay, playout.delayMs());
        }
        EXPECT_EQ(catchUps, 0);
        EXPECT_LE(maxDelay, kJitterMs);
    }
}

// Sound heard on a device is the clock: the offset follows it, and arrivals do not move it meanwhile;
// once no sound has been heard for a while, the pictures' own rule holds again.
TEST(LivePlayoutTest, HeardSoundDrivesTheClock)
{
    LivePlayout playout;
    playout.arrived(0, 1000);
    playout.shown(0, 1000, 1000, kSlackMs);
    playout.followAudio(-100, 1000); // the device plays 60 ms behind the pictures' due time
    EXPECT_EQ(playout.positionMs(1000), -100);
    playout.followAudio(200, 1300);
    playout.arrived(33, 1300); // late by far more than the delay
    EXPECT_EQ(playout.positionMs(1300), 200) << "arrivals do not grow the offset";
    playout.followAudio(200 + kAudioSyncMs, 1300);
    EXPECT_EQ(playout.positionMs(1300), 200) << "within kAudioSyncMs the clock stays";
    playout.followAudio(250, 1300);
    EXPECT_EQ(playout.positionMs(1300), 250);

    const std::int64_t quiet = 1300 + LivePlayout::kAudioHeldMs + 1;
    playout.arrived(66, quiet);
    EXPECT_EQ(playout.dueWallMs(66), quiet);
}

// A picture shown later than the presenter's slack and the jitter (decoding ran late) moves the later
// pictures back by that much, so that they are on time again; within both nothing moves.
TEST(LivePlayoutTest, PicturesShownLateGrowTheDelay)
{
    struct Case {
        std::int64_t slackMs;
        std::int64_t latenessMs;
        std::int64_t grownMs;
    };
    const Case cases[] = {
        {1, 1, 0},
        {1, kJitterMs, 0},
        {1, kJitterMs + 1, kJitterMs + 1},
        {20, 20, 0}, // a presenter on 25 Hz frames
        {20, 21, 21},
        {1, 25, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latenessMs);
        LivePlayout playout;
        playout.arrived(0, 1000);
        playout.shown(0, 1000, 1000, c.slackMs); // on time: the start is over
        EXPECT_FALSE(playout.isCatchingUp());
        playout.arrived(33, 1033);
        const std::int64_t due = playout.dueWallMs(33);
        playout.shown(33, 1033, due + c.latenessMs, c.slackMs);
        EXPECT_EQ(playout.dueWallMs(33), due + c.grownMs);
    }
}

} // namespace
} // namespace av::detail
