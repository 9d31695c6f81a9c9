/*
 * Runs one stream over a real connection to a scripted server, in both directions. When playing,
 * what the server's session sends passes through the connection to the stream, which hands media
 * to a recording sink, data to methods on its client object and status codes to listeners. When
 * publishing, a fake source emits tags and the test reads what reached the server. The stream owns
 * the sink and the source, and the fixtures keep bare pointers to both, valid only while the
 * stream lives. Messages in one direction keep their order, so waiting for the last one proves the
 * earlier ones have arrived.
 */
#include "net/NetStream.h"

#include "net/NetConnection.h"
#include "net/RecordingSink.h"
#include "net/support/FakeSource.h"
#include "net/support/Reports.h"
#include "net/support/Wait.h"
#include "support/ScriptedRtmpServer.h"

#include <QTest>

#include <gtest/gtest.h>

namespace net {
namespace {

using rtmp::AmfValue;
using rtmp::makeStatusInfo;
using test::FakeSource;
using test::Reports;
using testsupport::ScriptedRtmpServer;

constexpr int Wait = 5000;

// Sample tag bodies. The last publishing test recognises a keyframe by its first byte, 0x17, which
// Keyframe and AvcHeader share; InterFrame starts with 0x27.
const std::vector<uint8_t> AvcHeader {0x17, 0x00, 0x00, 0x00, 0x00, 0x01, 0x4d, 0x40, 0x33};
const std::vector<uint8_t> AacHeader {0xaf, 0x00, 0x13, 0x88};
const std::vector<uint8_t> Keyframe {0x17, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x65};
const std::vector<uint8_t> InterFrame {0x27, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x41};
const std::vector<uint8_t> AacFrame {0xaf, 0x01, 0x21, 0x10};

// A connected connection to a fake server and one stream on it, with a recording sink.
struct StreamFixture : testing::Test {
    // Members are destroyed in reverse order, so the stream goes before the connection it was
    // opened on, and the connection before the server.
    ScriptedRtmpServer server;
    NetConnection connection;
    std::unique_ptr<NetStream> stream;
    // Borrowed from the stream, which owns the sink. It dangles once the stream is destroyed.
    RecordingSink* sink = nullptr;
    Reports reports;

    void SetUp() override
    {
        connection.connect(server.url());
        ASSERT_TRUE(test::waitUntil([&] { return connection.isConnected(); }, Wait));
        stream = std::make_unique<NetStream>(&connection);
        auto recording = std::make_unique<RecordingSink>();
        // The address is taken before the move, because the unique_ptr is empty afterwards.
        sink = recording.get();
        stream->setMediaSink(std::move(recording));
        // Only the stream is watched, so the connection's own Success never appears in these
        // lines.
        reports.watch(*stream);
    }

    // Starts playback and returns the stream id the server saw, which the tests need to address
    // their messages. It returns 0 if no play request came in time.
    uint32_t playAndWait(const char* name = "meeting")
    {
        stream->play(name);
        const rtmp::PlayRequest* play = server.waitFor<rtmp::PlayRequest>();
        return play ? play->streamId : 0;
    }

    // A timeout is not an error here; the comparison of the lines that follows shows what is
    // missing.
    void waitForReports(size_t count)
    {
        test::waitUntil([&] { return reports.lines.size() >= count; }, Wait);
    }
};

using NetStreamPlaying = StreamFixture;

TEST_F(NetStreamPlaying, PlaysANamedStreamIntoTheSinkAndDataToTheClient)
{
    std::vector<AmfValue> metadata;
    std::vector<AmfValue> cuePoint;
    stream->client().setMethod("onMetaData", [&](const std::vector<AmfValue>& args) { metadata = args; });
    stream->client().setMethod("onCuePoint", [&](const std::vector<AmfValue>& args) { cuePoint = args; });
    // Set before play(), and still sent to the server once the stream plays, in milliseconds: 2.5
    // seconds arrives as 2500.
    stream->setBufferTime(2.5);
    const uint32_t id = playAndWait();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(server.first<rtmp::PlayRequest>()->name, "meeting");
    const rtmp::UserControlReceived* bufferLength = server.waitFor<rtmp::UserControlReceived>();
    ASSERT_NE(bufferLength, nullptr);
    EXPECT_EQ(bufferLength->event, rtmp::UserControlEvent::SetBufferLength);
    EXPECT_EQ(bufferLength->streamId, id);
    EXPECT_EQ(bufferLength->value, 2500u);

    auto& session = server.session();
    const AmfValue meta =
        AmfValue::ecmaArray({{"width", AmfValue::number(800)}, {"height", AmfValue::number(450)}});
    // These messages go out together and are handled in this order, which the expected reports and
    // sink calls below depend on.
    session.sendStreamEvent(rtmp::UserControlEvent::StreamBegin, id);
    session.sendStatus(id, makeStatusInfo("status", "NetStream.Play.Reset", "reset"));
    session.sendStatus(id, makeStatusInfo("status", "NetStream.Play.Start", "start"));
    // No client method has this name, so it causes the asyncError that is expected between
    // Play.Start and Buffer.Flush.
    session.sendData(id, "|RtmpSampleAccess", {AmfValue::boolean(false), AmfValue::boolean(false)});
    session.sendData(id, "@setDataFrame", {AmfValue::string("onMetaData"), meta});
    session.sendData(id, "onCuePoint", {AmfValue::object({{"name", AmfValue::string("c1")}})});
    session.sendVideo(id, 0, AvcHeader);
    session.sendAudio(id, 0, AacHeader);
    session.sendVideo(id, 40, Keyframe);
    // The end of the stream reaches the sink as streamEof and the listeners as
    // NetStream.Buffer.Flush, the fourth report awaited below.
    session.sendStreamEvent(rtmp::UserControlEvent::StreamEof, id);
    server.flush();
    waitForReports(4);

    EXPECT_EQ(reports.lines,
        (std::vector<std::string> {
            "NetStream.Play.Reset", "NetStream.Play.Start", "asyncError", "NetStream.Buffer.Flush"}));
    ASSERT_EQ(metadata.size(), 1u) << "@setDataFrame is unwrapped to the record it sets";
    EXPECT_EQ(metadata[0], meta);
    ASSERT_EQ(cuePoint.size(), 1u);
    EXPECT_EQ(cuePoint[0].stringAt("name"), "c1");
    // The first flush comes from play() itself, before the server has said anything. The second
    // falls after streamBegin and before any media, so old content is gone when the first tag
    // arrives.
    EXPECT_EQ(sink->calls(),
        (std::vector<std::string> {
            "flush", "streamBegin", "flush", "videoTag", "audioTag", "videoTag", "streamEof"}));
    ASSERT_EQ(sink->tags().size(), 3u);
    EXPECT_EQ(sink->tags()[2].body, Keyframe);
    EXPECT_EQ(sink->tags()[2].timestamp, 40u);
    EXPECT_TRUE(sink->tags()[0].video);
    EXPECT_FALSE(sink->tags()[1].video);
    // The three bodies add up to 9 + 4 + 10 = 23 bytes. The count must be larger, so it covers
    // more than the media bodies.
    EXPECT_GT(stream->bytesLoaded(), AvcHeader.size() + AacHeader.size() + Keyframe.size());
    EXPECT_EQ(stream->bytesTotal(), stream->bytesLoaded());
}

TEST_F(NetStreamPlaying, PropertiesComeFromTheSinkAndBufferReportsFromItsTimer)
{
    // The sink has no time set yet. From here on the stream's getters must follow whatever the
    // sink holds.
    EXPECT_EQ(stream->time(), 0);
    sink->setTime(3.5);
    sink->setBufferLength(0.75);
    sink->setCurrentFps(15);
    stream->setBufferTime(1.5);
    stream->setVolume(0.25);
    EXPECT_EQ(stream->time(), 3.5);
    EXPECT_EQ(stream->bufferLength(), 0.75);
    EXPECT_EQ(stream->currentFPS(), 15);
    EXPECT_EQ(stream->bufferTime(), 1.5);
    EXPECT_EQ(sink->bufferTime(), 1.5);
    EXPECT_EQ(sink->volume(), 0.25);

    playAndWait();
    // No wait is needed after this: a buffer state reported by the sink becomes a status before
    // the call returns.
    sink->reportBuffer(av::BufferStatus::Full);
    sink->reportBuffer(av::BufferStatus::Empty);
    EXPECT_EQ(reports.lines, (std::vector<std::string> {"NetStream.Buffer.Full", "NetStream.Buffer.Empty"}));
    stream->close();
    // The sink survives close(), since the stream keeps owning it, so a late timer report is
    // possible and has to be swallowed.
    sink->reportBuffer(av::BufferStatus::Full);
    EXPECT_EQ(reports.lines.size(), 2u) << "a closed stream reports nothing";
}

TEST_F(NetStreamPlaying, TransportCommandsReachTheServerAndTheSink)
{
    const uint32_t id = playAndWait();
    // The pause request carries the sink's current time: 4 seconds becomes 4000 milliseconds.
    sink->setTime(4);
    stream->pause();
    stream->resume();
    stream->seek(12.5);
    stream->setBufferTime(1);
    stream->close();
    // Deleting the stream is the last thing close() sends, so all the earlier commands can be
    // checked without further waiting.
    ASSERT_NE(server.waitFor<rtmp::DeleteStreamRequest>(), nullptr);

    const auto pauses = server.all<rtmp::PauseRequest>();
    ASSERT_EQ(pauses.size(), 2u);
    EXPECT_TRUE(pauses[0]->pause);
    EXPECT_EQ(pauses[0]->milliseconds, 4000);
    EXPECT_FALSE(pauses[1]->pause);
    ASSERT_NE(server.first<rtmp::SeekRequest>(), nullptr);
    EXPECT_EQ(server.first<rtmp::SeekRequest>()->milliseconds, 12500);
    // The last user control message belongs to setBufferTime(1), so changing the buffer during
    // playback informs the server again.
    EXPECT_EQ(server.all<rtmp::UserControlReceived>().back()->value, 1000u);
    EXPECT_EQ(server.first<rtmp::CloseStreamRequest>()->streamId, id);
    // The three flushes belong to play, seek and close. Changing the buffer time does not flush.
    EXPECT_EQ(sink->calls(), (std::vector<std::string> {"flush", "pause", "resume", "flush", "flush"}));

    // Whatever the server still sends on the closed stream reaches nobody.
    server.session().sendStatus(id, makeStatusInfo("status", "NetStream.Play.Stop", "stop"));
    // The stream id was valid a moment ago, and a server may have sent this before it learned of
    // the close. Late messages must therefore be dropped quietly.
    server.session().sendVideo(id, 80, Keyframe);
    server.flush();
    QTest::qWait(50);
    EXPECT_TRUE(reports.lines.empty());
    EXPECT_TRUE(sink->tags().empty());
}

TEST_F(NetStreamPlaying, ServerStatusCodesArePassedOnAsSent)
{
    const uint32_t id = playAndWait();
    const std::vector<std::string> codes {"NetStream.Play.PublishNotify", "NetStream.Play.Start",
        "NetStream.Play.UnpublishNotify", "NetStream.Play.Stop", "NetStream.Play.Failed",
        "NetStream.Play.StreamNotFound", "NetStream.Pause.Notify", "NetStream.Seek.Notify"};
    // The level is "status" even for codes that name a failure. The reports must show the code
    // alone, unchanged and in the order sent.
    for (const std::string& code : codes)
        server.session().sendStatus(id, makeStatusInfo("status", code, "x"));
    server.flush();
    waitForReports(codes.size());
    EXPECT_EQ(reports.lines, codes);
}

TEST_F(NetStreamPlaying, ListenerMayDestroyTheStreamOrConnectionInsideAReport)
{
    const uint32_t id = playAndWait();
    QObject::connect(stream.get(), &NetStream::netStatus, [&](const NetStatus& status) {
        // The stream is destroyed while its own signal is being emitted, so the code that emitted
        // it may not touch the stream afterwards.
        if (status.code == "NetStream.Play.Start")
            stream.reset();
    });
    server.session().sendStatus(id, makeStatusInfo("status", "NetStream.Play.Start", "x"));
    // This frame and the status after it are addressed to a stream that is gone by then; the
    // connection has to discard them.
    server.session().sendVideo(id, 0, Keyframe);
    server.session().sendStatus(id, makeStatusInfo("status", "NetStream.Play.Stop", "x"));
    server.flush();
    ASSERT_TRUE(test::waitUntil([&] { return !stream; }, Wait));
    ASSERT_NE(server.waitFor<rtmp::DeleteStreamRequest>(), nullptr) << "destroying a stream closes it";

    // The connection carries on; a second stream whose listener destroys the connection.
    auto* owned = new NetConnection;
    owned->connect(server.url());
    ASSERT_TRUE(test::waitUntil([&] { return owned->isConnected(); }, Wait));
    QPointer<NetConnection> alive(owned);
    // The connection is also the parent of this stream, so deleting it in the listener destroys
    // the emitting stream along with it.
    auto* second = new NetStream(owned, owned);
    QObject::connect(second, &NetStream::netStatus, [&] { delete owned; });
    second->setMediaSink(std::make_unique<RecordingSink>());
    second->play("meeting");
    // The server still remembers the first play request from the fixture's stream, so the second
    // one is awaited.
    const rtmp::PlayRequest* play = server.waitFor<rtmp::PlayRequest>(2);
    ASSERT_NE(play, nullptr);
    server.session().sendStatus(play->streamId, makeStatusInfo("status", "NetStream.Play.Start", "x"));
    // A repeat of the same status, ready to be handled right after the first one destroyed
    // everything. A second delivery would run the listener again and delete twice.
    server.session().sendStatus(play->streamId, makeStatusInfo("status", "NetStream.Play.Start", "x"));
    server.flush();
    EXPECT_TRUE(test::waitUntil([&] { return alive.isNull(); }, Wait));
}

TEST(NetStreamOpening, StreamsMadeWhileConnectingOpenAfterSuccessAndRefusalsAreIoErrors)
{
    ScriptedRtmpServer server;
    NetConnection connection;
    connection.connect(server.url());
    // Created before the connection is up. Both the opening of the stream and its play command
    // have to wait for Success.
    NetStream early(&connection);
    early.setMediaSink(std::make_unique<RecordingSink>());
    early.play("meeting");
    const rtmp::PlayRequest* play = server.waitFor<rtmp::PlayRequest>();
    ASSERT_NE(play, nullptr);
    EXPECT_EQ(play->name, "meeting");

    // A stream dropped before the server gave it an id: the id goes back to the server.
    std::make_unique<NetStream>(&connection).reset();
    EXPECT_NE(server.waitFor<rtmp::DeleteStreamRequest>(), nullptr);

    // The server holds at most a bound of streams; the one beyond it is refused.
    std::vector<std::unique_ptr<NetStream>> streams;
    Reports reports;
    // Runs maxStreams times. Together with the stream "early", which is still open, that makes one
    // more than the server allows, so exactly the last one is refused.
    for (uint32_t i = 1; i < rtmp::SessionLimits {}.maxStreams + 1; ++i) {
        streams.push_back(std::make_unique<NetStream>(&connection));
        reports.watch(*streams.back());
    }
    test::waitUntil([&] { return !reports.lines.empty(); }, Wait);
    EXPECT_EQ(reports.lines, std::vector<std::string> {"ioError"});
    // A refusal closes only the stream it concerns; the streams opened before it stay usable.
    EXPECT_TRUE(streams.back()->isClosed());
    EXPECT_FALSE(streams.front()->isClosed());

    // Never connected, so a stream made on it cannot open. The failure is reported later rather
    // than in the constructor, which is why Reports can still be attached in time.
    NetConnection closed;
    // Closed before its failure is reported: it reports nothing (its event was queued first).
    NetStream abandoned(&closed);
    Reports abandonedReports;
    abandonedReports.watch(abandoned);
    abandoned.close();
    NetStream orphan(&closed);
    Reports orphanReports;
    orphanReports.watch(orphan);
    // Events queued for the abandoned stream come before the orphan's, so when the orphan has
    // reported, the other has had its chance to.
    test::waitUntil([&] { return !orphanReports.lines.empty(); }, Wait);
    EXPECT_EQ(orphanReports.lines, std::vector<std::string> {"ioError"});
    EXPECT_TRUE(abandonedReports.lines.empty());
}

// ---- publishing

struct PublishFixture : StreamFixture {
    // Borrowed in the same way as the sink: the stream owns the source.
    FakeSource* source = nullptr;

    void SetUp() override
    {
        // The base must run first, because it creates the stream the source is attached to.
        StreamFixture::SetUp();
        auto fake = std::make_unique<FakeSource>();
        source = fake.get();
        stream->attachSource(std::move(fake));
    }
};

using NetStreamPublishing = PublishFixture;

TEST_F(NetStreamPublishing, HoldsTheStartOfTheStreamUntilTheServerAcceptsIt)
{
    stream->publish("meeting");
    // Checked without waiting, so the source starts inside publish(), before the server has
    // answered.
    EXPECT_EQ(source->starts, 1) << "the source runs at once, for the preview";
    const rtmp::PublishRequest* request = server.waitFor<rtmp::PublishRequest>();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->name, "meeting");
    EXPECT_EQ(request->type, "live");

    source->emitMetadata(
        {{"width", 800.0}, {"height", 450.0}, {"stereo", false}, {"encoder", std::string("z")}});
    // Two codec headers, a frame that is dropped, then a keyframe, an audio frame and an inter
    // frame: five tags are held back, which is the number awaited after the server accepts.
    source->emitTag(av::TagType::Video, AvcHeader, 0);
    source->emitTag(av::TagType::Audio, AacHeader, 0);
    source->emitTag(av::TagType::Video, InterFrame, 10); // before any keyframe: useless to a player
    source->emitTag(av::TagType::Video, Keyframe, 66);
    source->emitTag(av::TagType::Audio, AacFrame, 70);
    source->emitTag(av::TagType::Video, InterFrame, 133);
    // Gives anything sent too early time to arrive, so that the empty lists below mean something.
    QTest::qWait(50);
    EXPECT_TRUE(server.all<rtmp::MediaReceived>().empty()) << "nothing goes out before Publish.Start";
    EXPECT_TRUE(server.all<rtmp::DataReceived>().empty());

    server.session().sendStatus(request->streamId, makeStatusInfo("status", "NetStream.Publish.Start", "ok"));
    server.flush();
    ASSERT_NE(server.waitFor<rtmp::MediaReceived>(5), nullptr);
    // Emitted after acceptance, so it is sent directly. It has to come out behind the held tags,
    // as the sixth.
    source->emitTag(av::TagType::Audio, AacFrame, 90);
    ASSERT_NE(server.waitFor<rtmp::MediaReceived>(6), nullptr);

    const rtmp::DataReceived* data = server.first<rtmp::DataReceived>();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->name, "@setDataFrame");
    ASSERT_EQ(data->arguments.size(), 2u);
    EXPECT_EQ(data->arguments[0].asString(), "onMetaData");
    // The metadata is wrapped in @setDataFrame for the server, and each value keeps its kind: a
    // double becomes a number, a bool a boolean, a string a string.
    EXPECT_EQ(data->arguments[1],
        AmfValue::ecmaArray({{"width", AmfValue::number(800)}, {"height", AmfValue::number(450)},
            {"stereo", AmfValue::boolean(false)}, {"encoder", AmfValue::string("z")}}));
    std::vector<std::pair<std::vector<uint8_t>, uint32_t>> media;
    for (const rtmp::MediaReceived* m : server.all<rtmp::MediaReceived>())
        media.emplace_back(*m->payload, m->timestamp);
    // The original timestamps are kept although the tags were held. The inter frame stamped 10 is
    // missing, while the one stamped 133 follows its keyframe.
    const decltype(media) expected {
        {AvcHeader, 0}, {AacHeader, 0}, {Keyframe, 66}, {AacFrame, 70}, {InterFrame, 133}, {AacFrame, 90}};
    EXPECT_EQ(media, expected);
    EXPECT_EQ(reports.lines, std::vector<std::string> {"NetStream.Publish.Start"});

    stream->close();
    // Closing the stream stops the source as well, unlike a refusal by the server, which leaves it
    // running.
    EXPECT_EQ(source->stops, 1);
    EXPECT_NE(server.waitFor<rtmp::DeleteStreamRequest>(), nullptr);
}

TEST_F(NetStreamPublishing, ARefusedPublicationSendsNothingAndKeepsThePreview)
{
    stream->publish("meeting");
    const rtmp::PublishRequest* request = server.waitFor<rtmp::PublishRequest>();
    ASSERT_NE(request, nullptr);
    server.session().sendStatus(
        request->streamId, makeStatusInfo("error", "NetStream.Publish.BadName", "already publishing"));
    server.flush();
    waitForReports(1);
    // Emitted after the refusal is known. Tags must now be discarded rather than held, since no
    // acceptance will follow.
    source->emitMetadata({{"width", 800.0}});
    source->emitTag(av::TagType::Video, AvcHeader, 0);
    source->emitTag(av::TagType::Video, Keyframe, 0);
    QTest::qWait(50);
    EXPECT_EQ(reports.lines, std::vector<std::string> {"NetStream.Publish.BadName"});
    EXPECT_TRUE(server.all<rtmp::MediaReceived>().empty());
    EXPECT_TRUE(server.all<rtmp::DataReceived>().empty());
    EXPECT_EQ(source->stops, 0);
}

TEST_F(NetStreamPublishing, DropsFramesWhenTheConnectionFallsBehindAndResumesAtAKeyframe)
{
    stream->publish("meeting");
    const rtmp::PublishRequest* request = server.waitFor<rtmp::PublishRequest>();
    ASSERT_NE(request, nullptr);
    server.session().sendStatus(request->streamId, makeStatusInfo("status", "NetStream.Publish.Start", "ok"));
    server.flush();
    waitForReports(1);

    // 64 KiB frames, a keyframe every 50, the timestamp numbering them; far more than the socket
    // buffers hold while the server does not read.
    server.pause();
    std::vector<uint8_t> key = Keyframe;
    std::vector<uint8_t> inter = InterFrame;
    // Growing the vector leaves its first byte alone, so the frame is still recognised as a
    // keyframe or inter frame.
    key.resize(64 * 1024);
    inter.resize(64 * 1024);
    // 400 frames of 64 KiB make 25 MiB, with keyframes at 0, 50 and so on up to 350.
    constexpr uint32_t Frames = 400;
    for (uint32_t i = 0; i < Frames; ++i) {
        source->emitTag(av::TagType::Video, i % 50 == 0 ? key : inter, i);
        test::waitUntil([] { return false; }, 1); // the event loop runs, the socket writes
    }
    server.resume();
    // The condition never holds, so this simply runs the event loop for the whole time and lets
    // the backlog drain before new frames come.
    test::waitUntil([] { return false; }, 500);
    // The numbering continues at 400, itself a multiple of 50, so this round offers keyframes at
    // 400 and 450 from which sending can resume.
    for (uint32_t i = Frames; i < Frames + 60; ++i) {
        source->emitTag(av::TagType::Video, i % 50 == 0 ? key : inter, i);
        test::waitUntil([] { return false; }, 1);
    }
    test::waitUntil([&] { return server.all<rtmp::MediaReceived>().back()->timestamp == Frames + 59; }, Wait);

    const auto media = server.all<rtmp::MediaReceived>();
    ASSERT_FALSE(media.empty());
    // 460 frames are emitted in all, so fewer than 400 received means that more than 60 were
    // dropped.
    EXPECT_LT(media.size(), Frames) << "frames were dropped rather than queued without bound";
    EXPECT_EQ(media.back()->timestamp, Frames + 59) << "sending resumes";
    for (size_t i = 1; i < media.size(); ++i) {
        // The timestamps count the frames, so a step other than 1 marks a gap. If 120 were
        // followed by 200, frame 200 would have to be a keyframe, because an inter frame depends
        // on pictures the player never received.
        if (media[i]->timestamp != media[i - 1]->timestamp + 1) {
            EXPECT_EQ((*media[i]->payload)[0], 0x17)
                << "after a gap video resumes at a keyframe, at " << media[i]->timestamp;
        }
    }
}

} // namespace
} // namespace net
