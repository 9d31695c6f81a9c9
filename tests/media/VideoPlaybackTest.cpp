/*
 * Drives a VideoPlayback against two scripted RTMP servers on loopback and checks three things:
 * the events it raises, the properties it reports and the requests that reach the servers. A test
 * starts with build(), which only constructs the object, or with startPlaying(), which also waits
 * for the live stream to start and then empties the log, so that later comparisons show just what
 * the test caused. Status codes are fed straight into netStatusHandler and compared at once, while
 * anything that travels over a socket is awaited first. Checks that nothing more happens come
 * after settle().
 */
#include "av/PictureSource.h"
#include "av/Player.h"
#include "media/support/PlaybackFixture.h"
#include "net/NetStatus.h"
#include "rtmp/Commands.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <cmath>
#include <functional>
#include <limits>

using namespace mediatest;
using rtmp::AmfValue;

namespace {

// The level stays "status" even for failure codes such as NetStream.Play.Failed, so the reactions
// tested through this helper must follow from the code alone.
net::NetStatus status(const char* code)
{
    return net::NetStatus::make("status", code, "");
}

// Hands one picture to a surface, so that a test can see it cleared.
class StillPicture : public av::PictureSource {
public:
    void show()
    {
        QImage picture(16, 9, QImage::Format_ARGB32);
        // A new QImage has uninitialized pixels, so it is filled before it is shown.
        picture.fill(Qt::red);
        present(picture, picture.size(), Paint::WithFrame);
    }
};

class VideoPlaybackTest : public PlaybackFixture { };

} // namespace

TEST_F(VideoPlaybackTest, ConstructionConnectsOnlyTheRoomWithUserNameRoomAndTwo)
{
    build();
    // The request needs turns of the event loop to arrive, so it is awaited; null means that it
    // did not come in time.
    const rtmp::ConnectRequest* connect = room.waitFor<rtmp::ConnectRequest>();
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->app(), "zendra");
    EXPECT_EQ(
        QString::fromStdString(std::string(connect->tcUrl())), "rtmp://" + serverAddress() + "/zendra/");
    // The order counts, and the number 2 that build() passes is expected as an AMF string, not as
    // an AMF number.
    EXPECT_EQ(connect->arguments,
        (std::vector<AmfValue> {
            AmfValue::string(UserName.toStdString()), AmfValue::string("meeting"), AmfValue::string("2")}));
    settle();
    EXPECT_EQ(live.clientCount(), 0u) << "the live connection waits for play()";
    EXPECT_EQ(log.joined(), "");
}

TEST_F(VideoPlaybackTest, PlayOpensTheLiveConnectionAndPlaysTheRoomStreamOnTheSurface)
{
    startPlaying();
    const rtmp::ConnectRequest* connect = live.waitFor<rtmp::ConnectRequest>();
    ASSERT_TRUE(connect);
    EXPECT_EQ(connect->app(), "hls");
    EXPECT_EQ(
        QString::fromStdString(std::string(connect->tcUrl())), "rtmp://" + address.toString() + ":1937/hls/");
    EXPECT_TRUE(connect->arguments.empty());
    // The room name given to the constructor serves as the stream name here.
    const rtmp::PlayRequest* play = live.waitFor<rtmp::PlayRequest>();
    ASSERT_TRUE(play);
    EXPECT_EQ(play->name, "meeting");
    EXPECT_TRUE(playback->playing());
    // The start alone does not end buffering. In the table of StatusCodeReactions it ends with the
    // Buffer.Empty and Buffer.Full codes.
    EXPECT_TRUE(playback->buffering());
    EXPECT_TRUE(surface.isVisible());
    // The cast gives null for a missing source as well as for a source of another type, so one
    // check covers both.
    EXPECT_TRUE(dynamic_cast<av::Player*>(surface.source())) << "the stream's player is shown";
}

TEST_F(VideoPlaybackTest, PropertiesReadZeroBeforeAnyStream)
{
    build();
    EXPECT_FALSE(playback->playing());
    EXPECT_FALSE(playback->buffering());
    for (double value : {playback->time(), playback->bufferLength(), playback->bufferTime(),
             playback->bytesLoaded(), playback->bytesTotal(), playback->currentFPS(), playback->duration(),
             playback->width(), playback->height(), playback->framerate()})
        EXPECT_EQ(value, 0);
    EXPECT_EQ(playback->videoWidth(), 0);
    // Without a cue point the property is an empty object, not an AMF null.
    EXPECT_EQ(playback->cuePoint(), AmfValue::object());
    // Volume is the exception among the numbers: it starts at 1.
    EXPECT_EQ(playback->volume(), 1);

    playback->setSmoothing(true);
    EXPECT_TRUE(surface.smoothing());
    playback->setSmoothing(false);
    EXPECT_FALSE(playback->smoothing());
}

TEST_F(VideoPlaybackTest, MetadataFieldsReadAsNumbers)
{
    build();
    struct Case {
        const char* what;
        AmfValue value;
        double expected;
    };
    // Finite numbers and numeric text count; the other values read as 0. The text " 2.5e1 " is
    // read without its blanks and with its exponent, 2.5 times 10, which gives 25. The boolean
    // true gives 0 and not 1, and NaN and infinity give 0 although their AMF type is number.
    const Case cases[] = {
        {"number", AmfValue::number(12.5), 12.5},
        {"zero", AmfValue::number(0), 0},
        {"number as text", AmfValue::string("640"), 640},
        {"number as text with blanks", AmfValue::string(" 2.5e1 "), 25},
        {"text that is no number", AmfValue::string("abc"), 0},
        {"empty text", AmfValue::string(""), 0},
        {"boolean", AmfValue::boolean(true), 0},
        {"null", AmfValue::null(), 0},
        {"not a number", AmfValue::number(std::nan("")), 0},
        {"infinite", AmfValue::number(std::numeric_limits<double>::infinity()), 0},
    };
    for (const char* field : {"duration", "width", "height", "framerate"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(field) + ": " + c.what);
            // The record comes as an ECMA array here and as a plain object in the tests below;
            // both must be understood.
            playback->onMetaData(AmfValue::ecmaArray({{field, c.value}}));
            const double read = std::string(field) == "duration" ? playback->duration()
                : std::string(field) == "width"                  ? playback->width()
                : std::string(field) == "height"                 ? playback->height()
                                                                 : playback->framerate();
            EXPECT_EQ(read, c.expected);
        }
    }
    // Four fields times ten cases make 40 deliveries, so 40 lines are expected, including those
    // for values that read as 0.
    EXPECT_EQ(log.lines.size(), 4 * std::size(cases)) << "every delivery raises metaData";
    EXPECT_TRUE(log.lines.filter("metaData").size() == log.lines.size());
}

TEST_F(VideoPlaybackTest, NewMetadataReplacesTheOldRecordWhole)
{
    build();
    playback->onMetaData(
        AmfValue::object({{"duration", AmfValue::number(30)}, {"width", AmfValue::number(640)}}));
    // This record has no duration or width. They must fall back to 0 instead of keeping 30 and
    // 640, because records are not merged.
    playback->onMetaData(AmfValue::object({{"height", AmfValue::number(360)}}));
    EXPECT_EQ(playback->duration(), 0);
    EXPECT_EQ(playback->width(), 0);
    EXPECT_EQ(playback->height(), 360);

    const AmfValue cue = AmfValue::object({{"name", AmfValue::string("chapter")}});
    playback->onCuePoint(cue);
    EXPECT_EQ(playback->cuePoint(), cue);
    // Delivered as a play status, this code raises nothing, so the log still ends with cuePoint.
    // The complete event comes from NetStream.Play.Stop, as StatusCodeReactions shows.
    playback->onPlayStatus(AmfValue::object({{"code", AmfValue::string("NetStream.Play.Complete")}}));
    EXPECT_EQ(log.joined(), "metaData metaData cuePoint");
}

TEST_F(VideoPlaybackTest, VolumeRaisesEveryTimeAndReachesStreamsOpenedLater)
{
    build();
    // The volume is already 1, yet both calls must raise the event: an unchanged value is not
    // filtered out.
    playback->setVolume(1);
    playback->setVolume(1);
    playback->setVolume(0.25);
    EXPECT_EQ(log.joined(), "volumeChange volumeChange volumeChange");
    EXPECT_EQ(playback->volume(), 0.25);

    playback->play();
    // The surface has the stream's player once "play" is raised, so the test waits for that before
    // it asks for the source.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("play"); }));
    auto* player = dynamic_cast<av::Player*>(surface.source());
    ASSERT_TRUE(player);
    EXPECT_EQ(player->volume(), 0.25);
    // The same player must follow a change made while its stream is open, not just take the volume
    // it was created with.
    playback->setVolume(0.5);
    EXPECT_EQ(player->volume(), 0.5);
}

// One row per status code, each on a freshly playing (or paused) object.
TEST_F(VideoPlaybackTest, StatusCodeReactions)
{
    // The events field is the whole joined log, so an empty string demands that the code raises
    // nothing.
    struct Case {
        const char* code;
        bool paused;
        QString events;
        bool playingAfter;
        bool bufferingAfter;
    };
    // The state before the code decides some rows. NetStream.Play.Stop gives "stop complete" while
    // playing but only "complete" when paused, since playing was already false.
    // NetStream.Buffer.Empty raises nothing when paused, yet it still ends buffering. The error
    // codes raise an error but leave playing true, and the NetConnection codes change nothing when
    // they arrive through this handler.
    const Case cases[] = {
        {"NetStream.Buffer.Empty", false, "bufferEmpty", true, false},
        {"NetStream.Buffer.Empty", true, "", false, false},
        {"NetStream.Buffer.Full", false, "bufferFull", true, false},
        {"NetStream.Buffer.Flush", false, "", true, true},
        {"NetStream.Pause.Notify", false, "", true, true},
        {"NetStream.Unpause.Notify", false, "", true, true},
        {"NetStream.Seek.Failed", false, "", true, true},
        {"NetStream.Seek.InvalidTime", false, "", true, true},
        {"NetStream.Seek.Notify", false, "", true, true},
        {"NetStream.Play.Start", false, "start", true, true},
        {"NetStream.Play.Stop", false, "stop complete", false, true},
        {"NetStream.Play.Stop", true, "complete", false, true},
        {"NetStream.Play.Failed", false, "error:Play Failed", true, true},
        {"NetStream.Play.StreamNotFound", false, "error:Stream Not Found", true, true},
        {"NetStream.Play.UnpublishNotify", false, "", true, true},
        {"NetConnection.Connect.Failed", false, "", true, true},
        {"NetConnection.Connect.Closed", false, "", true, true},
        {"NetConnection.Connect.Rejected", false, "", true, true},
        {"Some.Other.Code", false, "", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + (c.paused ? " (paused)" : ""));
        // Each row builds a new VideoPlayback, which replaces the previous one, so no state
        // carries over between rows.
        startPlaying();
        if (c.paused) {
            playback->pause();
            // Drops the "pause" event of the preparation, which is not part of the row.
            log.clear();
        }
        playback->netStatusHandler(status(c.code));
        EXPECT_EQ(log.joined(), c.events);
        EXPECT_EQ(playback->playing(), c.playingAfter);
        EXPECT_EQ(playback->buffering(), c.bufferingAfter);
    }
}

TEST_F(VideoPlaybackTest, TransportSequences)
{
    using Step = std::pair<std::function<void(VideoPlayback&)>, QString>;
    const auto play = [](VideoPlayback& p) { p.play(); };
    const auto pause = [](VideoPlayback& p) { p.pause(); };
    const auto stop = [](VideoPlayback& p) { p.stop(); };
    // Stands for the end of the stream as the server would report it, without waiting for the
    // server.
    const auto ended = [](VideoPlayback& p) { p.netStatusHandler(status("NetStream.Play.Stop")); };
    struct Case {
        const char* what;
        std::vector<Step> steps;
        bool playingAfter;
    };
    // A step that changes nothing raises nothing: after "pause", a second pause and a stop are
    // silent, and play then gives just "play". After the end of the stream, play gives "start
    // play" within the call, with start first, whereas the first play of a new object gives "play
    // start". A second end repeats "complete" but not "stop", because playing is already false.
    const Case cases[] = {
        {"play while playing", {{play, ""}}, true},
        {"pause, pause, stop, play", {{pause, "pause"}, {pause, ""}, {stop, ""}, {play, "play"}}, true},
        {"stop, stop, play", {{stop, "stop"}, {stop, ""}, {pause, ""}, {play, "play"}}, true},
        {"end, play, pause, play",
            {{ended, "stop complete"}, {play, "start play"}, {pause, "pause"}, {play, "play"}}, true},
        {"pause, end, play", {{pause, "pause"}, {ended, "complete"}, {play, "start play"}}, true},
        {"end, end", {{ended, "stop complete"}, {ended, "complete"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startPlaying();
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i + 1));
            c.steps[i].first(*playback);
            EXPECT_EQ(log.joined(), c.steps[i].second);
            // Clearing after each step makes the next expected text cover one step alone.
            log.clear();
        }
        EXPECT_EQ(playback->playing(), c.playingAfter);
    }
}

TEST_F(VideoPlaybackTest, TransportReachesTheServer)
{
    startPlaying();
    playback->pause();
    const rtmp::PauseRequest* paused = live.waitFor<rtmp::PauseRequest>();
    ASSERT_TRUE(paused);
    EXPECT_TRUE(paused->pause);
    playback->play();
    // The argument asks for the second pause request, because resuming uses the same command with
    // its flag false.
    const rtmp::PauseRequest* resumed = live.waitFor<rtmp::PauseRequest>(2);
    ASSERT_TRUE(resumed);
    EXPECT_FALSE(resumed->pause);
    playback->stop();
    // The server sees stop() as a seek back to the beginning.
    const rtmp::SeekRequest* rewind = live.waitFor<rtmp::SeekRequest>();
    ASSERT_TRUE(rewind);
    EXPECT_EQ(rewind->milliseconds, 0);
}

TEST_F(VideoPlaybackTest, SeekOnlyWithinTheDuration)
{
    startPlaying();
    // Without metadata the duration is 0, so even second 1 lies outside.
    playback->seek(1);
    EXPECT_EQ(log.joined(), "") << "no duration yet";

    playback->onMetaData(AmfValue::object({{"duration", AmfValue::number(10)}}));
    log.clear();
    // The valid range runs from 0 up to, but not including, the duration, so 10.0 is refused. NaN
    // is listed because its comparisons are false: a test for below 0 or at least 10 would let it
    // through.
    for (double outside : {10.0, 10.5, -0.5, std::nan("")})
        playback->seek(outside);
    EXPECT_EQ(log.joined(), "");
    playback->seek(9.5);
    playback->seek(0);
    EXPECT_EQ(log.joined(), "seek seek");
    EXPECT_TRUE(playback->playing()) << "seek leaves playing alone";
    // The first seek request to arrive must be the one for 9.5 seconds, sent as 9500 milliseconds.
    // A refused seek that had still been sent would show up here instead.
    const rtmp::SeekRequest* seek = live.waitFor<rtmp::SeekRequest>();
    ASSERT_TRUE(seek);
    EXPECT_EQ(seek->milliseconds, 9500);
}

TEST_F(VideoPlaybackTest, CloseWithoutLiveSideClearsTheSurfaceAndRaisesClose)
{
    build();
    StillPicture picture;
    surface.attach(picture);
    picture.show();
    // Without this check the later expectation of an empty surface could hold for a picture that
    // never got there.
    ASSERT_TRUE(surface.hasPicture());
    playback->close();
    EXPECT_FALSE(surface.hasPicture());
    EXPECT_EQ(log.joined(), "close");
    // A second close is not swallowed: the event is raised again although nothing is open.
    playback->netStreamClose();
    EXPECT_EQ(log.joined(), "close close");
    settle();
    EXPECT_EQ(live.clientCount(), 0u);
}

TEST_F(VideoPlaybackTest, CloseEndsTheLiveConnectionAndPlayOpensANewOne)
{
    startPlaying();
    playback->close();
    EXPECT_EQ(log.joined(), "close");
    EXPECT_FALSE(playback->playing());
    // The flag is set on the server's side, so it follows close() only after the event loop has
    // run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return live.client(0).gone; }));
    EXPECT_EQ(playback->time(), 0) << "the closed stream still answers";

    log.clear();
    playback->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("start"); }));
    EXPECT_EQ(log.joined(), "play start");
    // The count includes the ended connection, so 2 means that exactly one new connection was
    // made.
    EXPECT_EQ(live.clientCount(), 2u);
}

// After netStreamClose the live connection is still open: play opens a playback stream on it at once.
TEST_F(VideoPlaybackTest, PlayAfterNetStreamCloseUsesTheOpenLiveConnection)
{
    startPlaying();
    playback->netStreamClose();
    EXPECT_EQ(log.joined(), "close");
    // Only the stream is given up, which the server sees as a delete request on a connection that
    // stays open.
    ASSERT_TRUE(live.waitFor<rtmp::DeleteStreamRequest>());
    log.clear();
    playback->play();
    EXPECT_EQ(log.joined(), "play");
    EXPECT_TRUE(playback->playing());
    // The first play request came from startPlaying(), so the second proves the new stream.
    ASSERT_TRUE(live.waitFor<rtmp::PlayRequest>(2));
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("start"); }));
    EXPECT_EQ(live.clientCount(), 1u);
    EXPECT_FALSE(live.client(0).gone);
}

// While the live connection is still opening, a further play() opens nothing more.
TEST_F(VideoPlaybackTest, PlayWhileConnectingOpensNoSecondLiveConnection)
{
    build();
    playback->play();
    playback->play();
    // A direct call to openNetStream must also join the pending connection and not start another.
    playback->openNetStream();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("start"); }));
    // A surplus connection or play request could arrive after the start, so the counts are read
    // only after a pause.
    settle();
    EXPECT_EQ(log.joined(), "play start");
    EXPECT_EQ(live.clientCount(), 1u);
    EXPECT_EQ(live.all<rtmp::PlayRequest>().size(), 1u);
}

TEST_F(VideoPlaybackTest, OpenNetStreamAgainReplacesThePlayingStream)
{
    startPlaying();
    playback->openNetStream();
    // The live connection is already open, so "play" is raised inside the call.
    EXPECT_EQ(log.joined(), "play");
    ASSERT_TRUE(live.waitFor<rtmp::PlayRequest>(2));
    EXPECT_TRUE(live.waitFor<rtmp::DeleteStreamRequest>()) << "the first stream is closed";
}

// A spinner that runs for ever would say "wait" about a server that is not there.
TEST_F(VideoPlaybackTest, FailedLiveConnectionIsAnIoError)
{
    // The live host is a static setting shared by all objects. SetUp writes it again before each
    // test, so the change does not reach the next one.
    VideoPlayback::setLiveHost(
        QString::fromStdString(testsupport::ownLoopbackAddress(1))); // nobody listens there
    build();
    playback->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines.isEmpty(); }));
    // The longer wait gives a repeated error or a late "play" time to appear in the log.
    settle(300);
    EXPECT_EQ(log.joined(), "error:IO Error");
    EXPECT_FALSE(playback->playing());
}

TEST_F(VideoPlaybackTest, LiveServerThatBreaksTheProtocolGivesIoError)
{
    // The fixture's live server already holds port 1937 on the test's usual address, so this
    // server needs another one.
    const QHostAddress junkAddress(QString::fromStdString(testsupport::ownLoopbackAddress(1)));
    QTcpServer junk;
    ASSERT_TRUE(junk.listen(junkAddress, 1937));
    QObject::connect(&junk, &QTcpServer::newConnection, &junk, [&] {
        QTcpSocket* socket = junk.nextPendingConnection();
        // The length is that of a server's complete handshake answer, one version byte and two
        // blocks of 1536 bytes, 3073 in all. The client therefore cannot just go on waiting for
        // more bytes.
        socket->write(QByteArray(1 + 1536 * 2, '\x55')); // version 0x55: no RTMP server's handshake
    });
    VideoPlayback::setLiveHost(junkAddress.toString());
    build();
    playback->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !log.lines.isEmpty(); }));
    settle();
    EXPECT_EQ(log.joined(), "error:IO Error");
}

TEST_F(VideoPlaybackTest, StreamNotFoundFromTheServerRaisesError)
{
    live.playAnswer = ScriptedRtmpServer::PlayAnswer::StreamNotFound;
    build();
    playback->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.has("error:Stream Not Found"); }));
    // The "play" event comes before the server's answer, so it precedes the error even for a
    // stream that does not exist.
    EXPECT_EQ(log.joined(), "play error:Stream Not Found");
}

// The player disposes and destroys the object from inside its "error" and other listeners.
TEST_F(VideoPlaybackTest, ListenerMayDestroyTheObject)
{
    struct Case {
        QString type;
        std::function<void(VideoPlayback&)> trigger;
    };
    const Case cases[] = {
        {VideoPlaybackErrorEvent::ERROR,
            [](VideoPlayback& p) { p.netStatusHandler(status("NetStream.Play.Failed")); }},
        {VideoPlaybackEvent::STOP,
            [](VideoPlayback& p) { p.netStatusHandler(status("NetStream.Play.Stop")); }},
        {VideoPlaybackEvent::START,
            [](VideoPlayback& p) {
                // This raises "stop" and "complete", for which the case has no destroying
                // listener, so the object is still there for the next call.
                p.netStatusHandler(status("NetStream.Play.Stop"));
                // After an end, play() raises "start" before "play". The listener destroys the
                // object in between, so play() must notice that and not go on to the second event.
                p.play();
            }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type.toStdString());
        startPlaying();
        playback->addListener(c.type, [this](display::Event&) {
            playback->close();
            // The object dies while its own call is still on the stack; that call must not touch a
            // member once the listener returns.
            playback.reset();
        });
        c.trigger(*playback);
        EXPECT_FALSE(playback);
        // Gives work that was queued before the destruction a chance to run, since it must not
        // reach the dead object either.
        settle(50);
    }

    // And from a report of the live server.
    live.playAnswer = ScriptedRtmpServer::PlayAnswer::StreamNotFound;
    build();
    // There is no close() here, so the destructor alone has to end the live connection that is
    // just delivering the report.
    playback->addListener(VideoPlaybackErrorEvent::ERROR, [this](display::Event&) { playback.reset(); });
    playback->play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !playback; }));
    settle(50);
}

namespace {

using LiveHostTest = mediatest::PlaybackFixture;

// A link to any room server plays without a setting: the live server is looked for on its host.
TEST_F(LiveHostTest, WithoutALiveHostTheRoomServersHostServesTheStream)
{
    // An empty host takes back the value from SetUp. The host part of serverAddress() is then
    // used, where the fixture's live server listens on port 1937.
    VideoPlayback::setLiveHost({});
    startPlaying();
    EXPECT_TRUE(playback->playing());
    EXPECT_EQ(live.clientCount(), 1u);
}

} // namespace
