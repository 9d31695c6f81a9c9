#pragma once

#include "av/VideoSurface.h"
#include "media/VideoPlayback.h"
#include "media/support/PlaybackLog.h"
#include "support/LoopbackAddress.h"
#include "support/ScriptedRtmpServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace mediatest {

using testsupport::ScriptedRtmpServer;

// A room server and a live server (on the fixed live port) on a loopback address of the test's own,
// a video surface, and the VideoPlayback under test with every event it raises logged.
class PlaybackFixture : public ::testing::Test {
protected:
    static inline const QString UserName = QStringLiteral("User-123456");

    void SetUp() override
    {
        ASSERT_TRUE(room.isListening()) << address.toString().toStdString();
        ASSERT_TRUE(live.isListening()) << address.toString().toStdString();
        for (ScriptedRtmpServer* server : {&room, &live}) {
            server->playAnswer = ScriptedRtmpServer::PlayAnswer::Start;
            server->publishAnswer = ScriptedRtmpServer::PublishAnswer::Start;
        }
        VideoPlayback::setLiveHost(address.toString());
    }

    QString serverAddress() const { return address.toString() + ":" + QString::number(room.port()); }

    void build(double bufferTime = 0)
    {
        playback =
            std::make_unique<VideoPlayback>(serverAddress(), &surface, UserName, "meeting", 2, bufferTime);
        log.clear();
        log.watch(*playback);
    }

    // Built, played, and the live server's "NetStream.Play.Start" arrived; the log is cleared.
    void startPlaying(double bufferTime = 0)
    {
        build(bufferTime);
        playback->play();
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("start"); }, 5000)) << log.joined().toStdString();
        ASSERT_EQ(log.joined(), "play start");
        log.clear();
    }

    // Lets queued network traffic settle, for checks that nothing (more) happens.
    static void settle(int ms = 100) { QTest::qWait(ms); }

    const QHostAddress address {QString::fromStdString(testsupport::ownLoopbackAddress())};
    ScriptedRtmpServer room {address, 0};
    ScriptedRtmpServer live {address, 1937};
    av::VideoSurface surface;
    PlaybackLog log;
    std::unique_ptr<VideoPlayback> playback;
};

} // namespace mediatest
