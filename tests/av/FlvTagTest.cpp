/*
 * Checks the FLV tag code in both directions: bodies written out byte by byte are parsed into
 * video and audio tags, and tags built by the writers are parsed back. The parsers return a
 * variant that holds either the tag or a TagError, so each test first settles which one it got.
 * Tables cover the accepted headers, and short lists of bodies cover the refused ones.
 */
#include "av/FlvTag.h"

#include <gtest/gtest.h>

namespace av {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FlvTagTest, ReadsVideoHeaders)
{
    struct Case {
        const char* name;
        Bytes body;
        VideoCodec codec;
        VideoPacketKind kind;
        bool keyframe;
        std::int32_t cts;
        std::uint8_t vp6Adjustment;
        std::size_t dataSize;
    };
    // The first byte holds the frame type in its high half and the codec in its low half: 0x27 is
    // an inter frame in AVC. AVC adds a packet type and a signed 24-bit composition time, so ff ff
    // d8 reads as -40, and the 10-byte keyframe leaves 5 bytes of data. VP6 adds one adjustment
    // byte, Sorenson H.263 and screen video none.
    const Case cases[] = {
        {"AVC sequence header", {0x17, 0, 0, 0, 0, 1, 0x4d}, VideoCodec::Avc, VideoPacketKind::Config, true,
            0, 0, 2},
        {"AVC keyframe", {0x17, 1, 0, 0, 0x50, 0, 0, 0, 1, 0x65}, VideoCodec::Avc, VideoPacketKind::Frame,
            true, 80, 0, 5},
        {"AVC negative composition time", {0x27, 1, 0xff, 0xff, 0xd8, 9}, VideoCodec::Avc,
            VideoPacketKind::Frame, false, -40, 0, 1},
        {"AVC end of sequence", {0x17, 2, 0, 0, 0}, VideoCodec::Avc, VideoPacketKind::EndOfSequence, true, 0,
            0, 0},
        {"Sorenson H.263", {0x22, 0, 0, 0x84}, VideoCodec::SorensonH263, VideoPacketKind::Frame, false, 0, 0,
            3},
        {"VP6 with crop", {0x14, 0x21, 7, 7}, VideoCodec::Vp6, VideoPacketKind::Frame, true, 0, 0x21, 2},
        {"screen video", {0x13, 1, 2}, VideoCodec::ScreenVideo, VideoPacketKind::Frame, true, 0, 0, 2},
        {"command frame", {0x57, 0}, VideoCodec::Avc, VideoPacketKind::Command, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseVideoTag(c.body);
        // The message is evaluated only on failure; with a good tag, std::get<TagError> would
        // throw.
        ASSERT_TRUE(std::holds_alternative<VideoTag>(parsed)) << std::get<TagError>(parsed).reason;
        const VideoTag& tag = std::get<VideoTag>(parsed);
        EXPECT_EQ(tag.codec, c.codec);
        EXPECT_EQ(tag.kind, c.kind);
        EXPECT_EQ(tag.keyframe, c.keyframe);
        EXPECT_EQ(tag.compositionTimeMs, c.cts);
        EXPECT_EQ(tag.vp6Adjustment, c.vp6Adjustment);
        EXPECT_EQ(tag.data.size(), c.dataSize);
    }
}

TEST(FlvTagTest, ReadsAudioHeaders)
{
    struct Case {
        const char* name;
        Bytes body;
        SoundFormat format;
        bool config;
        int rate;
        int bits;
        int channels;
    };
    // After the format in the high half come two rate bits, one for the sample size and one for
    // stereo: 0x2a is MP3, 22050 Hz, 16 bits, mono. Nellymoser 8 kHz and Speex have rate bits of
    // 0, yet must report 8000 and 16000, because the format fixes their rate.
    const Case cases[] = {
        {"AAC config", {0xaf, 0, 0x13, 0x88}, SoundFormat::Aac, true, 44100, 16, 2},
        {"AAC frame", {0xaf, 1, 0x21}, SoundFormat::Aac, false, 44100, 16, 2},
        {"MP3 22 kHz mono", {0x2a, 0xff}, SoundFormat::Mp3, false, 22050, 16, 1},
        {"Nellymoser 8 kHz", {0x52, 1}, SoundFormat::Nellymoser8kMono, false, 8000, 16, 1},
        {"Speex", {0xb2, 1}, SoundFormat::Speex, false, 16000, 16, 1},
        {"PCM 8-bit 5.5 kHz", {0x30, 0x80}, SoundFormat::PcmLittleEndian, false, 5512, 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto parsed = parseAudioTag(c.body);
        ASSERT_TRUE(std::holds_alternative<AudioTag>(parsed)) << std::get<TagError>(parsed).reason;
        const AudioTag& tag = std::get<AudioTag>(parsed);
        EXPECT_EQ(tag.format, c.format);
        EXPECT_EQ(tag.config, c.config);
        EXPECT_EQ(tag.sampleRate, c.rate);
        EXPECT_EQ(tag.bitsPerSample, c.bits);
        EXPECT_EQ(tag.channels, c.channels);
    }
}

TEST(FlvTagTest, RejectsMalformedBodies)
{
    // In order: empty, an unknown codec, an AVC header cut short, a packet type above 2, VP6
    // without its adjustment byte, and H.263 without data. An AVC end of sequence, by contrast, is
    // valid with no data.
    for (const Bytes& body : {Bytes {}, Bytes {0x18, 0}, Bytes {0x17, 1, 0}, Bytes {0x17, 3, 0, 0, 0, 1},
             Bytes {0x14}, Bytes {0x22}})
        EXPECT_TRUE(std::holds_alternative<TagError>(parseVideoTag(body))) << body.size();
    // AAC needs a packet type of 0 or 1 after the first byte, 0x9f names an unknown format, and
    // the MP3 body has no sound after its header.
    for (const Bytes& body : {Bytes {}, Bytes {0xaf}, Bytes {0xaf, 2, 1}, Bytes {0x9f, 1}, Bytes {0x2a}})
        EXPECT_TRUE(std::holds_alternative<TagError>(parseAudioTag(body))) << body.size();
}

TEST(FlvTagTest, WritesWhatItReads)
{
    const Bytes data {0, 0, 0, 1, 0x41};
    // A negative time shows that the sign survives 24 bits: -2 is written as ff ff fe and must not
    // come back as 16777214.
    const Bytes video = avcTag(VideoPacketKind::Frame, false, -2, data);
    const VideoTag tag = std::get<VideoTag>(parseVideoTag(video));
    EXPECT_FALSE(tag.keyframe);
    EXPECT_EQ(tag.compositionTimeMs, -2);
    EXPECT_EQ(Bytes(tag.data.begin(), tag.data.end()), data);
    const AudioTag audio = std::get<AudioTag>(parseAudioTag(aacTag(true, Bytes {0x15, 0x88})));
    EXPECT_TRUE(audio.config);
    EXPECT_EQ(audio.data.size(), 2u);
}

} // namespace
} // namespace av
