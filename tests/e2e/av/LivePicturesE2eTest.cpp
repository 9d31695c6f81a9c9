// Every picture of a live stream reaches the screen: a 30 fps stream published by zendra-publish
// through zendra-server's relay, counted in the client's own latency trace (one line per picture it
// presented, with the capture time the publisher stamped on it).
#include "support/ChildProcess.h"
#include "support/LoopbackAddress.h"
#include "support/TemporaryFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::ChildProcess;
using testsupport::ownLoopbackAddress;
using namespace std::chrono_literals;

constexpr int s_fps = 30;
// The publisher's keyframe interval: a joining client skips the stale start of the relay's cached
// group of pictures, up to this much.
constexpr std::int64_t s_gopMs = 2000;

struct Presented {
    std::int64_t shownUs = 0;
    std::int64_t ptsMs = 0;
    std::optional<std::int64_t> stampUs;
};

std::vector<Presented> readTrace(const std::string& path)
{
    std::vector<Presented> pictures;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        Presented p;
        std::string stamp;
        fields >> p.shownUs >> p.ptsMs >> stamp;
        if (stamp != "-")
            p.stampUs = std::stoll(stamp);
        pictures.push_back(p);
    }
    return pictures;
}

TEST(LivePicturesE2eTest, TheClientPresentsEveryPictureOfA30FpsStreamThroughTheRelay)
{
    const std::string address = ownLoopbackAddress();
    testsupport::TemporaryFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string trace = folder.path() + "/trace.txt";

    ChildProcess server;
    ASSERT_TRUE(
        server.start({ZENDRA_SERVER_BINARY, "--room=" + address + ":1987", "--live=" + address + ":1937"}));
    ASSERT_TRUE(testsupport::waitForListener(address, 1937)) << server.errors();
    ChildProcess publisher;
    // At the client's own window size, so that the client only converts each picture, as for a stream
    // of its shape, and keeps up on a loaded machine.
    ASSERT_TRUE(publisher.start({ZENDRA_PUBLISH_BINARY, "--camera=test", "--microphone=test",
        "--fps=" + std::to_string(s_fps), "--size=1280x720", "--stamp-capture-time", "--duration=30",
        "rtmp://" + address + ":1937/hls/meeting"}));
    testsupport::sleepFor(1500ms); // a keyframe in the relay's cache

    ChildProcess client;
    ASSERT_TRUE(client.start({ZENDRAVIEW_BINARY, "--liveHost=" + address, "--trace-latency=" + trace,
        "--quit-after=10000", "zendraview://mediaServer=" + address + ":1987"}));
    ASSERT_TRUE(client.wait(40s)) << client.errors();
    EXPECT_EQ(client.exitStatus(), 0) << client.errors();
    publisher.stop();
    server.stop();

    const std::vector<Presented> all = readTrace(trace);
    ASSERT_FALSE(all.empty()) << "nothing presented; client: " << client.errors()
                              << "\npublisher: " << publisher.errors();
    // After the first group of pictures, every picture the camera took was presented once, in order.
    std::vector<Presented> live;
    std::copy_if(all.begin(), all.end(), std::back_inserter(live),
        [&](const Presented& p) { return p.ptsMs >= all.front().ptsMs + s_gopMs; });
    ASSERT_GE(live.size(), std::size_t(2 * s_fps)) << "fewer than two seconds of live pictures";
    for (std::size_t i = 1; i < live.size(); ++i) {
        const std::int64_t step = live[i].ptsMs - live[i - 1].ptsMs;
        EXPECT_GT(step, 0) << "presented twice or out of order at " << live[i].ptsMs;
        EXPECT_LE(step, 1000 / s_fps + 1) << "pictures missing before " << live[i].ptsMs << " ms";
        EXPECT_GE(live[i].shownUs, live[i - 1].shownUs);
    }
    std::vector<std::int64_t> latencies;
    for (const Presented& p : live) {
        ASSERT_TRUE(p.stampUs) << "the capture stamp did not survive the relay";
        latencies.push_back(p.shownUs - *p.stampUs);
    }
    std::sort(latencies.begin(), latencies.end());
    EXPECT_GT(latencies.front(), 0) << "presented before it was taken: the clocks differ";
    testing::Test::RecordProperty("pictures", int(live.size()));
    testing::Test::RecordProperty("capture_to_presented_median_us", int(latencies[latencies.size() / 2]));
    testing::Test::RecordProperty("capture_to_presented_p95_us", int(latencies[latencies.size() * 95 / 100]));
}

} // namespace
