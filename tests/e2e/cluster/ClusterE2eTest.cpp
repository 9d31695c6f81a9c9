// Live video through edges, as deployed: zendra-server processes as origin and edges, ffmpeg
// publishing, nginx-rtmp on either side, and players on threads of their own. Each server
// listens on a loopback address of the test's own and is stopped by its pid.

#include "e2e/support/ServerProcess.h"
#include "server/support/TestClient.h"
#include "support/ChildProcess.h"
#include "support/LoopbackAddress.h"
#include "support/NginxRtmp.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <thread>

using namespace server::test;
using testsupport::ChildProcess;
using testsupport::findProgram;
using testsupport::NginxRtmp;
using testsupport::ownLoopbackAddress;

namespace {

using e2e::LivePort;
using e2e::testDirectory;
using Clock = std::chrono::steady_clock;

// The default path gives the address of the application alone, as an edge's `--origin` and the
// publisher take it; a player that names a stream passes "hls/meeting".
std::string liveUrl(const std::string& host, const std::string& path = "hls")
{
    return "rtmp://" + host + ":" + std::to_string(LivePort) + "/" + path;
}

// zendra-server serving only its live application on host:1937; an edge of `origin` when given.
std::unique_ptr<ChildProcess> startRelay(
    const std::string& host, const std::string& logPath, const std::string& origin = {})
{
    // The port is written out here, while the wait below and liveUrl use LivePort, so the two
    // values have to stay equal.
    std::vector<std::string> argv = {ZENDRA_SERVER_BINARY, "--room=off", "--live=" + host + ":1937"};
    if (!origin.empty())
        argv.push_back("--origin=" + origin);
    auto relay = std::make_unique<ChildProcess>();
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
    // cannot stand in a function that returns one. After a failure the caller still gets the
    // process object and its test goes on.
    EXPECT_TRUE(relay->start(argv, logPath));
    // Returning only once the port answers lets the caller connect a player or publisher at once,
    // with no retry of its own.
    EXPECT_TRUE(testsupport::waitForListener(host, LivePort)) << relay->log();
    return relay;
}

// The synthetic camera at 30 frames a second, a keyframe every second, for `seconds`.
std::vector<std::string> ffmpegPublish(const std::string& url, int seconds)
{
    // `-re` reads the input at its own pace, so `seconds` is also roughly how long the publisher
    // stays connected. `-g 30` at 30 frames a second is what puts the keyframes one second apart.
    return {"ffmpeg", "-hide_banner", "-nostats", "-re", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", std::to_string(seconds), "-c:v",
        "libx264", "-profile:v", "main", "-tune", "zerolatency", "-g", "30", "-c:a", "aac", "-ar", "22050",
        "-f", "flv", url + "/meeting"};
}

// A player of "meeting" on a thread of its own, counting the video frames it receives.
class Viewer {
public:
    // The thread gets its own copy of `host`, since the caller's string may be gone while run
    // still uses it.
    explicit Viewer(const std::string& host)
        : m_thread([this, host] { run(host); })
    { }
    ~Viewer()
    {
        // The flag goes up before the join: run looks at it on each pass of its loop, and without
        // it the join would last until the server closed the connection.
        m_stop = true;
        m_thread.join();
    }

    int videoFrames() const { return m_videoFrames; }
    // Also true when the connection could not be opened or the application refused it, so a failed
    // start shows as a closed viewer with no frames.
    bool isClosed() const { return m_closed; }
    // From the play call to the first video keyframe; -1 before it.
    int firstKeyframeMs() const { return m_firstKeyframeMs; }
    // Stays false until two video messages have come, so wait for frames before asking.
    bool startedWithConfigThenKey() const { return m_configThenKey; }

private:
    void run(const std::string& host)
    {
        // The client lives and is used on this thread alone; the test sees only the atomics.
        TestClient client;
        if (!client.open({asio::ip::make_address(host), LivePort}) || !client.connect("hls")) {
            m_closed = true;
            return;
        }
        const uint32_t stream = client.createStream();
        const auto played = Clock::now();
        client.play(stream, "meeting");
        std::vector<std::string> firstVideo;
        while (!m_stop && !client.isClosed()) {
            client.pumpFor(20ms);
            for (const rtmp::SessionEvent& event : client.events()) {
                const auto* media = std::get_if<rtmp::MediaReceived>(&event);
                // Messages shorter than two bytes are passed over because the lines below read
                // p[0] and p[1].
                if (!media || media->type != rtmp::MessageType::Video || media->payload->size() < 2)
                    continue;
                const rtmp::Bytes& p = *media->payload;
                // The second byte is tested first because a decoder configuration is marked as a
                // keyframe too: 0x17 0x00 is "config", 0x17 0x01 is "key" and 0x27 0x01 is
                // "inter".
                const std::string kind = p[1] == 0x00 ? "config" : (p[0] >> 4) == 1 ? "key" : "inter";
                if (firstVideo.size() < 2) {
                    firstVideo.push_back(kind);
                    // With one message held the comparison is false; the second one settles it,
                    // and later messages no longer change it.
                    m_configThenKey = firstVideo == std::vector<std::string>({"config", "key"});
                }
                if (kind == "key" && m_firstKeyframeMs < 0)
                    m_firstKeyframeMs = int(
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - played).count());
                // Configurations do not count as pictures, so 30 frames mean about one second of
                // video.
                if (kind != "config")
                    ++m_videoFrames;
            }
            // Handled events are dropped here, or the next pass would count them again.
            client.clear();
        }
        // When the test ended the loop through m_stop, this records whether the connection was
        // still up.
        m_closed = client.isClosed();
    }

    std::atomic<int> m_videoFrames {0};
    std::atomic<int> m_firstKeyframeMs {-1};
    std::atomic<bool> m_configThenKey {false};
    std::atomic<bool> m_closed {false};
    std::atomic<bool> m_stop {false};
    // Declared last on purpose: members are initialised in order of declaration, and the thread
    // starts in the initialiser list, so the atomics above must be ready by then.
    std::thread m_thread;
};

// The condition is tried before the clock is read, so one that already holds returns without a
// sleep. The wait can run past `timeout` by one sleep and one call of the condition.
template<class F> bool eventually(F condition, std::chrono::milliseconds timeout)
{
    const auto deadline = Clock::now() + timeout;
    while (!condition()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// The search moves on by one character, so overlapping matches count separately: "aa" occurs twice
// in "aaa".
size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Looks for ffmpeg only; the tests that need nginx ask NginxRtmp::missing() as well.
bool havePeers()
{
    return !findProgram("ffmpeg").empty();
}

// Video starts well within this of a play once the pull runs: the cached keyframe is sent at
// once. Generous for a loaded machine; the figure itself is the cluster benchmark's.
constexpr int PromptStartMs = 2000;

} // namespace

TEST(ClusterE2e, TwoEdgesServeTheOriginsStreamAndOneKilledLeavesTheOtherPlaying)
{
    if (!havePeers())
        GTEST_SKIP() << "ffmpeg is not installed";
    const std::string dir = testDirectory("two-edges");
    const std::string originHost = ownLoopbackAddress(0);
    // All the servers use the same port, so each needs an address of its own.
    const std::string edgeHosts[] = {ownLoopbackAddress(1), ownLoopbackAddress(2)};
    auto origin = startRelay(originHost, dir + "/origin.log");
    auto edge1 = startRelay(edgeHosts[0], dir + "/edge1.log", liveUrl(originHost));
    auto edge2 = startRelay(edgeHosts[1], dir + "/edge2.log", liveUrl(originHost));
    ChildProcess publisher;
    // The stream has to outlast the steps down to the decoder, which is why it runs for 30 seconds
    // and not the 20 of the other tests.
    ASSERT_TRUE(publisher.start(ffmpegPublish(liveUrl(originHost), 30), dir + "/publish.log"));

    Viewer viewer1(edgeHosts[0]);
    Viewer viewer2(edgeHosts[1]);
    ASSERT_TRUE(eventually([&] { return viewer1.videoFrames() >= 30 && viewer2.videoFrames() >= 30; }, 20s))
        << viewer1.videoFrames() << " and " << viewer2.videoFrames() << " frames\n"
        << edge1->log() << edge2->log() << origin->log() << publisher.log();
    EXPECT_TRUE(viewer1.startedWithConfigThenKey());
    EXPECT_TRUE(viewer2.startedWithConfigThenKey());

    edge1->signal(SIGKILL);
    // The process cannot shut down in order after SIGKILL, and wait reports death by a signal as
    // the negative signal number.
    EXPECT_EQ(edge1->wait(5s), -SIGKILL);
    EXPECT_TRUE(eventually([&] { return viewer1.isClosed(); }, 5s));
    const int before = viewer2.videoFrames();
    std::this_thread::sleep_for(2s);
    // Two seconds carry about 60 frames at 30 a second; asking for half leaves room for a slow
    // machine.
    EXPECT_GE(viewer2.videoFrames() - before, 30) << "the other edge's player keeps receiving";
    EXPECT_FALSE(viewer2.isClosed());

    // A second player of the running pull starts from the edge's keyframe cache.
    Viewer late(edgeHosts[1]);
    // The value is -1 until a keyframe arrives, so zero or more means that it has been measured.
    ASSERT_TRUE(eventually([&] { return late.firstKeyframeMs() >= 0; }, 5s)) << edge2->log();
    EXPECT_LT(late.firstKeyframeMs(), PromptStartMs);
    EXPECT_TRUE(late.startedWithConfigThenKey());
    std::printf("first keyframe of a second player on a pulling edge: %d ms\n", late.firstKeyframeMs());

    // A real decoder gets pictures through the edge.
    ChildProcess decoder;
    // `timeout` ends ffmpeg after 15 seconds and kills it 2 seconds later if needed, which stays
    // below the 20 seconds waited for it. `-rw_timeout` is in microseconds, so a stalled read
    // gives up after 2 seconds.
    ASSERT_TRUE(decoder.start({"timeout", "-k", "2", "15", "ffmpeg", "-hide_banner", "-rw_timeout", "2000000",
                                  "-i", liveUrl(edgeHosts[1], "hls/meeting"), "-t", "2", "-f", "null", "-"},
        dir + "/decode.log"));
    EXPECT_EQ(decoder.wait(20s), 0) << decoder.log();
    const std::string decoded = decoder.log();
    const std::regex frameCount("frame= *([0-9]+)");
    int frames = 0;
    // ffmpeg repeats its progress line, so the last match holds the final count. Without a match
    // `frames` stays 0 and the check below fails.
    for (auto it = std::sregex_iterator(decoded.begin(), decoded.end(), frameCount);
         it != std::sregex_iterator(); ++it)
        frames = std::stoi((*it)[1]);
    EXPECT_GE(frames, 30) << decoded;

    // The origin served one pull per edge, however many players each edge had.
    EXPECT_EQ(count(origin->log(), "playing meeting"), 2u) << origin->log();
    EXPECT_EQ(count(edge2->log(), "[pull meeting] playing from " + liveUrl(originHost)), 1u) << edge2->log();
    EXPECT_EQ(edge2->stop(), 0) << edge2->log();
    EXPECT_EQ(origin->stop(), 0) << origin->log();
}

TEST(ClusterE2e, OurEdgePullsFromNginxAndItsPlayersWaitForThePublisher)
{
    if (!havePeers())
        GTEST_SKIP() << "ffmpeg is not installed";
    if (const std::string why = NginxRtmp::missing(); !why.empty())
        GTEST_SKIP() << why;
    // As shipped, nginx answers a play of an unpublished name with Play.Start and waits; with
    // idle_streams off it refuses it (StreamNotFound) and disconnects, and the pull retries.
    for (const NginxRtmp::Config config : {NginxRtmp::Config::Deployment, NginxRtmp::Config::Notify}) {
        const bool refusing = config == NginxRtmp::Config::Notify;
        SCOPED_TRACE(refusing ? "idle_streams off" : "as shipped");
        const std::string dir = testDirectory(refusing ? "nginx-origin-refusing" : "nginx-origin");
        // The rounds use addresses 0 and 1, then 2 and 3, so the second never meets a port that
        // the first has just left.
        const std::string originHost = ownLoopbackAddress(refusing ? 2 : 0);
        const std::string edgeHost = ownLoopbackAddress(refusing ? 3 : 1);
        NginxRtmp nginx;
        ASSERT_TRUE(nginx.start(originHost, config)) << nginx.errorLog();
        auto edge = startRelay(edgeHost, dir + "/edge.log", nginx.url("hls"));

        // The player comes first: the edge pulls before anyone publishes.
        Viewer viewer(edgeHost);
        // Gives the pull time to reach nginx while the name is still unpublished. If the publisher
        // came first, the refusing round would have nothing to retry.
        std::this_thread::sleep_for(1000ms);
        ChildProcess publisher;
        ASSERT_TRUE(publisher.start(ffmpegPublish(liveUrl(originHost), 20), dir + "/publish.log"));
        ASSERT_TRUE(eventually([&] { return viewer.videoFrames() >= 30; }, 20s))
            << viewer.videoFrames() << " frames\n"
            << edge->log() << nginx.errorLog() << publisher.log();
        EXPECT_TRUE(viewer.startedWithConfigThenKey());
        // Checked both ways: the refusing round must log a retry, and the other must get by on its
        // first waiting pull.
        EXPECT_EQ(edge->log().find("retrying") != std::string::npos, refusing) << edge->log();
        Viewer late(edgeHost);
        ASSERT_TRUE(eventually([&] { return late.firstKeyframeMs() >= 0; }, 5s)) << edge->log();
        EXPECT_LT(late.firstKeyframeMs(), PromptStartMs);
        EXPECT_EQ(edge->stop(), 0) << edge->log();
        EXPECT_TRUE(nginx.stop());
    }
}

TEST(ClusterE2e, TheShippedNginxEdgePullsFromOurOrigin)
{
    if (!havePeers())
        GTEST_SKIP() << "ffmpeg is not installed";
    if (const std::string why = NginxRtmp::missing(); !why.empty())
        GTEST_SKIP() << why;
    const std::string dir = testDirectory("nginx-edge");
    const std::string originHost = ownLoopbackAddress(0);
    const std::string edgeHost = ownLoopbackAddress(1);
    auto origin = startRelay(originHost, dir + "/origin.log");

    // deploy/cluster's configuration, moved to this test's addresses and folder.
    testsupport::TemporaryFolder prefix;
    std::ifstream shipped(ZV_NGINX_EDGE_CONF);
    // A file that cannot be read gives an empty string; nothing is replaced in it, and the ASSERT
    // below ends the test.
    std::string conf {std::istreambuf_iterator<char>(shipped), {}};
    conf = std::regex_replace(conf, std::regex("listen 1937;"), "listen " + edgeHost + ":1937;");
    conf = std::regex_replace(conf, std::regex("pid [^;]*;"), "pid " + prefix.path() + "/nginx.pid;");
    // The pattern takes any host and port up to "/hls;", so it does not depend on the origin named
    // in the shipped file.
    conf =
        std::regex_replace(conf, std::regex("pull rtmp://[^/]*/hls;"), "pull " + liveUrl(originHost) + ";");
    // regex_replace returns the text unchanged when nothing matches, so the result has to be
    // looked at: otherwise nginx would pull from the shipped origin.
    ASSERT_NE(conf.find("pull " + liveUrl(originHost)), std::string::npos) << conf;
    // The temporary stream closes at the end of this statement, so the file is complete before
    // nginx reads it. "daemon off" keeps nginx in the foreground, as the process that ChildProcess
    // started and later stops.
    std::ofstream(prefix.path() + "/nginx.conf")
        << "daemon off;\nerror_log " << prefix.path() << "/error.log info;\n"
        << conf;
    ChildProcess nginx;
    // `-e` names the error log for the time before the configuration is read, and `-p` is the base
    // for relative paths, so both point into the temporary folder.
    ASSERT_TRUE(nginx.start({findProgram("nginx"), "-p", prefix.path(), "-e", prefix.path() + "/error.log",
                                "-c", prefix.path() + "/nginx.conf"},
        dir + "/nginx.log"));
    ASSERT_TRUE(testsupport::waitForListener(edgeHost, LivePort)) << nginx.log();

    ChildProcess publisher;
    ASSERT_TRUE(publisher.start(ffmpegPublish(liveUrl(originHost), 20), dir + "/publish.log"));
    Viewer viewer(edgeHost);
    EXPECT_TRUE(eventually([&] { return viewer.videoFrames() >= 30; }, 20s))
        << viewer.videoFrames() << " frames\n"
        << nginx.log() << origin->log() << publisher.log();
    EXPECT_EQ(count(origin->log(), "playing meeting"), 1u) << "nginx pulled the stream once";
    EXPECT_TRUE(nginx.stop());
}

TEST(ClusterE2e, EachApplicationCanBeOffAndAListenErrorNamesTheAddress)
{
    const std::string dir = testDirectory("one-application");
    const std::string host = ownLoopbackAddress();
    ChildProcess roomOnly;
    ASSERT_TRUE(
        roomOnly.start({ZENDRA_SERVER_BINARY, "--room=" + host + ":1987", "--live=off"}, dir + "/room.log"));
    ASSERT_TRUE(testsupport::waitForListener(host, 1987)) << roomOnly.log();
    // Beside it, on the same address, the relay alone: the live port is free.
    auto relay = startRelay(host, dir + "/relay.log");
    // The logs are compared both ways: each process names the application it serves and stays
    // silent about the one turned off.
    EXPECT_NE(roomOnly.log().find("room application \"zendra\" on " + host + ":1987"), std::string::npos);
    EXPECT_EQ(roomOnly.log().find("live application"), std::string::npos) << roomOnly.log();
    EXPECT_EQ(relay->log().find("room application"), std::string::npos) << relay->log();

    // A third cannot take the live port, and says which address it could not have.
    ChildProcess third;
    // Started directly, not through startRelay, which would wait for a listener on this address
    // and find the relay that already holds it.
    ASSERT_TRUE(
        third.start({ZENDRA_SERVER_BINARY, "--room=off", "--live=" + host + ":1937"}, dir + "/third.log"));
    // The process has to end by itself, with status 1, and not stay up without a listener.
    EXPECT_EQ(third.wait(5s), 1);
    EXPECT_NE(third.log().find("cannot listen on " + host + ":1937 (live application)"), std::string::npos)
        << third.log();
    EXPECT_EQ(roomOnly.stop(), 0);
    EXPECT_EQ(relay->stop(), 0);
}
