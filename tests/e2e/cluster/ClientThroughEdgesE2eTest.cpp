// The media client joining a room whose live stream it plays through an edge: zendra-server
// room-only on the edge's address, beside the edge relay (ours, or nginx-rtmp from
// deploy/cluster), both in front of a zendra-server origin that ffmpeg publishes to.

#include "av/VideoSurface.h"
#include "media/VideoPlayback.h"
#include "media/support/PlaybackLog.h"
#include "support/ChildProcess.h"
#include "support/EventLoopPause.h"
#include "support/LoopbackAddress.h"
#include "support/NginxRtmp.h"
#include "support/TemporaryFolder.h"

#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <regex>

using namespace mediatest;
using testsupport::ChildProcess;
using testsupport::runEventLoop;
using namespace std::chrono_literals;

namespace {

// The test parameter: which program relays the stream on the edge's address.
enum class Edge { Ours, Nginx };

// Starts the whole chain for each test before its body runs. The room server and the edge share
// one address on ports 1987 and 1937; the origin has an address of its own, so it can use 1937 as
// well.
class ClientThroughEdge : public ::testing::TestWithParam<Edge> {
protected:
    void SetUp() override
    {
        // The skips come before any process is started, and a skip in SetUp also keeps the test
        // body from running.
        if (testsupport::findProgram("ffmpeg").empty())
            GTEST_SKIP() << "ffmpeg is not installed";
        if (GetParam() == Edge::Nginx) {
            if (const std::string why = testsupport::NginxRtmp::missing(); !why.empty())
                GTEST_SKIP() << why;
        }
        // The playback is later given only the room's address, so the host of the live stream has
        // to be set here first. The setting is static and outlasts the test.
        VideoPlayback::setLiveHost(QString::fromStdString(edgeHost));
        // With its live side off, this server leaves port 1937 on the same address free for the
        // edge.
        ASSERT_TRUE(start(
            room, {ZENDRA_SERVER_BINARY, "--room=" + edgeHost + ":1987", "--live=off"}, edgeHost, 1987));
        ASSERT_TRUE(start(origin, {ZENDRA_SERVER_BINARY, "--room=off", "--live=" + originHost + ":1937"},
            originHost, 1937));
        ASSERT_TRUE(GetParam() == Edge::Ours ? startOurEdge() : startNginxEdge());
        ASSERT_TRUE(publisher.start(publishArguments()));
        // ffmpeg writes "frame=" in its progress output once it is encoding, so the client does
        // not join before there is something to play. Quieting ffmpeg's log would make this wait
        // time out.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return publisher.log().find("frame=") != std::string::npos; }, 10000))
            << publisher.log();
    }

    // ffmpeg publishes a 320 x 180, 25 fps test picture with a tone to the origin.
    std::vector<std::string> publishArguments() const
    {
        // "-re" paces the input in real time like a live source. A keyframe every 25 frames at 25
        // fps means one per second, which bounds how long a joining player waits for a picture it
        // can decode.
        return {"ffmpeg", "-hide_banner", "-nostdin", "-re", "-t", "30", "-f", "lavfi", "-i",
            "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050",
            "-c:v", "libx264", "-profile:v", "main", "-tune", "zerolatency", "-g", "25", "-c:a", "aac", "-ar",
            "22050", "-f", "flv", "rtmp://" + originHost + ":1937/hls/meeting"};
    }

    bool start(
        ChildProcess& process, const std::vector<std::string>& argv, const std::string& host, uint16_t port)
    {
        // True only once the port accepts connections, so whatever is started next can connect at
        // once. A process that fails to start is not waited for.
        return process.start(argv) && testsupport::waitForListener(host, port, 5s, runEventLoop);
    }

    bool startOurEdge()
    {
        // The same server binary becomes an edge through "--origin". That URL stops at the
        // application, "hls"; the stream name "meeting" is not part of it.
        return start(edge,
            {ZENDRA_SERVER_BINARY, "--room=off", "--live=" + edgeHost + ":1937",
                "--origin=rtmp://" + originHost + ":1937/hls"},
            edgeHost, 1937);
    }

    // deploy/cluster's nginx edge, moved to this test's addresses and folder.
    bool startNginxEdge()
    {
        std::ifstream shipped(ZV_NGINX_EDGE_CONF);
        std::string conf {std::istreambuf_iterator<char>(shipped), {}};
        // regex_replace leaves the text unchanged when a pattern finds nothing, so these three
        // patterns must keep matching the wording of the shipped configuration. The first turns
        // "listen 1937;" into a listen on the edge's address alone.
        conf = std::regex_replace(conf, std::regex("listen 1937;"), "listen " + edgeHost + ":1937;");
        conf = std::regex_replace(conf, std::regex("pid [^;]*;"), "pid " + prefix.path() + "/nginx.pid;");
        conf = std::regex_replace(
            conf, std::regex("pull rtmp://[^/]*/hls;"), "pull rtmp://" + originHost + ":1937/hls;");
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before nginx reads it. "daemon off" keeps nginx in the foreground, so the process
        // started here is the one that gets stopped.
        std::ofstream(prefix.path() + "/nginx.conf")
            << "daemon off;\nerror_log " << prefix.path() << "/error.log info;\n"
            << conf;
        return start(edge,
            {testsupport::findProgram("nginx"), "-p", prefix.path(), "-e", prefix.path() + "/error.log", "-c",
                prefix.path() + "/nginx.conf"},
            edgeHost, 1937);
    }

    const std::string edgeHost = testsupport::ownLoopbackAddress(0);
    const std::string originHost = testsupport::ownLoopbackAddress(1);
    // Declared before the processes, so the folder with nginx's files is removed only after nginx
    // has been stopped.
    testsupport::TemporaryFolder prefix;
    ChildProcess origin {runEventLoop};
    ChildProcess room {runEventLoop};
    ChildProcess edge {runEventLoop};
    ChildProcess publisher {runEventLoop}; // declared last: stopped first
};

} // namespace

TEST_P(ClientThroughEdge, JoinShowsTheOriginsPicture)
{
    // The surface and the log are declared before the playback that uses them, so they outlive it.
    av::VideoSurface surface;
    PlaybackLog log;
    VideoPlayback playback(
        QString::fromStdString(edgeHost) + ":1987", &surface, "User-300001", "meeting", 2, 0);
    // Watching starts before the first call on the playback; otherwise "volumeChange" would be
    // missing from the expected order below.
    log.watch(playback);
    playback.setVolume(1);
    playback.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("metaData"); }, 10000))
        << log.joined().toStdString() << "\n"
        << edge.log() << origin.log();
    EXPECT_EQ(log.lines.mid(0, 4).join(' '), "volumeChange play start metaData");
    // These are the dimensions ffmpeg publishes to the origin, so they can only have come through
    // the edge.
    EXPECT_EQ(playback.width(), 320);
    EXPECT_EQ(playback.height(), 180);
    // Metadata can arrive before any picture is decoded, so the surface gets a wait of its own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return surface.videoWidth() == 320; }, 5000)) << "a decoded picture";
    EXPECT_FALSE(log.joined().contains("error")) << log.joined().toStdString();
}

// A lost origin: the picture runs dry (the spinner shows), nothing fails, and the stream comes back
// once an origin publishes it again. Ours only: nginx-rtmp's edge closes its players' connections
// when its pull is lost.
using ClientThroughOurEdge = ClientThroughEdge;

TEST_P(ClientThroughOurEdge, ALostOriginShowsTheSpinnerUntilTheStreamIsBack)
{
    av::VideoSurface surface;
    PlaybackLog log;
    VideoPlayback playback(
        QString::fromStdString(edgeHost) + ":1987", &surface, "User-300002", "meeting", 2, 0);
    log.watch(playback);
    playback.setVolume(1);
    playback.play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("bufferFull"); }, 10000)) << log.joined().toStdString();
    // Forgets the first "bufferFull", so that it cannot satisfy the wait for the stream's return.
    // The final checks for errors and closing thus cover the whole outage.
    log.clear();

    // SIGKILL cannot be caught, so the origin vanishes without an orderly goodbye to the edge.
    origin.signal(SIGKILL);
    publisher.stop();
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.has("bufferEmpty"); }, 10000)) << log.joined().toStdString();
    ChildProcess again {runEventLoop};
    // The new origin must take the old address and port, because the running edge was given its
    // origin at start and is not restarted.
    ASSERT_TRUE(start(
        again, {ZENDRA_SERVER_BINARY, "--room=off", "--live=" + originHost + ":1937"}, originHost, 1937));
    ChildProcess republisher {runEventLoop};
    ASSERT_TRUE(republisher.start(publishArguments()));
    EXPECT_TRUE(QTest::qWaitFor([&] { return log.has("bufferFull"); }, 15000))
        << log.joined().toStdString() << "\n"
        << edge.log();
    EXPECT_FALSE(log.joined().contains("error")) << log.joined().toStdString();
    // No "close" means the player sat out the outage without its playback being ended.
    EXPECT_FALSE(log.has("close")) << log.joined().toStdString();
}

// The name function makes test names end in "Ours" or "Nginx" instead of an index.
INSTANTIATE_TEST_SUITE_P(Edges, ClientThroughEdge, ::testing::Values(Edge::Ours, Edge::Nginx),
    [](const ::testing::TestParamInfo<Edge>& edge) { return edge.param == Edge::Ours ? "Ours" : "Nginx"; });
// The alias names the same fixture class, but GoogleTest keeps suites apart by the name written in
// TEST_P, so this one needs its own instantiation and can leave nginx out.
INSTANTIATE_TEST_SUITE_P(Edges, ClientThroughOurEdge, ::testing::Values(Edge::Ours),
    [](const ::testing::TestParamInfo<Edge>&) { return "Ours"; });
