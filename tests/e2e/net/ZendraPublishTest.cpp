// zendra-publish against nginx-rtmp, read back by ffprobe.
#include "e2e/net/support/Nginx.h"
#include "e2e/net/support/Peer.h"
#include "e2e/net/support/Probe.h"

#include <gtest/gtest.h>

#include <csignal>

namespace net::e2e {
namespace {

TEST(ZendraPublish, PublishesTheSyntheticSourcesUntilSigterm)
{
    REQUIRE_PEERS();
    Nginx nginx;
    ASSERT_TRUE(nginx.start(QStringLiteral("127.43.7.6"), Nginx::Config::Default));
    Peer publisher;
    ASSERT_TRUE(publisher.start(
        QStringLiteral(ZENDRA_PUBLISH), {"--camera=test", "--microphone=test", nginx.url("hls/meeting")}));

    const Probe probe = probeStream(nginx.url("hls/meeting"));
    ASSERT_TRUE(probe.ok) << probe.errors << publisher.errors().toStdString();
    EXPECT_EQ(probe.video.value("codec_name").toString().toStdString(), "h264") << probe.output;
    EXPECT_EQ(probe.video.value("profile").toString().toStdString(), "Main");
    EXPECT_EQ(probe.video.value("level").toInt(), 51);
    EXPECT_EQ(probe.video.value("width").toInt(), 800);
    EXPECT_EQ(probe.video.value("height").toInt(), 450);
    EXPECT_EQ(probe.video.value("r_frame_rate").toString().toStdString(), "15/1");
    EXPECT_EQ(probe.audio.value("codec_name").toString().toStdString(), "aac");
    EXPECT_EQ(probe.audio.value("sample_rate").toString().toStdString(), "22050");

    ::kill(static_cast<pid_t>(publisher.pid()), SIGTERM);
    ASSERT_TRUE(publisher.waitForExit(10000));
    EXPECT_EQ(publisher.exitCode(), 0) << publisher.errors().toStdString();
}

TEST(ZendraPublish, FailsWhenTheServerCannotBeReached)
{
    Peer publisher;
    ASSERT_TRUE(publisher.start(QStringLiteral(ZENDRA_PUBLISH),
        {"--camera=test", "--microphone=test", "rtmp://127.43.7.7:1/hls/meeting"}));
    ASSERT_TRUE(publisher.waitForExit(10000));
    EXPECT_EQ(publisher.exitCode(), 1);
}

} // namespace
} // namespace net::e2e
