#include "av/detail/Timeline.h"

#include <gtest/gtest.h>

namespace av::detail {
namespace {

TEST(TimelineTest, PacedBuffersThenPlaysAndReportsEmptyWhenDataStops)
{
    Timeline t;
    std::int64_t wall = 0;
    t.setBufferTimeMs(1000, wall);
    auto push = [&](std::int64_t ms, bool key) {
        t.push(Packet {TagType::Video, ms, key, false, {1}}, wall);
    };
    push(5000, true);
    EXPECT_EQ(t.update(wall), std::nullopt);
    EXPECT_EQ(t.phase(), Timeline::Phase::Buffering);
    EXPECT_FALSE(t.canRelease(wall)) << "nothing is decoded ahead while buffering";
    for (std::int64_t ms = 5040; ms < 6000; ms += 40)
        push(ms, false);
    EXPECT_EQ(t.update(wall), std::nullopt) << "960 ms buffered";
    push(6000, false);
    EXPECT_EQ(t.update(wall), BufferStatus::Full);
    EXPECT_EQ(t.positionMs(wall), 5000) << "playback starts at the first picture";
    EXPECT_EQ(t.bufferLengthMs(wall), 1000);
    EXPECT_TRUE(t.isPictureDue(5000, wall));
    EXPECT_FALSE(t.isPictureDue(5040, wall));

    wall += 500;
    EXPECT_EQ(t.positionMs(wall), 5500);
    EXPECT_TRUE(t.canRelease(wall));
    EXPECT_TRUE(t.isPictureDue(5480, wall));
    EXPECT_FALSE(t.isPictureDue(5520, wall));
    while (t.canRelease(wall))
        EXPECT_LE(t.release().timestampMs, 5500 + Timeline::kLeadMs);

    wall += 501; // past the newest data
    EXPECT_EQ(t.update(wall), BufferStatus::Empty);
    const std::int64_t stoppedAt = t.positionMs(wall);
    wall += 2000;
    EXPECT_EQ(t.positionMs(wall), stoppedAt) << "the clock waits while buffering";
    for (std::int64_t ms = 6040; ms <= 7040; ms += 40)
        push(ms, false);
    EXPECT_EQ(t.update(wall), BufferStatus::Full);
}

TEST(TimelineTest, LiveReportsFullOnDataAndEmptyAfterAStall)
{
    Timeline t;
    std::int64_t wall = 0;
    t.push(Packet {TagType::Video, 0, true, false, {1}}, wall);
    EXPECT_TRUE(t.canRelease(wall)) << "live pictures go to the decoder at once";
    EXPECT_EQ(t.update(wall), BufferStatus::Full);
    t.release();
    t.presented(0);
    wall += Timeline::kLiveStallMs;
    EXPECT_EQ(t.update(wall), std::nullopt);
    wall += 1;
    EXPECT_EQ(t.update(wall), BufferStatus::Empty);
    t.push(Packet {TagType::Video, 540, false, false, {1}}, wall);
    EXPECT_EQ(t.update(wall), BufferStatus::Full);
    t.release();
    t.presented(540);
    EXPECT_EQ(t.positionMs(wall), 540);
}

// Live, the position is the newest media shown or heard; a picture whose composition time is broken
// (here 8,000 s ahead of its decoding time) must not carry it along and hold it there.
// Live, the decoder takes every packet as it comes, so the queue is empty at nearly every update: the
// delay that a late picture grew still shrinks back meanwhile, as far as the pictures' arrivals allow.
TEST(TimelineTest, LiveDelayShrinksWhileNothingWaits)
{
    Timeline t;
    std::int64_t wall = 1000;
    // Past the playout's window, which holds what the late picture needed, and the shrinking after it.
    const int pictures = int((LivePlayout::kWindowMs + 7000) / 33);
    for (int i = 0; i < pictures; ++i) {
        const std::int64_t ms = i * 33;
        // Picture 60 comes 100 ms late; the ones after it on time again.
        const std::int64_t arrival = 1000 + ms + (i == 60 ? 100 : 0);
        for (; wall < arrival; wall += 10)
            t.update(wall);
        t.push(Packet {TagType::Video, ms, i % 30 == 0, false, {1}}, arrival);
        while (t.canRelease(arrival))
            t.release();
        // Shown 2 ms after its time, as a timer on a busy thread does: the waiting is no need.
        t.pictureShown(ms, arrival, std::max(arrival, t.playout().dueWallMs(ms)) + 2, 1);
        if (i == 60) {
            EXPECT_GE(t.playout().delayMs(), 100 - t.playout().steadyJitterMs());
        }
    }
    EXPECT_EQ(t.playout().delayMs(), 0);
}

TEST(TimelineTest, LivePositionIgnoresAPictureFarAheadOfTheData)
{
    Timeline t;
    t.push(Packet {TagType::Video, 1000, true, false, {1}}, 0);
    t.release();
    t.presented(1000 + 8'000'000);
    EXPECT_EQ(t.positionMs(0), 1000);
    t.push(Packet {TagType::Video, 1040, false, false, {1}}, 0);
    t.release();
    t.presented(1080); // an ordinary composition offset
    EXPECT_EQ(t.positionMs(0), 1080);
}

TEST(TimelineTest, PicturesBeforeTheFirstKeyframeAreDropped)
{
    Timeline t;
    EXPECT_EQ(t.push(Packet {TagType::Video, 0, false, true, {1}}, 0), Timeline::PushResult::Queued)
        << "decoder configuration";
    EXPECT_EQ(t.push(Packet {TagType::Video, 40, false, false, {1}}, 0), Timeline::PushResult::Dropped);
    EXPECT_EQ(t.push(Packet {TagType::Video, 80, true, false, {1}}, 0), Timeline::PushResult::Queued);
    EXPECT_EQ(t.push(Packet {TagType::Video, 120, false, false, {1}}, 0), Timeline::PushResult::Queued);
    t.flush();
    EXPECT_EQ(t.push(Packet {TagType::Video, 160, false, false, {1}}, 0), Timeline::PushResult::Dropped)
        << "after a flush the decoder needs a keyframe again";
}

// A backlog far beyond the buffer time is dropped up to the newest keyframe that still leaves the buffer
// time in hand; decoder configuration survives.
TEST(TimelineTest, CatchUpSkipsToAKeyframe)
{
    struct Case {
        std::int64_t bufferTimeMs;
        std::int64_t expectedPositionMs;
    };
    for (const Case c : {Case {0, 4800}, Case {500, 4400}, Case {2000, 2800}}) {
        SCOPED_TRACE(c.bufferTimeMs);
        Timeline t;
        std::int64_t wall = 0;
        t.setBufferTimeMs(c.bufferTimeMs, wall);
        t.push(Packet {TagType::Video, 0, true, true, {9}}, wall); // configuration
        // Five seconds arrive at once; a keyframe every 400 ms.
        for (std::int64_t ms = 0; ms <= 5000; ms += 40) {
            t.push(Packet {TagType::Video, ms, ms % 400 == 0, false, {1}}, wall);
            t.push(Packet {TagType::Audio, ms, true, false, {2}}, wall);
        }
        EXPECT_EQ(t.update(wall), BufferStatus::Full);
        EXPECT_EQ(t.catchUps(), 1u);
        if (c.bufferTimeMs > 0) {
            EXPECT_EQ(t.positionMs(wall), c.expectedPositionMs);
        }
        ASSERT_TRUE(t.canRelease(wall));
        const Packet config = t.release();
        EXPECT_TRUE(config.config);
        const Packet first = t.release();
        EXPECT_EQ(first.timestampMs, c.expectedPositionMs);
        EXPECT_TRUE(first.keyframe);
        EXPECT_EQ(first.type, TagType::Video);
        EXPECT_EQ(t.update(wall), std::nullopt);
        EXPECT_EQ(t.catchUps(), 1u) << "what is left is within bounds";
    }
}

// Live: a burst beyond the bounds is not handed to the decoder before the catch-up skips it, unless
// there is no later keyframe to skip to.
TEST(TimelineTest, LiveHoldsABacklogBackForTheCatchUp)
{
    struct Case {
        std::int64_t keyframeEveryMs;
        std::int64_t firstReleasedMs;
    };
    for (const Case c : {Case {400, 2800}, Case {100'000, 40}}) {
        SCOPED_TRACE(c.keyframeEveryMs);
        Timeline t;
        const std::int64_t wall = 0;
        t.push(Packet {TagType::Video, 0, true, false, {1}}, wall);
        EXPECT_EQ(t.update(wall), BufferStatus::Full);
        t.release();
        for (std::int64_t ms = 40; ms <= 3000; ms += 40)
            t.push(Packet {TagType::Video, ms, ms % c.keyframeEveryMs == 0, false, {1}}, wall);
        const bool skips = c.firstReleasedMs > 40;
        EXPECT_EQ(t.canRelease(wall), !skips);
        t.update(wall);
        EXPECT_EQ(t.catchUps(), skips ? 1u : 0u);
        ASSERT_TRUE(t.canRelease(wall));
        EXPECT_EQ(t.release().timestampMs, c.firstReleasedMs);
    }
}

TEST(TimelineTest, PauseHoldsTheClockAndCatchesUpOnResume)
{
    Timeline t;
    std::int64_t wall = 0;
    t.setBufferTimeMs(500, wall);
    std::int64_t next = 0;
    auto deliver = [&](std::int64_t until) {
        for (; next <= until; next += 40)
            t.push(Packet {TagType::Video, next, next % 400 == 0, false, {1}}, wall);
    };
    deliver(520);
    EXPECT_EQ(t.update(wall), BufferStatus::Full);
    t.pause(wall);
    wall += 10'000;
    deliver(10'500); // the live stream goes on while paused
    EXPECT_EQ(t.update(wall), std::nullopt);
    EXPECT_EQ(t.positionMs(wall), 0);
    EXPECT_FALSE(t.canRelease(wall));
    EXPECT_FALSE(t.isPictureDue(0, wall));
    t.resume(wall);
    t.update(wall);
    EXPECT_EQ(t.positionMs(wall), 9600) << "newest keyframe at least the buffer time before the newest data";
}

TEST(TimelineTest, TimestampsJumpingBackStartANewTimeline)
{
    Timeline t;
    std::int64_t wall = 0;
    t.setBufferTimeMs(100, wall);
    for (std::int64_t ms = 60'000; ms <= 60'200; ms += 40)
        t.push(Packet {TagType::Video, ms, ms == 60'000, false, {1}}, wall);
    t.update(wall);
    EXPECT_EQ(t.push(Packet {TagType::Video, 0, true, false, {1}}, wall), Timeline::PushResult::NewTimeline);
    EXPECT_EQ(t.positionMs(wall), 0);
    EXPECT_EQ(t.bufferLengthMs(wall), 0);
    ASSERT_TRUE(t.hasQueued());
}

TEST(TimelineTest, EndOfStreamPlaysOutThenEnds)
{
    Timeline t;
    std::int64_t wall = 0;
    t.setBufferTimeMs(3000, wall);
    t.push(Packet {TagType::Video, 0, true, false, {1}}, wall);
    t.push(Packet {TagType::Video, 40, false, false, {1}}, wall);
    EXPECT_EQ(t.update(wall), std::nullopt);
    t.endOfStream();
    EXPECT_EQ(t.update(wall), BufferStatus::Full) << "no more data comes: play what there is";
    wall += 41;
    EXPECT_EQ(t.update(wall), BufferStatus::Empty);
    EXPECT_EQ(t.phase(), Timeline::Phase::Ended);
    wall += 1000;
    EXPECT_EQ(t.update(wall), std::nullopt);
}

// Whatever a server sends while nothing is decoded (paused, or buffering on timestamps that never
// advance), what the queue holds stays within its bound: configuration, which catch-up never drops
// (only the newest of a run of them can reach the decoder before a frame), frames with no later
// keyframe to skip to, and packets so small that their bookkeeping outweighs their bodies.
TEST(TimelineTest, FloodsStayWithinTheQueueBound)
{
    struct Case {
        const char* name;
        std::int64_t bufferTimeMs;
        bool paused;
        TagType type;
        bool config;
        std::size_t bodyBytes;
    };
    const Case cases[] = {
        {"configuration, paused live stream", 0, true, TagType::Audio, true, 256 * 1024},
        {"configuration, buffering", 1000, false, TagType::Video, true, 256 * 1024},
        {"pictures after one keyframe, paused live stream", 0, true, TagType::Video, false, 64 * 1024},
        {"tiny sound frames, paused live stream", 0, true, TagType::Audio, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t;
        std::int64_t wall = 0;
        t.setBufferTimeMs(c.bufferTimeMs, wall);
        t.push(Packet {TagType::Video, 0, true, false, {1}}, wall);
        t.update(wall);
        if (c.paused)
            t.pause(wall);
        const std::size_t cost = c.bodyBytes + sizeof(Packet);
        const std::size_t perTick = std::max<std::size_t>(1, 64 * 1024 / cost); // what one read brings
        for (std::size_t held = 0, n = 1; held <= Timeline::kMaxQueueBytes * 5 / 4; held += cost, ++n) {
            t.push(Packet {c.type, 0, c.type == TagType::Audio, c.config,
                       std::vector<std::uint8_t>(c.bodyBytes)},
                wall);
            if (n % perTick == 0) {
                wall += 10;
                t.update(wall);
            }
        }
        t.resume(wall);
        t.setBufferTimeMs(0, wall);
        std::size_t held = 0;
        while (t.canRelease(wall))
            held += t.release().body.size() + sizeof(Packet);
        EXPECT_LE(held, Timeline::kMaxQueueBytes);
    }
}

} // namespace
} // namespace av::detail
