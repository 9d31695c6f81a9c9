#include "av/Player.h"

#include "MediaFiles.h"
#include "PlayerHarness.h"
#include "av/VideoSurface.h"

#include <gtest/gtest.h>

namespace av::test {
namespace {

const Recipe kAvcAac {"avc_aac", {"-c:v", "libx264", "-preset", "veryfast", "-g", "25", "-c:a", "aac"}};
const Recipe kFlv1Mp3 {"flv1_mp3", {"-c:v", "flv", "-g", "25", "-c:a", "libmp3lame", "-ar", "22050"}};
const Recipe kFlv1Nellymoser {
    "flv1_nellymoser", {"-c:v", "flv", "-g", "25", "-c:a", "nellymoser", "-ar", "22050"}};
const Recipe kScreenPcm {
    "screen_pcm", {"-c:v", "flashsv", "-g", "25", "-c:a", "pcm_s16le", "-ar", "11025"}, 160, 120};
// One second at 60 pictures a second: more pictures within the decoding lead than may be in flight.
const Recipe kAvc60 {
    "avc_60", {"-c:v", "libx264", "-preset", "veryfast", "-g", "30", "-an"}, 160, 120, 60, 1};
// Five seconds with a keyframe every 12 pictures (480 ms), for stalls and bursts.
const Recipe kAvcLong {
    "avc_long", {"-c:v", "libx264", "-preset", "veryfast", "-g", "12", "-c:a", "aac"}, 320, 240, 25, 5};

std::vector<FileTag> tagsOf(const Recipe& recipe)
{
    const QString path = mediaFile(recipe);
    if (path.isEmpty())
        return {};
    return readFlv(path).value_or(std::vector<FileTag> {});
}

struct StatusLog {
    std::vector<BufferStatus> statuses;
    void attach(Player& player)
    {
        player.setBufferStatusHandler([this](BufferStatus status) { statuses.push_back(status); });
    }
    int count(BufferStatus status) const
    {
        return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
    }
};

class PlayerDecodeTest : public testing::TestWithParam<Recipe> { };

// Live (buffer time 0): every picture of the stream is decoded, each shows at the picture's own size,
// and the last one shows once the stream ends.
TEST_P(PlayerDecodeTest, DecodesEveryPictureAtItsOwnSize)
{
    const Recipe& recipe = GetParam();
    const std::vector<FileTag> tags = tagsOf(recipe);
    ASSERT_FALSE(tags.empty()) << "ffmpeg could not make " << recipe.name;
    // Shown at the picture's own size: scaling leaves it as it is.
    StagedLive live(tags, QSize(recipe.width, recipe.height));
    Player& player = live.player;
    const VideoSurface& surface = *live.surface;
    StatusLog log;
    log.attach(player);

    Feed& feed = live.feed;
    live.run(tags.back().timestampMs, [](std::int64_t elapsed) { return std::optional(elapsed); });
    player.streamEof();
    const int pictures = feed.pictures();
    EXPECT_EQ(pictures, static_cast<int>(recipe.fps * recipe.seconds));
    const std::int64_t lastMs = feed.lastPictureMs();
    ASSERT_TRUE(live.runUntil([&] { return player.stats().lastPictureMs == lastMs; }))
        << "last picture shown: " << player.stats().lastPictureMs;

    const Player::Stats stats = player.stats();
    EXPECT_EQ(stats.picturesDecoded, static_cast<std::uint64_t>(pictures));
    EXPECT_EQ(stats.decodeErrors, 0u);
    EXPECT_GT(stats.audioFramesDecoded, 0u);
    EXPECT_GE(stats.picturesShown, 1u);
    EXPECT_EQ(surface.videoWidth(), recipe.width);
    EXPECT_EQ(surface.videoHeight(), recipe.height);
    EXPECT_EQ(surface.picture().size(), QSize(recipe.width, recipe.height));
    ASSERT_FALSE(log.statuses.empty());
    EXPECT_EQ(log.statuses.front(), BufferStatus::Full);
    spinUntil([&] { return log.count(BufferStatus::Empty) == 1; }, 2000);
    EXPECT_EQ(log.statuses.back(), BufferStatus::Empty) << "the end of the stream empties the buffer";
}

INSTANTIATE_TEST_SUITE_P(FlvCodecs, PlayerDecodeTest,
    testing::Values(kAvcAac, kFlv1Mp3, kFlv1Nellymoser, kScreenPcm),
    [](const testing::TestParamInfo<Recipe>& param) { return std::string(param.param.name); });

// Buffer time 1 s: nothing shows until a second is buffered, then pictures follow the clock.
TEST(PlayerTimingTest, BuffersThenPlaysPacedByTimestamps)
{
    const std::vector<FileTag> tags = tagsOf(kAvcAac);
    ASSERT_FALSE(tags.empty());
    ManualTime time;
    Player player(time.source(), Player::Sound::Off);
    player.setBufferTime(1.0);
    StatusLog log;
    log.attach(player);

    Feed feed(tags);
    std::int64_t fullAt = -1;
    double fpsWhilePlaying = 0;
    for (std::int64_t elapsed = 0; elapsed <= 3400; elapsed += 20) {
        feed.upTo(player, elapsed);
        if (feed.done())
            player.streamEof();
        spin(11);
        if (fullAt < 0 && log.count(BufferStatus::Full) > 0)
            fullAt = elapsed;
        const Player::Stats stats = player.stats();
        if (fullAt < 0)
            EXPECT_EQ(stats.picturesShown, 0u) << "at " << elapsed << " ms, before the buffer was full";
        else
            EXPECT_LE(stats.lastPictureMs, std::llround(player.time() * 1000)) << "a picture shown early";
        if (elapsed == 2000) {
            EXPECT_NEAR(player.time(), 1.0, 0.06);
            EXPECT_NEAR(player.bufferLength(), 1.0, 0.1);
            fpsWhilePlaying = player.currentFps();
        }
        time.advance(20);
    }
    EXPECT_GE(fullAt, 1000);
    EXPECT_LE(fullAt, 1060);
    EXPECT_NEAR(fpsWhilePlaying, 25, 3);
    const Player::Stats stats = player.stats();
    EXPECT_GE(stats.picturesShown, 45u) << "pictures skipped while the clock ran";
    EXPECT_EQ(stats.lastPictureMs, feed.lastPictureMs());
    EXPECT_EQ(log.statuses, (std::vector {BufferStatus::Full, BufferStatus::Empty}));
}

// Paced at a high frame rate, each picture shows when the clock reaches it: the worker waits for a free
// picture slot rather than the oldest picture being dropped before it falls due.
TEST(PlayerTimingTest, PacedPlaybackShowsThePicturesOfAFastStream)
{
    const std::vector<FileTag> tags = tagsOf(kAvc60);
    ASSERT_FALSE(tags.empty());
    ManualTime time;
    Player player(time.source(), Player::Sound::Off);
    player.setBufferTime(0.3);
    Feed feed(tags);
    for (std::int64_t elapsed = 0; elapsed <= 1500; elapsed += 10) {
        feed.upTo(player, elapsed);
        if (feed.done())
            player.streamEof();
        spin(12); // at least one tick of the player's 10 ms timer
        time.advance(10);
    }
    EXPECT_GE(player.stats().picturesShown, static_cast<std::uint64_t>(feed.pictures() * 9 / 10));
}

// A stall, then everything that was held back arrives at once: the player skips to a keyframe near
// the newest data instead of playing the whole backlog late.
TEST(PlayerTimingTest, CatchesUpAfterAStall)
{
    const std::vector<FileTag> tags = tagsOf(kAvcLong);
    ASSERT_FALSE(tags.empty());
    for (const double bufferTime : {0.0, 0.5}) {
        SCOPED_TRACE(bufferTime);
        ManualTime time;
        Player player(time.source(), Player::Sound::Off);
        player.setBufferTime(bufferTime);
        StatusLog log;
        log.attach(player);
        Feed feed(tags);
        auto run = [&](std::int64_t from, std::int64_t to, bool deliver) {
            for (std::int64_t elapsed = from; elapsed < to; elapsed += 50) {
                if (deliver)
                    feed.upTo(player, elapsed);
                spin(11);
                time.advance(50);
            }
        };
        run(0, 1000, true);
        run(1000, 4000, false);
        EXPECT_EQ(log.statuses, (std::vector {BufferStatus::Full, BufferStatus::Empty}));
        const std::uint64_t decodedBeforeBurst = player.stats().picturesDecoded;

        feed.upTo(player, 4000);
        run(4000, 4300, true);
        // Behind the newest data by no more than the buffer time and one group of pictures, once the
        // worker has had the real time to decode what is due (a loaded machine may need more than the
        // slices above).
        EXPECT_TRUE(spinUntil([&] { return player.time() >= 4.3 - bufferTime - 0.5 - 0.1; }, 5000))
            << player.time();
        EXPECT_LE(player.bufferLength(), bufferTime + 0.5 + 0.1);
        const Player::Stats stats = player.stats();
        EXPECT_GE(stats.catchUps, 1u);
        EXPECT_GT(stats.packetsDropped, 50u);
        EXPECT_LT(stats.picturesDecoded - decodedBeforeBurst, 30u) << "the backlog was decoded";
        EXPECT_EQ(log.statuses.back(), BufferStatus::Full);
    }
}

// Live pictures that arrive in bursts (a relay that writes in batches, a congested link) each show on
// a stage frame of their own: none collapses into the next, none is dropped, nothing catches up. (Before
// the playout delay, a burst showed only its newest picture.)
TEST(PlayerTimingTest, LiveBurstsShowEveryPicture)
{
    const std::vector<FileTag> tags = tagsOf(kAvcLong);
    ASSERT_FALSE(tags.empty());
    for (const std::int64_t burstMs : {std::int64_t {40}, std::int64_t {160}}) {
        SCOPED_TRACE(burstMs);
        StagedLive live(tags, {320, 240});
        // Steady for a second (a stream that starts with a burst is a relay's cache: stale), then bursts.
        live.run(6000, [&](std::int64_t elapsed) {
            return elapsed < 1000 || elapsed % burstMs == 0 ? std::optional(elapsed) : std::nullopt;
        });
        live.player.streamEof(); // the decoder's last pictures come out
        live.run(6500, [](std::int64_t) { return std::optional<std::int64_t>(); });
        const Player::Stats stats = live.player.stats();
        EXPECT_EQ(stats.picturesShown, std::uint64_t(live.feed.pictures()));
        EXPECT_EQ(stats.picturesSkipped, 0u);
        EXPECT_EQ(stats.catchUps, 0u);
        EXPECT_EQ(stats.lastPictureMs, live.feed.lastPictureMs());
    }
}

// Joining a relay that hands over the start of its cached group of pictures at once: the first picture
// shows on the first frame after it is decoded, the stale rest is decoded without being shown, and from
// the live edge on every picture shows.
TEST(PlayerTimingTest, LiveJoinShowsTheFirstPictureAtOnceAndSkipsTheStaleRest)
{
    const std::vector<FileTag> tags = tagsOf(kAvcLong); // a keyframe every 480 ms
    ASSERT_FALSE(tags.empty());
    StagedLive live(tags, {320, 240});
    live.feed.upTo(live.player, 400); // the relay's cache: a keyframe and 10 pictures after it
    live.run(0, [](std::int64_t) { return std::optional<std::int64_t>(); });
    EXPECT_GE(live.player.stats().picturesShown, 1u) << "no picture on the first frame";

    live.run(3000, [](std::int64_t elapsed) { return std::optional(400 + elapsed); });
    live.player.streamEof(); // the decoder's last pictures come out
    live.run(3500, [](std::int64_t) { return std::optional<std::int64_t>(); });
    const Player::Stats stats = live.player.stats();
    // The cache's pictures within the reordering delay of the newest are not stale yet.
    EXPECT_GE(stats.picturesSkipped, 6u) << "the stale part of the cache was shown";
    EXPECT_LE(stats.picturesSkipped, 9u);
    EXPECT_EQ(stats.picturesShown + stats.picturesSkipped, std::uint64_t(live.feed.pictures(3400)))
        << "a live picture was lost";
    EXPECT_EQ(stats.catchUps, 0u);
}

// A new publisher restarts its timestamps. Pictures that the decoder still held back for reordering
// belong to the old stream: they must not show after the new stream began, nor hold the position at
// the old stream's times.
TEST(PlayerTimingTest, TimestampsStartingAgainLeaveTheOldStreamBehind)
{
    const std::vector<FileTag> tags = tagsOf(kAvcAac); // with B-frames: the decoder holds pictures back
    ASSERT_FALSE(tags.empty());
    ManualTime time;
    Player player(time.source(), Player::Sound::Off);
    VideoSurface surface;
    surface.attach(player);
    std::vector<FileTag> old = tags;
    for (FileTag& tag : old)
        tag.timestampMs += 60'000;
    Feed oldFeed(old);
    for (std::int64_t t = 60'000; t <= 61'000; t += 40) {
        oldFeed.upTo(player, t);
        time.advance(40);
        spin(2);
    }
    ASSERT_TRUE(spinUntil([&] { return player.time() > 60.5; }));

    Feed feed(tags);
    // The new stream's first picture on its own, so that whatever the decoder gives out with it is
    // shown rather than skipped for a newer one.
    feed.upTo(player, 0);
    spin(50);
    for (std::int64_t t = 40; !feed.done(); t += 40) {
        feed.upTo(player, t);
        time.advance(40);
        spin(2);
    }
    player.streamEof();
    ASSERT_TRUE(spinUntilWithTime(time, [&] { return player.stats().lastPictureMs == feed.lastPictureMs(); }))
        << "last picture shown: " << player.stats().lastPictureMs;
    EXPECT_NEAR(player.time(), feed.lastPictureMs() / 1000.0, 0.1);
}

} // namespace
} // namespace av::test
