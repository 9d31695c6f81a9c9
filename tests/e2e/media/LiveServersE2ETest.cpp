// The media client against real servers on loopback: nginx with its RTMP module and zendra-server as
// the live server, zendra-server or the scripted test server as the room server, and the ffmpeg CLI
// publishing the room's stream.

#include "av/VideoSurface.h"
#include "media/Participant.h"
#include "media/VideoPlayback.h"
#include "media/support/PlaybackLog.h"
#include "support/ChildProcess.h"
#include "support/EventLoopPause.h"
#include "support/LoopbackAddress.h"
#include "support/NginxRtmp.h"
#include "support/ScriptedRtmpServer.h"

#include <QTest>

#include <gtest/gtest.h>

using namespace mediatest;
using rtmp::AmfValue;
using testsupport::ChildProcess;
using testsupport::NginxRtmp;
using testsupport::runEventLoop;
using testsupport::ScriptedRtmpServer;
using namespace std::chrono_literals;

namespace {

// The name joins both ends of a test: publish() puts it at the end of the push URL and join()
// hands it to the client, so the stream sent is the stream asked for.
const QString Room = QStringLiteral("meeting");

class LiveServersE2E : public ::testing::Test {
protected:
    // The live host is set on the VideoPlayback class, not on one object, so it has to be in place
    // before a test builds a playback. The room server's address goes in separately, through
    // join().
    void SetUp() override
    {
        address = QString::fromStdString(testsupport::ownLoopbackAddress());
        VideoPlayback::setLiveHost(address);
    }

    // ffmpeg publishes a 320 x 180, 25 fps test picture with a tone as the room's stream; true once
    // it is sending.
    bool publish()
    {
        // Without ffmpeg this returns false, and the caller's assertion fails rather than skipping
        // the test.
        const std::string ffmpeg = testsupport::findProgram("ffmpeg");
        if (ffmpeg.empty())
            return false;
        // Standing before the first -i, -re and -t 30 act on the picture input: it is read at its
        // native rate and ends after 30 seconds. With 25 fps and -g 25 there is a keyframe each
        // second, so a client that joins midway waits about a second for a picture it can decode.
        const std::vector<std::string> argv {ffmpeg, "-hide_banner", "-nostdin", "-re", "-t", "30", "-f",
            "lavfi", "-i", "testsrc2=size=320x180:rate=25", "-f", "lavfi", "-i",
            "sine=frequency=440:sample_rate=22050", "-c:v", "libx264", "-profile:v", "main", "-tune",
            "zerolatency", "-g", "25", "-c:a", "aac", "-ar", "22050", "-f", "flv",
            ("rtmp://" + address + ":1937/hls/" + Room).toStdString()};
        // A started process is not yet a published stream. "frame=" belongs to ffmpeg's progress
        // line, which appears once it is encoding; if none comes within 10 seconds, the result is
        // false.
        return publisher.start(argv)
            && QTest::qWaitFor([&] { return publisher.log().find("frame=") != std::string::npos; }, 10000);
    }

    // The playback gets a raw pointer to the surface and the log watches the playback, so tests
    // declare both before it and they are destroyed after it. The log is attached before the
    // return, so it records everything from setVolume() and play() on.
    std::unique_ptr<VideoPlayback> join(
        av::VideoSurface& surface, PlaybackLog& log, const QString& server, const QString& userName)
    {
        auto playback = std::make_unique<VideoPlayback>(server, &surface, userName, Room, 2, 0);
        log.watch(*playback);
        return playback;
    }

    // The join of the app: volume 1, then play; "play", "start" and "metaData" follow, and the
    // published picture reaches the surface.
    void expectLivePicture(VideoPlayback& playback, PlaybackLog& log, av::VideoSurface& surface)
    {
        // Setting the volume before playing is what puts "volumeChange" ahead of "play" in the log
        // compared below.
        playback.setVolume(1);
        playback.play();
        // "metaData" is the last of the four expected reports, and the size and frame rate checked
        // below are read only after it has come.
        ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("metaData"); }, 10000))
            << log.joined().toStdString() << "\n"
            << publisher.log();
        ASSERT_GE(log.lines.size(), 4);
        // Only the first four entries are compared, so later reports do not disturb the check.
        EXPECT_EQ(log.lines.mid(0, 4).join(' '), "volumeChange play start metaData");
        EXPECT_EQ(playback.width(), 320);
        EXPECT_EQ(playback.height(), 180);
        EXPECT_EQ(playback.framerate(), 25);
        EXPECT_EQ(playback.duration(), 0) << "a live stream has no duration";
        // Metadata can arrive before a frame is decoded, so the surface gets a wait of its own.
        // The 320 is the width publish() asks ffmpeg for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return surface.videoWidth() == 320; }, 5000))
            << "a decoded picture";
        EXPECT_EQ(surface.videoHeight(), 180);
        EXPECT_GT(playback.bytesLoaded(), 0);
        EXPECT_FALSE(log.lines.join(' ').contains("error"));
    }

    // The room and the live stream have a port each, and a client that came before either listener
    // was up would be refused. The result is true only when both accept connections, each within
    // its own 5 seconds.
    bool startZendraServer(ChildProcess& server, const std::vector<std::string>& extra = {})
    {
        const std::string host = address.toStdString();
        std::vector<std::string> argv {ZENDRA_SERVER_BINARY};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.insert(argv.end(), {"--room=" + host + ":1987", "--live=" + host + ":1937"});
        return server.start(argv) && testsupport::waitForListener(host, 1987, 5s, runEventLoop)
            && testsupport::waitForListener(host, 1937, 5s, runEventLoop);
    }

    QString address;
    // As a member of the fixture, the process outlives publish(), so ffmpeg goes on sending while
    // the test body runs.
    ChildProcess publisher {runEventLoop};
};

} // namespace

TEST_F(LiveServersE2E, NginxLiveJoinPlaysThePublishedStream)
{
    // A machine without the nginx setup skips the test and reports the reason.
    if (const std::string why = NginxRtmp::missing(); !why.empty())
        GTEST_SKIP() << why;
    NginxRtmp nginx(runEventLoop);
    ASSERT_TRUE(nginx.start(address.toStdString(), NginxRtmp::Config::Default));
    // Port 0 lets the system pick a free port; join() below gets the real one from room.port().
    ScriptedRtmpServer room(QHostAddress(address), 0);
    ASSERT_TRUE(room.isListening());
    ASSERT_TRUE(publish()) << publisher.log();

    av::VideoSurface surface;
    PlaybackLog log;
    auto playback = join(surface, log, address + ":" + QString::number(room.port()), "User-234567");
    const rtmp::ConnectRequest* connect = room.waitFor<rtmp::ConnectRequest>();
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->app(), "zendra");
    // The arguments are the user name, the room and the 2 that join() passes as a number, which
    // travels as the string "2".
    EXPECT_EQ(connect->arguments,
        (std::vector<AmfValue> {
            AmfValue::string("User-234567"), AmfValue::string("meeting"), AmfValue::string("2")}));
    expectLivePicture(*playback, log, surface);
}

TEST_F(LiveServersE2E, NginxLiveStreamNotFound)
{
    if (const std::string why = NginxRtmp::missing(); !why.empty())
        GTEST_SKIP() << why;
    NginxRtmp nginx(runEventLoop);
    // The Notify configuration makes nginx refuse a name nobody publishes. With Default it would
    // answer with a start and then stay silent, and no error would come.
    ASSERT_TRUE(nginx.start(address.toStdString(), NginxRtmp::Config::Notify));

    av::VideoSurface surface;
    PlaybackLog log;
    auto playback = join(surface, log, address + ":1", "User-234568"); // no room server: it does not matter
    playback->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("error:Stream Not Found"); }, 5000))
        << log.joined().toStdString();
    // The whole log is compared, so a "start" before the error would fail here. No "volumeChange"
    // appears because this test sets no volume.
    EXPECT_EQ(log.joined(), "play error:Stream Not Found");
}

// Two members in one room of zendra-server: both watch the published stream, see each other in the
// roster, and a message of one reaches the other, stamped with the sender, and not the sender.
TEST_F(LiveServersE2E, ZendraServerRoomAndLive)
{
    ChildProcess server(runEventLoop);
    ASSERT_TRUE(startZendraServer(server)) << server.log();
    ASSERT_TRUE(publish()) << publisher.log();

    av::VideoSurface surfaceA;
    av::VideoSurface surfaceB;
    PlaybackLog logA;
    PlaybackLog logB;
    auto a = join(surfaceA, logA, address + ":1987", "User-100001");
    auto b = join(surfaceB, logB, address + ":1987", "User-100002");
    // Only the first member plays. The second never calls play(), so its roster below also shows
    // that joining the room does not depend on playing.
    expectLivePicture(*a, logA, surfaceA);

    // Sorting makes the result independent of the order of arrival, and "*" marks the member's own
    // entry: the first client expects "User-100001* User-100002", the second the star on the other
    // name.
    const auto rosterOf = [](const VideoPlayback& playback) {
        QStringList names;
        for (const auto& member : playback.participants())
            names << member->userName() + (member->self() ? "*" : "");
        names.sort();
        return names.join(' ');
    };
    EXPECT_TRUE(QTest::qWaitFor([&] { return rosterOf(*a) == "User-100001* User-100002"; }, 5000))
        << rosterOf(*a).toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return rosterOf(*b) == "User-100001 User-100002*"; }, 5000))
        << rosterOf(*b).toStdString();

    // Clearing both logs makes the waits below react only to what follows; an "add" left from the
    // joining would otherwise satisfy the last check.
    logA.clear();
    logB.clear();
    a->sendAmessage(
        AmfValue::object({{"a", AmfValue::string("onSendMsg")}, {"txt", AmfValue::string("大家好")}}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return logB.has("tmmessage:onSendMsg"); }, 5000))
        << logB.joined().toStdString();
    // The object sent holds no "from", so this value was added on the way.
    EXPECT_EQ(logB.messages.front()->stringAt("from"), "User-100001");
    EXPECT_EQ(logB.messages.front()->stringAt("txt"), "大家好");
    // An absence cannot be waited for, so the sender gets 200 ms more, after the other member
    // already has the message, for a copy to turn up.
    QTest::qWait(200);
    EXPECT_FALSE(logA.has("tmmessage:onSendMsg")) << "the sender drops its own copy";

    // Broadcasting status reaches the other member's roster as a speaker.
    a->onLiveClick(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return logB.has("add:User-100001"); }, 5000))
        << logB.joined().toStdString();
}

// A room whose presenter has not started yet: the client waits (its spinner runs) with no "start",
// and starts when the stream does.
TEST_F(LiveServersE2E, ZendraServerStartsThePlayWhenThePresenterPublishes)
{
    ChildProcess server(runEventLoop);
    ASSERT_TRUE(startZendraServer(server)) << server.log();

    av::VideoSurface surface;
    PlaybackLog log;
    auto playback = join(surface, log, address + ":1987", "User-100004");
    playback->setVolume(1);
    playback->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("play"); }, 5000)) << log.joined().toStdString();
    // A start that came too early would show up in the log during this second.
    QTest::qWait(1000);
    EXPECT_EQ(log.joined(), "volumeChange play") << "nothing has started yet";

    ASSERT_TRUE(publish()) << publisher.log();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("metaData"); }, 10000)) << log.joined().toStdString();
    // play() was called once, before the stream existed, so this order shows that the waiting
    // playback started by itself.
    EXPECT_EQ(log.lines.mid(0, 4).join(' '), "volumeChange play start metaData");
    EXPECT_TRUE(QTest::qWaitFor([&] { return surface.videoWidth() == 320; }, 5000)) << "a decoded picture";
}

TEST_F(LiveServersE2E, ZendraServerStreamNotFound)
{
    ChildProcess server(runEventLoop);
    ASSERT_TRUE(startZendraServer(server, {"--not-found"})) << server.log();

    av::VideoSurface surface;
    PlaybackLog log;
    auto playback = join(surface, log, address + ":1987", "User-100003");
    playback->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("error:Stream Not Found"); }, 5000))
        << log.joined().toStdString();
    // The log is the same as with nginx in its Notify configuration, so the client reports a
    // missing stream alike for both servers.
    EXPECT_EQ(log.joined(), "play error:Stream Not Found");
}
