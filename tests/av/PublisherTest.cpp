/*
 * Checks publishing from two sides. A whole Publisher runs in real time with synthetic devices,
 * its metadata and tags land in a Recorded, and the tags are then written to an FLV file that
 * ffprobe reads back, so a separate program judges the result. The encoders, the loudness scale
 * and the H.264 framing are driven directly, with sample counts or made-up timestamps in place of
 * a clock. In both, the second byte of an AVC or AAC tag body tells the sequence header (0) from
 * coded data (1).
 */
#include "av/Publisher.h"

#include "MediaFiles.h"
#include "PlayerHarness.h"
#include "av/FlvTag.h"
#include "av/detail/AudioEncoder.h"
#include "av/detail/AvcFormat.h"
#include "av/detail/SilenceGate.h"
#include "av/detail/VideoEncoder.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <numbers>

namespace av::test {
namespace {

// Collects what a MediaSource hands out, in order. The handlers set by attach() capture `this`, so
// the object must stay where it is for as long as the source can call them.
struct Recorded {
    std::vector<Metadata> metadata;
    std::vector<FileTag> tags;
    std::size_t metadataIndex = 0; // tags received before the metadata

    void attach(MediaSource& source)
    {
        source.setMetadataHandler([this](const Metadata& m) {
            metadata.push_back(m);
            // The number of tags so far is the metadata's place among them: 0 means that it came
            // before the first tag.
            metadataIndex = tags.size();
        });
        source.setTagHandler([this](TagType type, std::span<const std::uint8_t> body, std::uint32_t ms) {
            // The span does not own its bytes, so the tag takes a copy that can still be read
            // after the handler returns.
            tags.push_back(FileTag {static_cast<std::uint8_t>(type), ms, {body.begin(), body.end()}});
        });
    }
    std::vector<FileTag> of(TagType type) const
    {
        std::vector<FileTag> out;
        for (const FileTag& tag : tags)
            if (tag.type == static_cast<std::uint8_t>(type))
                out.push_back(tag);
        return out;
    }
    bool has(const std::string& field) const
    {
        // Looks at the first metadata message; false when none has come.
        return !metadata.empty()
            && std::any_of(metadata[0].begin(), metadata[0].end(),
                [&](const MetadataField& f) { return f.name == field; });
    }
};

// ffprobe's view of a file: key=value lines of its streams, and the keyframe times of the video.
std::multimap<std::string, std::string> probeStreams(const QString& path)
{
    const auto out = run("ffprobe",
        {"-v", "error", "-show_entries",
            "stream=codec_name,profile,level,width,height,r_frame_rate,sample_rate", "-of",
            "default=noprint_wrappers=1", path});
    // A multimap, because a file with sound and picture gives keys such as codec_name once per
    // stream.
    std::multimap<std::string, std::string> fields;
    // When ffprobe cannot be run the result is empty, so the caller's contains() checks fail
    // rather than pass unnoticed.
    if (!out)
        return fields;
    for (const QByteArray& line : out->split('\n')) {
        const auto eq = line.indexOf('=');
        // Skips the empty piece after the last newline, and any line without a key before the '='.
        if (eq > 0)
            fields.emplace(line.left(eq).toStdString(), line.mid(eq + 1).trimmed().toStdString());
    }
    return fields;
}

std::vector<double> keyframeTimes(const QString& path)
{
    const auto out = run("ffprobe",
        {"-v", "error", "-select_streams", "v", "-show_entries", "packet=pts_time,flags", "-of", "csv=p=0",
            path});
    std::vector<double> times;
    if (!out)
        return times;
    for (const QByteArray& line : out->split('\n')) {
        const auto parts = line.split(',');
        // A packet line reads like "1.900000,K__": the time, then flags that begin with K for a
        // keyframe. The test is on the first letter because other flag characters follow it.
        if (parts.size() >= 2 && parts[1].startsWith('K'))
            times.push_back(parts[0].toDouble());
    }
    return times;
}

bool contains(
    const std::multimap<std::string, std::string>& fields, const std::string& key, const std::string& value)
{
    // True if any of the key's values matches: codec_name holds both h264 and aac in a file with
    // two streams.
    auto [begin, end] = fields.equal_range(key);
    return std::any_of(begin, end, [&](const auto& kv) { return kv.second == value; });
}

// The publisher on the synthetic camera and microphone, read back by ffprobe: the format the room's
// players and the live server expect.
TEST(PublisherTest, PublishesH264MainAndAacThatFfprobeReads)
{
    PublishSettings settings;
    settings.devices = {kSyntheticDevice, kSyntheticDevice};
    Publisher publisher(settings);
    Recorded recorded;
    recorded.attach(publisher);
    publisher.start();
    spin(2600);
    publisher.stop();
    const std::size_t count = recorded.tags.size();
    // Keeps the event loop going after stop(), so that a timer or queued call left behind would
    // get its chance to deliver a tag and change the count.
    spin(50);
    EXPECT_EQ(recorded.tags.size(), count) << "a tag after stop()";

    ASSERT_EQ(recorded.metadata.size(), 1u);
    EXPECT_EQ(recorded.metadataIndex, 0u) << "tags before the metadata";
    const Metadata expected {{"width", 800.0}, {"height", 450.0}, {"framerate", 15.0}, {"videocodecid", 7.0},
        {"audiocodecid", 10.0}, {"audiosamplerate", 22050.0}, {"audiosamplesize", 16.0}, {"stereo", false},
        {"encoder", std::string("zendraview")}};
    EXPECT_EQ(recorded.metadata[0], expected);

    for (const TagType type : {TagType::Video, TagType::Audio}) {
        const auto tags = recorded.of(type);
        ASSERT_GT(tags.size(), 10u);
        EXPECT_EQ(tags[0].body[1], 0) << "the sequence header comes first";
        // Equal timestamps are allowed, since a sequence header may share the time of the first
        // coded frame.
        for (std::size_t i = 1; i < tags.size(); ++i)
            EXPECT_LE(tags[i - 1].timestampMs, tags[i].timestampMs) << "timestamps went back";
    }
    const auto video = recorded.of(TagType::Video);
    // 2.6 s at 15 pictures a second is 39 tags. The margin of 6 takes in the sequence header, the
    // start-up time and uneven timers.
    EXPECT_NEAR(static_cast<double>(video.size()), 2.6 * 15, 6);

    QTemporaryDir dir;
    const QString path = dir.filePath("published.flv");
    ASSERT_TRUE(writeFlv(path, recorded.tags, true, true));
    const auto fields = probeStreams(path);
    EXPECT_TRUE(contains(fields, "codec_name", "h264"));
    EXPECT_TRUE(contains(fields, "profile", "Main"));
    // ffprobe prints the H.264 level times ten, so 51 is level 5.1.
    EXPECT_TRUE(contains(fields, "level", "51"));
    EXPECT_TRUE(contains(fields, "width", "800"));
    EXPECT_TRUE(contains(fields, "height", "450"));
    EXPECT_TRUE(contains(fields, "r_frame_rate", "15/1"));
    EXPECT_TRUE(contains(fields, "codec_name", "aac"));
    EXPECT_TRUE(contains(fields, "sample_rate", "22050"));
}

// A camera or microphone that cannot be opened leaves its medium out; the rest is published.
TEST(PublisherTest, GoesOnWithTheDeviceThatIsThere)
{
    struct Case {
        const char* camera;
        const char* microphone;
        bool video;
        bool audio;
    };
    for (const Case c : {Case {"/dev/zv-no-such-camera", kSyntheticDevice, false, true},
             Case {kSyntheticDevice, "zv-no-such-source", true, false}}) {
        SCOPED_TRACE(c.camera);
        PublishSettings settings;
        settings.devices = {c.camera, c.microphone};
        Publisher publisher(settings);
        Recorded recorded;
        recorded.attach(publisher);
        publisher.start();
        // More than five tags means that coded frames have followed the sequence header of the one
        // medium that works.
        ASSERT_TRUE(spinUntil([&] { return recorded.tags.size() > 5; }, 5000));
        publisher.stop();
        ASSERT_EQ(recorded.metadata.size(), 1u);
        EXPECT_EQ(recorded.has("width"), c.video);
        EXPECT_EQ(recorded.has("audiocodecid"), c.audio);
        EXPECT_EQ(!recorded.of(TagType::Video).empty(), c.video);
        EXPECT_EQ(!recorded.of(TagType::Audio).empty(), c.audio);
    }
}

// Encoding without a clock: the encoders fed as fast as they take it.
std::vector<std::int16_t> tone(double amplitude, std::int64_t fromSample, std::size_t count)
{
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        // `fromSample` is the position in one unbroken tone, so blocks made one after another join
        // without a jump in phase. A jump would click and add loudness of its own.
        const double t = static_cast<double>(fromSample + static_cast<std::int64_t>(i)) / 22050;
        samples[i] = static_cast<std::int16_t>(
            std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * 440 * t)));
    }
    return samples;
}

// The silence rule on the AAC frames that are sent: quiet input stops the sound after the time-out, loud
// input never does, and sound comes back with the first loud block.
TEST(SilenceRuleTest, SendsNoSoundWhileTheMicrophoneIsInactive)
{
    struct Case {
        const char* name;
        double firstAmplitude; // for the first 2 s
        double thenAmplitude; // for the next 2 s
        bool soundWhileQuiet; // between 1.1 s and 1.95 s
        bool soundAfter2s;
    };
    const Case cases[] = {
        {"loud", 0.3, 0.3, true, true},
        {"quiet", 0.0005, 0.0005, false, false},
        {"quiet then loud", 0.0005, 0.3, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        detail::AudioEncoder encoder {PublishSettings {}};
        ASSERT_EQ(encoder.open(), "");
        std::vector<std::pair<bool, std::int64_t>> sent; // (config, timestamp)
        const auto out = [&](std::vector<std::uint8_t> body, std::int64_t ms) {
            sent.emplace_back(body[1] == 0, ms);
        };
        // 441 samples / 22050 Hz = 20 ms, so the 200 blocks below last 4 s and the amplitude
        // changes at block 100, which is 2 s.
        const std::size_t block = 441; // 20 ms
        for (std::int64_t n = 0; n < 200; ++n) {
            const double amplitude = n < 100 ? c.firstAmplitude : c.thenAmplitude;
            // The second argument stays 0 while the checks below expect times past 2000 ms, so
            // those times have to follow from the samples fed.
            encoder.encode(tone(amplitude, n * static_cast<std::int64_t>(block), block), 0, out);
        }
        ASSERT_FALSE(sent.empty());
        EXPECT_TRUE(sent[0].first) << "the AudioSpecificConfig is sent even for silence";
        // Starts below any real time, so that no sound at all in the first second fails the check
        // for 900.
        std::int64_t lastInFirstSecond = -1;
        bool whileQuiet = false;
        bool after = false;
        // Entry 0 is the config, which says nothing about sound.
        for (std::size_t i = 1; i < sent.size(); ++i) {
            const std::int64_t ms = sent[i].second;
            EXPECT_GE(ms, sent[i - 1].second) << "timestamps went back";
            if (ms < 1000)
                lastInFirstSecond = std::max(lastInFirstSecond, ms);
            // The gaps around 1 s and 2 s leave out frames that straddle a change: an AAC frame of
            // 1024 samples lasts about 46 ms at this rate.
            whileQuiet |= ms >= 1100 && ms < 1950;
            after |= ms >= 2000;
        }
        EXPECT_GE(lastInFirstSecond, 900) << "sound during the first second of silence is still sent";
        EXPECT_EQ(whileQuiet, c.soundWhileQuiet);
        EXPECT_EQ(after, c.soundAfter2s);
    }
}

// The expected levels fit a scale from 0 at -60 dB to 100 at full scale. Amplitude 0.1 is -20 - 3
// = -23 dB, and (60 - 23) / 60 * 100 is about 62. Amplitude 0.0001, at -83 dB, stays at 0 instead
// of going negative, and so does pure silence, whose logarithm has no finite value.
TEST(SilenceRuleTest, ActivityLevelIsLoudnessInDecibels)
{
    struct Case {
        double amplitude; // of a sine
        int level;
    };
    // A sine's RMS is its amplitude / sqrt 2: -3 dB.
    for (const Case c : {Case {0, 0}, Case {0.0001, 0}, Case {0.0028, 10}, Case {0.1, 62}, Case {1.0, 95}}) {
        SCOPED_TRACE(c.amplitude);
        // 2205 samples are 100 ms, exactly 44 periods of the 440 Hz tone, so no cut-off period
        // shifts the RMS.
        EXPECT_NEAR(detail::activityLevel(tone(c.amplitude, 0, 2205)), c.level, 1);
    }
}

TEST(VideoEncoderTest, KeyframeAtLeastEveryTwoSecondsAndQualityMapping)
{
    // Quality 1 to 100 maps linearly onto 45 down to 15, where a lower factor means a better
    // picture; 90 gives about 18.03.
    EXPECT_DOUBLE_EQ(detail::constantRateFactorFor(90), 45.0 - 30.0 * 89 / 99);
    EXPECT_DOUBLE_EQ(detail::constantRateFactorFor(1), 45.0);
    EXPECT_DOUBLE_EQ(detail::constantRateFactorFor(100), 15.0);

    // A camera at an uneven 10 fps: a picture count alone would space keyframes 3 s apart.
    PublishSettings settings;
    detail::VideoEncoder encoder;
    ASSERT_EQ(encoder.open(320, 180, settings), "");
    detail::FramePtr frame = detail::makeFrame();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 320;
    frame->height = 180;
    // The buffer is sized from the format, width and height, so these must be set first.
    ASSERT_GE(av_frame_get_buffer(frame.get(), 0), 0);
    std::vector<FileTag> tags;
    for (int n = 0; n < 70; ++n) {
        // The encoder may still hold a reference to the last picture's buffer. This gives the
        // frame a buffer of its own before it is written to, which may move the planes, so data
        // and linesize are read afresh below.
        ASSERT_GE(av_frame_make_writable(frame.get()), 0);
        // A diagonal gradient that moves by 3 a picture and wraps at 256, so that successive
        // pictures differ.
        for (int y = 0; y < 180; ++y)
            for (int x = 0; x < 320; ++x)
                frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(x + y + n * 3);
        // The two chroma planes are half as large each way and stay at neutral grey. Lines are
        // stepped by linesize, which may be wider than the 160 samples filled.
        for (int p = 1; p < 3; ++p)
            for (int y = 0; y < 90; ++y)
                std::fill_n(frame->data[p] + y * frame->linesize[p], 160, std::uint8_t(128));
        encoder.encode(frame.get(), n * 100, [&](std::vector<std::uint8_t> body, std::int64_t ms) {
            tags.push_back(FileTag {9, static_cast<std::uint32_t>(ms), std::move(body)});
        });
    }
    ASSERT_EQ(tags.size(), 71u) << "the sequence header and one tag per picture, none held back";
    std::vector<std::uint32_t> keys;
    // The sequence header is also marked as a keyframe in its high four bits, so the packet type
    // must be 1 as well.
    for (const FileTag& tag : tags)
        if (tag.body[1] == 1 && (tag.body[0] >> 4) == 1)
            keys.push_back(tag.timestampMs);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.front(), 0u);
    // The subtraction is unsigned: a timestamp that went back would wrap to a huge gap and fail
    // too.
    for (std::size_t i = 1; i < keys.size(); ++i)
        EXPECT_LE(keys[i] - keys[i - 1], 2000u);
    EXPECT_GE(6900u - keys.back(), 0u);
    // The last picture is at 69 * 100 = 6900 ms, and the stretch after the last keyframe must keep
    // to the same limit.
    EXPECT_LE(6900u - keys.back(), 2000u);

    QTemporaryDir dir;
    const QString path = dir.filePath("video.flv");
    ASSERT_TRUE(writeFlv(path, tags, false, true));
    const auto times = keyframeTimes(path);
    EXPECT_EQ(times.size(), keys.size()) << "ffprobe sees the keyframes the tags announce";
}

TEST(AvcFormatTest, AnnexBToFlvFraming)
{
    // Three units behind start codes of both lengths, four bytes and three. The zero that opens a
    // four-byte code must not be taken for the end of the unit before it.
    const std::vector<std::uint8_t> stream {
        0, 0, 0, 1, 0x67, 0x4d, 0x40, 0x33, 0xaa, 0, 0, 1, 0x68, 0xce, 0, 0, 0, 1, 0x65, 0x88, 0x80};
    const auto units = detail::splitAnnexB(stream);
    ASSERT_EQ(units.size(), 3u);
    EXPECT_EQ(std::vector(units[0].begin(), units[0].end()),
        (std::vector<std::uint8_t> {0x67, 0x4d, 0x40, 0x33, 0xaa}));
    EXPECT_EQ(std::vector(units[1].begin(), units[1].end()), (std::vector<std::uint8_t> {0x68, 0xce}));

    // Each start code, long or short, becomes a four-byte big-endian length: 5, 2 and 3 here.
    EXPECT_EQ(detail::annexBToLengthPrefixed(stream),
        (std::vector<std::uint8_t> {
            0, 0, 0, 5, 0x67, 0x4d, 0x40, 0x33, 0xaa, 0, 0, 0, 2, 0x68, 0xce, 0, 0, 0, 3, 0x65, 0x88, 0x80}));
    // Bytes 1 to 3 of the SPS (0x4d, 0x40, 0x33) are repeated near the front, then the SPS and the
    // PPS follow, each behind a two-byte length. The picture unit 0x65 is left out.
    EXPECT_EQ(detail::avcConfigFromAnnexB(stream),
        (std::vector<std::uint8_t> {
            1, 0x4d, 0x40, 0x33, 0xff, 0xe1, 0, 5, 0x67, 0x4d, 0x40, 0x33, 0xaa, 1, 0, 2, 0x68, 0xce}));
    // Without a PPS there is no usable config, and the result is nothing rather than a partial
    // record.
    const std::vector<std::uint8_t> noPps {0, 0, 1, 0x67, 0x4d, 0x40, 0x33};
    EXPECT_EQ(detail::avcConfigFromAnnexB(noPps), std::nullopt);
}

} // namespace
} // namespace av::test
