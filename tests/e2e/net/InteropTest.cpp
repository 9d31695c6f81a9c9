// The client against real peers nobody here wrote, on loopback: nginx with its RTMP module as the
// live server, ffmpeg as the publisher and ffprobe as the player. Each test has its own address.
#include "e2e/net/support/FlvFileSource.h"
#include "e2e/net/support/Probe.h"
#include "net/NetConnection.h"
#include "net/NetStream.h"
#include "net/RecordingSink.h"
#include "net/support/Wait.h"
#include "support/ChildProcess.h"
#include "support/EventLoopPause.h"
#include "support/FlvFile.h"
#include "support/LoopbackAddress.h"
#include "support/NginxRtmp.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace net::e2e {
namespace {

using rtmp::AmfValue;
using test::waitUntil;
using testsupport::ChildProcess;
using testsupport::findProgram;
using testsupport::NginxRtmp;
using testsupport::ownLoopbackAddress;
using testsupport::runEventLoop;
using namespace std::chrono_literals;

// ffmpeg publishing a synthetic 640x360, 30 fps H.264 Main + 22,050 Hz AAC stream to `url`.
std::vector<std::string> ffmpegPublisher(const std::string& url, int seconds)
{
    // Here -t follows the inputs, so it limits the output, picture and tone together. With -re the
    // publishing lasts about `seconds` of real time, and -g 30 at 30 fps gives a keyframe each
    // second.
    return {findProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
        "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t",
        std::to_string(seconds), "-c:v", "libx264", "-profile:v", "main", "-preset", "ultrafast", "-tune",
        "zerolatency", "-g", "30", "-c:a", "aac", "-ar", "22050", "-f", "flv", url};
}

// What a played stream brought: reports of the connection and the stream, metadata, media.
struct Player {
    // Declared before the stream, the connection is destroyed after the stream that was built on
    // it.
    NetConnection connection;
    std::unique_ptr<NetStream> stream;
    // Null until play() runs. The stream takes ownership of the recorder, and this pointer only
    // looks into it.
    RecordingSink* sink = nullptr;
    // Codes of the connection and of the stream share one list in order of arrival, which lets
    // tests compare the sequence across both.
    std::vector<std::string> reports;
    AmfValue metadata;

    // Only connects; playing follows from the success report, because the stream needs an accepted
    // connection. `name` is captured by value since the handler runs after this call has returned.
    void open(const std::string& url, const std::string& name)
    {
        QObject::connect(
            &connection, &NetConnection::netStatus, &connection, [this, name](const NetStatus& s) {
                // Recorded before play() is called, so the connection's success stands ahead of
                // the stream's own reports.
                reports.push_back(s.code);
                if (s.code == "NetConnection.Connect.Success")
                    play(name);
            });
        QObject::connect(
            &connection, &NetConnection::ioError, &connection, [this] { reports.emplace_back("ioError"); });
        connection.connect(QString::fromStdString(url));
    }

    // The sink, the client methods and the report handlers are all in place before the stream is
    // told to play on the last line, so the first status, metadata and media are not missed.
    void play(const std::string& name)
    {
        stream = std::make_unique<NetStream>(&connection);
        auto recording = std::make_unique<RecordingSink>();
        sink = recording.get();
        stream->setMediaSink(std::move(recording));
        stream->client().setMethod("onMetaData", [this](const std::vector<AmfValue>& args) {
            // A call without arguments leaves the earlier metadata as it was; a later record
            // replaces it.
            if (!args.empty())
                metadata = args[0];
        });
        // An empty method gives a call of this name a receiver; its content does not matter to the
        // tests.
        stream->client().setMethod("|RtmpSampleAccess", [](const std::vector<AmfValue>&) {});
        QObject::connect(stream.get(), &NetStream::netStatus, stream.get(),
            [this](const NetStatus& s) { reports.push_back(s.code); });
        QObject::connect(stream.get(), &NetStream::asyncError, stream.get(),
            [this] { reports.emplace_back("asyncError"); });
        stream->play(name);
    }

    bool has(const std::string& code) const
    {
        return std::find(reports.begin(), reports.end(), code) != reports.end();
    }

    // Counts tags whose body starts with `first` and, if given, `second`.
    size_t count(uint8_t first, int second = -1) const
    {
        // Before play() there is no recorder, and the count is 0.
        if (!sink)
            return 0;
        return std::count_if(sink->tags().begin(), sink->tags().end(), [&](const RecordingSink::Tag& tag) {
            // A body shorter than two bytes does not count, even when only `first` is given. A
            // negative `second` accepts any second byte: count(0x17) takes in AVC headers and
            // keyframes, count(0x17, 0x01) only keyframes with picture data.
            return tag.body.size() >= 2 && tag.body[0] == first && (second < 0 || tag.body[1] == second);
        });
    }
};

TEST(NginxInterop, PlaysAStreamThatFfmpegPublishesThroughNginx)
{
    REQUIRE_PEERS();
    NginxRtmp nginx(runEventLoop);
    ASSERT_TRUE(nginx.start(ownLoopbackAddress(), NginxRtmp::Config::Default));
    ChildProcess ffmpeg(runEventLoop);
    // ffmpeg pushes to one URL that ends in the stream name, while the player connects to the
    // server's URL and gives the name "meeting" to play().
    ASSERT_TRUE(ffmpeg.start(ffmpegPublisher(nginx.url("hls/meeting"), 10)));

    Player player;
    player.open(nginx.url(), "meeting");
    // The conditions are a start, metadata, the AVC header (0x17, 0x00), the AAC header (0xaf,
    // 0x00) and two keyframes (0x17, 0x01). Keyframes are 30 frames apart at 30 fps, so a second
    // one shows that the stream ran on beyond its first group of pictures.
    const bool complete = waitUntil(
        [&] {
            return player.has("NetStream.Play.Start") && player.metadata.hasProperties()
                && player.count(0x17, 0x00) > 0 && player.count(0xaf, 0x00) > 0
                && player.count(0x17, 0x01) >= 2;
        },
        12000);
    ffmpeg.stop();
    EXPECT_TRUE(complete) << nginx.errorLog() << ffmpeg.errors();

    EXPECT_EQ(player.reports.front(), "NetConnection.Connect.Success");
    EXPECT_TRUE(player.has("NetStream.Play.Start"));
    EXPECT_FALSE(player.has("asyncError"));
    const AmfValue* width = player.metadata.find("width");
    const AmfValue* height = player.metadata.find("height");
    const AmfValue* framerate = player.metadata.find("framerate");
    // find() is checked for null for each property before the values are read; the numbers
    // expected below are those given to ffmpeg.
    ASSERT_TRUE(width && height && framerate);
    EXPECT_EQ(width->asNumber(), 640);
    EXPECT_EQ(height->asNumber(), 360);
    EXPECT_EQ(framerate->asNumber(), 30);

    // The AVC sequence header comes before any picture, and the first picture is a keyframe.
    const auto& tags = player.sink->tags();
    const auto firstVideo = std::find_if(tags.begin(), tags.end(), [](const auto& t) { return t.video; });
    ASSERT_NE(firstVideo, tags.end());
    EXPECT_EQ(firstVideo->body[0], 0x17);
    EXPECT_EQ(firstVideo->body[1], 0x00);
    // Second byte 1 marks coded picture data, so this search passes over the sequence header. The
    // 0x17 checked below then means an AVC keyframe, without which a decoder could not begin.
    const auto firstPicture = std::find_if(tags.begin(), tags.end(),
        [](const auto& t) { return t.video && t.body.size() > 1 && t.body[1] == 1; });
    ASSERT_NE(firstPicture, tags.end());
    EXPECT_EQ(firstPicture->body[0], 0x17);
    // A live stream has no size known in advance; the total is expected to equal what has been
    // loaded so far.
    EXPECT_EQ(player.stream->bytesLoaded(), player.stream->bytesTotal());
    EXPECT_GT(player.stream->bytesLoaded(), 10000u);
}

TEST(NginxInterop, PlaysIntoTheMediaPipelineByDefault)
{
    REQUIRE_PEERS();
    NginxRtmp nginx(runEventLoop);
    ASSERT_TRUE(nginx.start(ownLoopbackAddress(), NginxRtmp::Config::Default));
    ChildProcess ffmpeg(runEventLoop);
    ASSERT_TRUE(ffmpeg.start(ffmpegPublisher(nginx.url("hls/meeting"), 10)));

    NetConnection connection;
    std::unique_ptr<NetStream> stream;
    std::vector<std::string> reports;
    // Unlike in Player, the connection's own codes are not stored, so `reports` holds only those
    // of the stream.
    QObject::connect(&connection, &NetConnection::netStatus, &connection, [&](const NetStatus& s) {
        if (s.code != "NetConnection.Connect.Success")
            return;
        stream = std::make_unique<NetStream>(&connection);
        QObject::connect(stream.get(), &NetStream::netStatus, stream.get(),
            [&](const NetStatus& status) { reports.push_back(status.code); });
        stream->play("meeting");
    });
    connection.connect(QString::fromStdString(nginx.url()));
    // The default sink is the media pipeline's player: it decodes, shows frames and moves the clock.
    const bool playing =
        waitUntil([&] { return stream && stream->currentFPS() > 0 && stream->time() > 0.5; }, 12000);
    ffmpeg.stop();
    ASSERT_TRUE(playing) << nginx.errorLog();
    EXPECT_NE(stream->player(), nullptr);
    // Playing starts once, but the buffer may run dry and fill again, so its report may come more
    // than once.
    EXPECT_TRUE(std::ranges::count(reports, "NetStream.Play.Start") == 1);
    EXPECT_TRUE(std::ranges::count(reports, "NetStream.Buffer.Full") >= 1);
}

TEST(NginxInterop, FfprobeReadsBackWhatOurStreamPublishes)
{
    REQUIRE_PEERS();
    QTemporaryDir dir;
    const QString recording = dir.path() + "/recording.flv";
    ChildProcess maker(runEventLoop);
    // Written to a file without -re, so ffmpeg works as fast as it can. Three seconds at 15 fps
    // make 45 frames, with a keyframe each second.
    ASSERT_TRUE(maker.start({findProgram("ffmpeg"), "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
        "testsrc2=size=320x240:rate=15", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t",
        "3", "-c:v", "libx264", "-profile:v", "main", "-preset", "veryfast", "-g", "15", "-c:a", "aac", "-ar",
        "22050", "-f", "flv", recording.toStdString()}));
    ASSERT_TRUE(maker.wait(30s));
    // The status is checked before the file is read, so a failed recording shows ffmpeg's errors
    // and not a parsing failure.
    ASSERT_EQ(maker.exitStatus(), 0) << maker.errors();
    const std::optional<std::vector<testsupport::FileTag>> tags = testsupport::readFlv(recording);
    ASSERT_TRUE(tags && !tags->empty());

    NginxRtmp nginx(runEventLoop);
    ASSERT_TRUE(nginx.start(ownLoopbackAddress(), NginxRtmp::Config::Default));
    NetConnection connection;
    std::unique_ptr<NetStream> stream;
    std::vector<std::string> reports;
    QObject::connect(&connection, &NetConnection::netStatus, &connection, [&](const NetStatus& s) {
        reports.push_back(s.code);
        if (s.code != "NetConnection.Connect.Success")
            return;
        stream = std::make_unique<NetStream>(&connection);
        QObject::connect(stream.get(), &NetStream::netStatus, stream.get(),
            [&](const NetStatus& status) { reports.push_back(status.code); });
        // The source is attached before publish(), so the stream has its media when the server
        // accepts it. It repeats the three-second recording, which keeps the stream alive while
        // ffprobe connects and reads.
        stream->attachSource(std::make_unique<FlvFileSource>(*tags));
        stream->publish("probe");
    });
    connection.connect(QString::fromStdString(nginx.url()));
    // Reading back begins only after the server has confirmed the publishing.
    ASSERT_TRUE(waitUntil([&] { return std::ranges::count(reports, "NetStream.Publish.Start") == 1; }, 5000))
        << nginx.errorLog();

    // The source is paced by a QTimer on this thread, so tags keep flowing to nginx only while the
    // event loop runs during the probe.
    const Probe probe = probeStream(nginx.url("hls/probe"));
    ASSERT_TRUE(probe.ok) << probe.errors;
    EXPECT_EQ(probe.video.value("codec_name").toString().toStdString(), "h264") << probe.output;
    EXPECT_EQ(probe.video.value("profile").toString().toStdString(), "Main");
    // These are the values given to the recording ffmpeg, so equal ones mean the stream's
    // description survived publishing and relaying.
    EXPECT_EQ(probe.video.value("width").toInt(), 320);
    EXPECT_EQ(probe.video.value("height").toInt(), 240);
    EXPECT_EQ(probe.audio.value("codec_name").toString().toStdString(), "aac");
    EXPECT_EQ(probe.audio.value("sample_rate").toString().toStdString(), "22050");
    EXPECT_EQ(std::ranges::count(reports, "ioError"), 0);
}

TEST(NginxInterop, PlayingANameNobodyPublishesBehavesAsNginxDoes)
{
    REQUIRE_PEERS();
    // Default: Play.Start, then silence on an open connection.
    {
        NginxRtmp nginx(runEventLoop);
        ASSERT_TRUE(nginx.start(ownLoopbackAddress(), NginxRtmp::Config::Default));
        Player player;
        player.open(nginx.url(), "nobody");
        ASSERT_TRUE(waitUntil([&] { return player.has("NetStream.Play.Start"); }, 5000));
        // Once the start has been reported, this pause gives any further report time to arrive
        // before the whole list is compared.
        QTest::qWait(1500);
        EXPECT_EQ(player.reports,
            (std::vector<std::string> {"NetConnection.Connect.Success", "NetStream.Play.Start"}));
        EXPECT_TRUE(player.connection.isConnected());
        EXPECT_TRUE(player.sink->tags().empty());
    }
    // With publish_notify on and idle_streams off: StreamNotFound, and nginx closes the connection.
    {
        NginxRtmp nginx(runEventLoop);
        // The second server gets another loopback address than the first block's, so the two do
        // not compete for one.
        ASSERT_TRUE(nginx.start(ownLoopbackAddress(1), NginxRtmp::Config::Notify));
        Player player;
        player.open(nginx.url(), "nobody");
        // The closing is the last report expected, so once it is there the list below is complete.
        ASSERT_TRUE(waitUntil([&] { return player.has("NetConnection.Connect.Closed"); }, 5000));
        EXPECT_EQ(player.reports,
            (std::vector<std::string> {"NetConnection.Connect.Success", "NetStream.Play.StreamNotFound",
                "NetConnection.Connect.Closed"}));
    }
}

TEST(NginxInterop, PublishAndUnpublishAreNotifiedWhenNginxIsToldTo)
{
    REQUIRE_PEERS();
    NginxRtmp nginx(runEventLoop);
    ASSERT_TRUE(nginx.start(ownLoopbackAddress(), NginxRtmp::Config::Notify));
    ChildProcess ffmpeg(runEventLoop);
    ASSERT_TRUE(ffmpeg.start(ffmpegPublisher(nginx.url("hls/meeting"), 3)));
    // With idle_streams off a player must come while the stream is published.
    QTest::qWait(800);
    Player player;
    player.open(nginx.url(), "meeting");
    ASSERT_TRUE(waitUntil([&] { return player.has("NetConnection.Connect.Closed"); }, 10000))
        << nginx.errorLog();
    EXPECT_TRUE(player.has("NetStream.Play.PublishNotify"));
    EXPECT_TRUE(player.has("NetStream.Play.Start"));
    EXPECT_GT(player.count(0x17, 0x01), 0u);
    // The end: StreamEOF (the buffer plays out), UnpublishNotify, and nginx hangs up.
    const std::vector<std::string> end(player.reports.end() - 3, player.reports.end());
    EXPECT_EQ(end,
        (std::vector<std::string> {
            "NetStream.Buffer.Flush", "NetStream.Play.UnpublishNotify", "NetConnection.Connect.Closed"}));
}

} // namespace
} // namespace net::e2e
