#pragma once

#include "av/VideoSurface.h"
#include "media/VideoPlayback.h"
#include "media/support/PlaybackLog.h"
#include "media/support/RtmpTestServer.h"

#include <gtest/gtest.h>

#include <memory>

namespace mediatest {

// A room server and a live server (on the fixed live port) on a loopback address of the test's own,
// a video surface, and the VideoPlayback under test with every event it raises logged.
class PlaybackFixture : public ::testing::Test {
protected:
    static inline const QString UserName = QStringLiteral("User-123456");

    void SetUp() override
    {
        address = ownLoopbackAddress();
        ASSERT_TRUE(room.listen(address)) << address.toString().toStdString();
        ASSERT_TRUE(live.listen(address, 1937)) << address.toString().toStdString();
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

    QHostAddress address;
    RtmpTestServer room;
    RtmpTestServer live;
    av::VideoSurface surface;
    PlaybackLog log;
    std::unique_ptr<VideoPlayback> playback;
};

} // namespace mediatest
