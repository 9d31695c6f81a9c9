/*
 * Tests the two programs as an operator meets them: command line answers and exit statuses, a
 * publisher without devices, signals, and the status pages over HTTP. The programs run as child
 * processes with their output in log files, and most checks read those logs or the exit status.
 * The metrics test builds a load of known size, scrapes it while every client is still connected,
 * and only then shuts the server down. Its promtool part comes last, since it may be skipped.
 */
#include "e2e/support/ServerProcess.h"
#include "server/support/HttpGet.h"
#include "server/support/MediaHelpers.h"
#include "server/support/TestClient.h"
#include "support/ChildProcess.h"
#include "support/LoopbackAddress.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>

using namespace server::test;
using rtmp::AmfValue;
using testsupport::ChildProcess;
using testsupport::findProgram;
using namespace e2e;

namespace {

constexpr uint16_t HttpPort = 9187;

// zendra-server with its status pages too.
std::unique_ptr<ChildProcess> startServerWithStatus(const std::string& host, const std::string& dir)
{
    // The status pages are off unless asked for here, on the same address as the RTMP ports.
    // Waiting for the listener keeps a test from requesting a page before the port is open.
    auto server = startServer(host, dir, {"--http=" + host + ":" + std::to_string(HttpPort)});
    EXPECT_TRUE(testsupport::waitForListener(host, HttpPort)) << server->log();
    return server;
}

// A client connected to the live application "hls", with no stream yet: the caller creates one and
// then publishes or plays on it.
std::unique_ptr<TestClient> live(const std::string& host)
{
    auto client = std::make_unique<TestClient>();
    EXPECT_TRUE(client->open(endpoint(host, LivePort)));
    EXPECT_TRUE(client->connect("hls"));
    return client;
}

} // namespace

TEST(OpsE2e, BothProgramsAnswerHelpVersionAndBadArgumentsAlike)
{
    const std::string dir = testDirectory("command-lines");
    // Each row is a command line, its exit status and a text its output must contain. Status 0
    // goes with an answer, 2 with a refused argument; "--fps 100" shows that a well-formed number
    // can be refused as well.
    const struct {
        std::vector<std::string> argv;
        int status;
        std::string says;
    } cases[] = {
        {{ZENDRA_SERVER_BINARY, "--version"}, 0, "zendra-server " ZV_VERSION "\n"},
        {{ZENDRA_SERVER_BINARY, "--help"}, 0, "--publish-allow=CIDR"},
        {{ZENDRA_SERVER_BINARY, "-h"}, 0, "--http=HOST:PORT"},
        {{ZENDRA_SERVER_BINARY, "--bogus"}, 2, "zendra-server: unknown argument \"--bogus\" (see --help)\n"},
        {{ZENDRA_SERVER_BINARY, "--http"}, 2, "zendra-server: --http wants a value (see --help)\n"},
        {{ZENDRA_SERVER_BINARY, "--room", "nonsense"}, 2, "--room wants HOST:PORT"},
        {{ZENDRA_PUBLISH_BINARY, "--version"}, 0, "zendra-publish " ZV_VERSION "\n"},
        {{ZENDRA_PUBLISH_BINARY, "--help"}, 0, "--camera <device>"},
        {{ZENDRA_PUBLISH_BINARY, "-h"}, 0, "--microphone <device>"},
        {{ZENDRA_PUBLISH_BINARY, "--bogus"}, 2, "zendra-publish: Unknown option 'bogus'."},
        {{ZENDRA_PUBLISH_BINARY, "--fps"}, 2, "zendra-publish: Missing value after '--fps'."},
        {{ZENDRA_PUBLISH_BINARY, "--fps", "100", "rtmp://127.0.0.1/hls/x"}, 2, "--fps takes a number"},
    };
    for (const auto& c : cases) {
        ChildProcess program;
        ASSERT_TRUE(program.start(c.argv, dir + "/run.log"));
        EXPECT_EQ(program.wait(10s), c.status) << c.argv[1];
        const std::string log = program.log();
        EXPECT_NE(log.find(c.says), std::string::npos) << c.argv[1] << ": " << log;
        if (c.status != 0) {
            // One line, whatever else the platform logs.
            const size_t at = log.find(c.argv[0].substr(c.argv[0].rfind('/') + 1) + ":");
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_EQ(log.find(c.argv[0].substr(c.argv[0].rfind('/') + 1) + ":", at + 1), std::string::npos)
                << log;
        }
    }
}

TEST(OpsE2e, APublisherWithNeitherCameraNorMicrophoneFails)
{
    const std::string host = testsupport::ownLoopbackAddress();
    const std::string dir = testDirectory("no-devices");
    auto server = startServerWithStatus(host, dir);
    ChildProcess publish;
    // Both devices are named explicitly and do not exist, so the result does not depend on what
    // hardware the machine has. The status is 1, unlike the 2 of a bad command line: the arguments
    // are valid and the failure comes later.
    ASSERT_TRUE(publish.start({ZENDRA_PUBLISH_BINARY, "--camera=/dev/zendra-no-such-camera",
                                  "--microphone=zendra-no-such-microphone",
                                  "rtmp://" + host + ":" + std::to_string(LivePort) + "/hls/meeting"},
        dir + "/zendra-publish.log"));
    EXPECT_EQ(publish.wait(20s), 1) << publish.log();
    EXPECT_NE(publish.log().find("neither a camera nor a microphone to publish"), std::string::npos)
        << publish.log();
}

TEST(OpsE2e, AHangUpIsIgnoredAndTheScrapeOfAKnownLoadPassesPromtool)
{
    const std::string host = testsupport::ownLoopbackAddress();
    const std::string dir = testDirectory("metrics");
    auto server = startServerWithStatus(host, dir);
    const auto http = endpoint(host, HttpPort);

    std::vector<std::unique_ptr<TestClient>> members;
    for (const char* user : {"User-A", "User-B", "User-C"})
        members.push_back(member(host, user));
    auto source = live(host);
    const uint32_t published = source->createStream();
    ASSERT_TRUE(source->publish(published, "meeting"));
    std::vector<std::unique_ptr<TestClient>> players;
    for (int i = 0; i < 2; ++i) {
        players.push_back(live(host));
        players.back()->play(players.back()->createStream(), "meeting");
        // Seeing the first status of each play request ties the player to the stream before any
        // media is sent.
        ASSERT_EQ(players.back()->nextStatus(), "NetStream.Play.Reset");
    }
    source->session().sendVideo(published, 0, videoConfig());
    source->session().sendVideo(published, 0, keyframe(1));
    source->flush();
    for (auto& player : players)
        takeLines(*player, 2);

    // The default action of SIGHUP ends a process, so an answer from /healthz afterwards shows
    // that the server handles the signal.
    server->signal(SIGHUP);
    EXPECT_EQ(httpGet(http, "/healthz"), "ok\n") << "a hang-up does not end the server";

    const std::string scrape = httpGet(http, "/metrics");
    const auto figures = metricSamples(scrape);
    // The figures follow from the load above: three room members; one source and two players make
    // three live connections; a configuration and a keyframe, each relayed to two players, make 2
    // x 2 = 4 media frames. A change to the load needs a change here.
    const std::pair<std::string, double> expected[] = {
        {"zendra_connections{app=\"room\"}", 3},
        {"zendra_connections{app=\"live\"}", 3},
        {"zendra_rooms", 1},
        {"zendra_room_members", 3},
        {"zendra_streams{app=\"live\"}", 1},
        {"zendra_stream_publishers{app=\"live\"}", 1},
        {"zendra_stream_players{app=\"live\"}", 2},
        {"zendra_messages_relayed_total{kind=\"media_frame\"}", 4},
    };
    for (const auto& [name, value] : expected) {
        // The name is asserted first because at() throws on a missing one, which would hide the
        // scrape from the failure message.
        ASSERT_TRUE(figures.contains(name)) << name << " in\n" << scrape;
        EXPECT_EQ(figures.at(name), value) << name;
    }

    server->signal(SIGTERM);
    EXPECT_EQ(server->wait(5s), 0) << server->log();
    const std::string log = server->log();
    EXPECT_NE(log.find("signal SIGHUP received: ignored"), std::string::npos) << log;
    // Three members plus three live clients are still connected at this point, hence 6.
    EXPECT_NE(log.find("shutting down: closing 6 connections"), std::string::npos) << log;
    for (auto& client : members)
        EXPECT_TRUE(client->waitClosed());

    const std::string promtool = findProgram("promtool");
    if (promtool.empty()) {
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus, in scripts/bootstrap): "
                        "the scrape's format is unchecked";
    }
    const std::string file = dir + "/metrics.txt";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // promtool opens it.
    std::ofstream(file) << scrape;
    ChildProcess check;
    ASSERT_TRUE(check.start(
        {"sh", "-c", "exec \"$0\" check metrics < \"$1\"", promtool, file}, dir + "/promtool.log"));
    EXPECT_EQ(check.wait(20s), 0) << check.log();
    // promtool can print advice about metric names or help texts, so the output has to be empty as
    // well.
    EXPECT_EQ(check.log(), "") << "no lint findings";
}
