// zendra-publish against nginx-rtmp, read back by ffprobe.
#include "e2e/net/support/Probe.h"
#include "support/ChildProcess.h"
#include "support/EventLoopPause.h"
#include "support/LoopbackAddress.h"
#include "support/NginxRtmp.h"

#include <gtest/gtest.h>

#include <csignal>

namespace net::e2e {
namespace {

using testsupport::ChildProcess;
using testsupport::NginxRtmp;
using testsupport::ownLoopbackAddress;
using testsupport::runEventLoop;
using namespace std::chrono_literals;

TEST(ZendraPublish, PublishesTheSyntheticSourcesUntilSigterm)
{
    REQUIRE_PEERS();
    NginxRtmp nginx(runEventLoop);
    ASSERT_TRUE(nginx.start(ownLoopbackAddress(), NginxRtmp::Config::Default));
    ChildProcess publisher(runEventLoop);
    // The "test" sources stand in for devices, so no camera or microphone is needed.
    ASSERT_TRUE(
        publisher.start({ZENDRA_PUBLISH, "--camera=test", "--microphone=test", nginx.url("hls/meeting")}));

    // Nothing waits for the publisher first. In its Default configuration nginx keeps a player of
    // a not yet published name connected, so the reader may come early.
    const Probe probe = probeStream(nginx.url("hls/meeting"));
    ASSERT_TRUE(probe.ok) << probe.errors << publisher.errors();
    EXPECT_EQ(probe.video.value("codec_name").toString().toStdString(), "h264") << probe.output;
    EXPECT_EQ(probe.video.value("profile").toString().toStdString(), "Main");
    // ffprobe gives the H.264 level as an integer, ten times the level: 51 is level 5.1.
    EXPECT_EQ(probe.video.value("level").toInt(), 51);
    EXPECT_EQ(probe.video.value("width").toInt(), 800);
    EXPECT_EQ(probe.video.value("height").toInt(), 450);
    EXPECT_EQ(probe.video.value("r_frame_rate").toString().toStdString(), "15/1");
    EXPECT_EQ(probe.audio.value("codec_name").toString().toStdString(), "aac");
    EXPECT_EQ(probe.audio.value("sample_rate").toString().toStdString(), "22050");

    // The publisher runs until it is told to end. Status 0 shows that it takes SIGTERM as a normal
    // end.
    publisher.signal(SIGTERM);
    ASSERT_TRUE(publisher.wait(10s));
    EXPECT_EQ(publisher.exitStatus(), 0) << publisher.errors();
}

// The test starts no server on port 1, so connecting fails. No signal is sent either: the program
// has to give up by itself within 10 seconds, with status 1.
TEST(ZendraPublish, FailsWhenTheServerCannotBeReached)
{
    ChildProcess publisher(runEventLoop);
    ASSERT_TRUE(publisher.start({ZENDRA_PUBLISH, "--camera=test", "--microphone=test",
        "rtmp://" + ownLoopbackAddress() + ":1/hls/meeting"}));
    ASSERT_TRUE(publisher.wait(10s));
    EXPECT_EQ(publisher.exitStatus(), 1);
}

} // namespace
} // namespace net::e2e
