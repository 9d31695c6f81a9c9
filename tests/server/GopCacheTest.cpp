/*
 * Builds small FLV-style frames and checks how they are classified, which of them the cache keeps,
 * and how their encodings are shared. The leading bytes decide a frame's kind, and the kind
 * decides its place in the cache. Configurations are kept apart from the frames, a keyframe starts
 * a new group, and other frames join only a group that has been started.
 */
#include "server/GopCache.h"

#include <gtest/gtest.h>

using namespace server;
using rtmp::MessageType;

namespace {

FramePtr frame(MessageType type, uint32_t timestamp, rtmp::Bytes payload)
{
    return std::make_shared<const MediaFrame>(type, timestamp, rtmp::makeShared(std::move(payload)));
}

// The first two bytes set the kind and the rest is filler, so size only matters for the byte
// limits. It must be at least 2 for the writes below.
FramePtr video(uint32_t timestamp, uint8_t first, uint8_t second, size_t size = 8)
{
    rtmp::Bytes payload(size, 0x55);
    payload[0] = first;
    payload[1] = second;
    return frame(MessageType::Video, timestamp, std::move(payload));
}

FramePtr audio(uint32_t timestamp, uint8_t first, uint8_t second)
{
    return frame(MessageType::Audio, timestamp, {first, second, 0x21, 0x10});
}

} // namespace

TEST(GopCache, ClassifiesFlvTags)
{
    struct Case {
        MessageType type;
        rtmp::Bytes payload;
        FrameKind kind;
    };
    // In 0x17 the high half, 1, marks a keyframe and the low half, 7, is AVC; the second byte then
    // tells configuration (0) from picture data (1). In 0x27 the high half, 2, makes it an
    // ordinary frame. Enhanced tags set the top bit and carry the packet type in the low half of
    // the first byte. Sorenson has no packet type, so its zero second byte means no configuration.
    // Empty payloads fall back to the plain kinds.
    const Case cases[] = {
        {MessageType::Video, {0x17, 0x00, 0, 0, 0}, FrameKind::VideoConfig}, // AVC sequence header
        {MessageType::Video, {0x17, 0x01, 0, 0, 0}, FrameKind::VideoKey},
        {MessageType::Video, {0x27, 0x01, 0, 0, 0}, FrameKind::Video},
        {MessageType::Video, {0x1c, 0x00, 0, 0, 0}, FrameKind::VideoConfig}, // HEVC, id 12
        {MessageType::Video, {0x12, 0x00}, FrameKind::VideoKey}, // Sorenson keyframe
        {MessageType::Video, {0x90, 'h', 'v', 'c', '1'}, FrameKind::VideoConfig}, // enhanced, SequenceStart
        {MessageType::Video, {0x91, 'h', 'v', 'c', '1'}, FrameKind::VideoKey}, // enhanced, CodedFrames
        {MessageType::Video, {0xa1, 'h', 'v', 'c', '1'}, FrameKind::Video},
        {MessageType::Video, {}, FrameKind::Video},
        {MessageType::Audio, {0xaf, 0x00, 0x13, 0x90}, FrameKind::AudioConfig}, // AAC sequence header
        {MessageType::Audio, {0xaf, 0x01, 0x21}, FrameKind::Audio},
        {MessageType::Audio, {0x2f, 0x00}, FrameKind::Audio}, // MP3 has no configuration
        {MessageType::Audio, {}, FrameKind::Audio},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifyFrame(c.type, c.payload), c.kind)
            << int(c.type) << " " << int(c.payload.empty() ? -1 : c.payload[0]);
}

TEST(GopCache, KeepsConfigurationsAndFramesFromTheLastKeyframe)
{
    GopCache cache(CacheLimits {});
    cache.add(audio(0, 0xaf, 0x01)); // before any keyframe: nothing to start from
    cache.add(video(0, 0x17, 0x00));
    cache.add(audio(0, 0xaf, 0x00));
    // Both configurations were taken, but they do not count as frames.
    EXPECT_TRUE(cache.frames().empty());
    ASSERT_TRUE(cache.videoConfig());
    ASSERT_TRUE(cache.audioConfig());

    cache.add(video(100, 0x17, 0x01));
    cache.add(audio(110, 0xaf, 0x01));
    cache.add(video(133, 0x27, 0x01));
    // Audio joins the group once a keyframe has opened it: keyframe, audio and one later picture.
    ASSERT_EQ(cache.frames().size(), 3u);

    cache.add(video(1100, 0x17, 0x01)); // a new group of pictures replaces the old
    cache.add(video(1133, 0x27, 0x01));
    ASSERT_EQ(cache.frames().size(), 2u);
    EXPECT_EQ(cache.frames()[0]->timestamp(), 1100u);
    EXPECT_EQ(cache.frames()[0]->kind(), FrameKind::VideoKey);

    cache.add(video(2000, 0x17, 0x00)); // a new configuration replaces the old, keeps the frames
    EXPECT_EQ(cache.videoConfig()->timestamp(), 2000u);
    EXPECT_EQ(cache.frames().size(), 2u);

    cache.clear();
    EXPECT_FALSE(cache.videoConfig());
    EXPECT_TRUE(cache.frames().empty());
    // The byte count has to fall with the frames, or the next group would meet its limit too
    // early.
    EXPECT_EQ(cache.bytes(), 0u);
}

TEST(GopCache, DropsAGroupThatOutgrowsItsBoundUntilTheNextKeyframe)
{
    CacheLimits limits;
    limits.maxBytes = 1000;
    GopCache cache(limits);
    cache.add(video(0, 0x17, 0x01, 400));
    cache.add(video(33, 0x27, 0x01, 400));
    EXPECT_EQ(cache.bytes(), 800u);
    // 800 + 400 = 1200 exceeds 1000, so the whole group goes: later frames are of no use to a
    // player without the keyframe they build on.
    cache.add(video(66, 0x27, 0x01, 400)); // over the bound
    EXPECT_TRUE(cache.frames().empty());
    EXPECT_EQ(cache.bytes(), 0u);
    // Its 10 bytes would fit, but it depends on frames already dropped.
    cache.add(video(99, 0x27, 0x01, 10)); // no keyframe yet: stays empty
    EXPECT_TRUE(cache.frames().empty());
    cache.add(video(132, 0x17, 0x01, 10));
    EXPECT_EQ(cache.frames().size(), 1u);
}

TEST(GopCache, SharesOneEncodingPerStreamIdAndTimestamp)
{
    const FramePtr f = video(5000, 0x17, 0x01, 10000);
    // The result may be null, as the end of this test shows, so it is checked before it is
    // dereferenced.
    ASSERT_TRUE(f->encoded(1, 0, 4096));
    const rtmp::SharedBytes first = f->encoded(1, 0, 4096)->bytes;
    EXPECT_EQ(f->encoded(1, 0, 4096)->bytes, first) << "the same buffer for the same player clock";
    EXPECT_NE(f->encoded(1, 40, 4096)->bytes, first);
    EXPECT_NE(f->encoded(2, 0, 4096)->bytes, first);
    // Three encodings exist already, so this many further timestamps surely reach the bound.
    // Results are ignored because the last ones may be null.
    for (uint32_t t = 100; t < 100 + MediaFrame::MaxEncodings; ++t)
        f->encoded(1, t, 4096);
    // This timestamp was not asked for before, so no existing encoding can answer it.
    EXPECT_EQ(f->encoded(1, 99999, 4096), nullptr) << "bounded: later players are sent the ordinary way";
}
