/*
 * Runs the real server binary against real RTMP programs, nginx and the in-process test client.
 * The helpers build ffmpeg command lines, fetch a room's roster and record in an Observation what
 * a player receives; the tests then compare these records, the programs' logs and their exit
 * statuses. The live tests depend on timing: a publisher sends at real-time pace while players
 * join part-way and stay until the stream ends. Tests whose external programs are absent are
 * skipped.
 */
#include "bench/server/ChurnRoom.h"
#include "e2e/support/ServerProcess.h"
#include "server/support/MediaHelpers.h"
#include "server/support/TestClient.h"
#include "support/ChildProcess.h"
#include "support/LoopbackAddress.h"
#include "support/NginxRtmp.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>
#include <thread>

using namespace server::test;
using rtmp::AmfValue;
using testsupport::ChildProcess;
using testsupport::findProgram;
using testsupport::NginxRtmp;
using namespace e2e;

namespace {

// Asks the server for the participants of "meeting" and returns them as "name/role", for example
// "User-W/2", in the order of the reply. The callers compare whole lists, so that order matters.
// Without a reply the list is empty, which looks the same as an empty room.
std::vector<std::string> roster(TestClient& client)
{
    const double transaction = client.session().call(
        "getParticipants", {AmfValue::string("meeting")}, rtmp::Session::Reply::Expected);
    client.flush();
    // Notices can arrive between the call and its answer, so the reply is picked by its
    // transaction number.
    auto reply = client.next([&](const rtmp::SessionEvent& e) {
        auto* r = std::get_if<rtmp::CallReply>(&e);
        return r && r->transactionId == transaction;
    });
    std::vector<std::string> names;
    if (reply) {
        for (const AmfValue& record : std::get<rtmp::CallReply>(*reply).arguments.at(0).elements())
            names.emplace_back(
                std::string(record.stringAt("userName")) + "/" + std::string(record.stringAt("role")));
    }
    return names;
}

// Builds the command line of a publisher. With an empty input it encodes a generated picture and
// tone for the given number of seconds; with a file it sends the whole file and ignores the
// seconds. In both cases -re makes ffmpeg read at the natural frame rate, without which a clip
// would be sent in a burst and be over before a player joined.
std::vector<std::string> ffmpegPublish(const std::string& input, const std::string& url, int seconds)
{
    std::vector<std::string> argv = {"ffmpeg", "-hide_banner", "-nostats", "-re"};
    if (input.empty()) {
        // The output's -t ends both lavfi sources, which never end by themselves.
        argv.insert(argv.end(),
            {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=22050", "-t", std::to_string(seconds), "-c:v", "libx264",
                "-profile:v", "main", "-tune", "zerolatency", "-g", "30", "-c:a", "aac", "-ar", "22050"});
    } else {
        // Copying without encoding means that two publishers of one file send the same codec data,
        // so what their players receive can be compared.
        argv.insert(argv.end(), {"-i", input, "-c", "copy"});
    }
    argv.insert(argv.end(), {"-f", "flv", url});
    return argv;
}

// What a player saw of a live stream.
struct Observation {
    std::vector<std::string> statuses;
    std::optional<AmfValue> metadata;
    // The configuration messages are kept whole, flag bytes included; a later one replaces an
    // earlier one.
    rtmp::Bytes videoConfig;
    rtmp::Bytes audioConfig;
    std::vector<std::string> firstVideo; // kinds of the first video messages: config, key, inter
    // Set only when the first video frame after any configuration is a keyframe. It also stays 0
    // when none was seen, so check it together with firstVideo.
    uint32_t firstKeyTimestamp = 0;
    int videoFrames = 0;
    int audioFrames = 0;
    // Video and audio are each compared with their own previous timestamp, as the two kinds may
    // interleave out of step. Equal timestamps pass.
    bool monotonic = true;
    bool endOfStream = false;
};

// Plays `meeting` from the live application at `where` for `duration`, then waits up to
// `endWait` for the publisher to end.
Observation observe(const asio::ip::tcp::endpoint& where, std::chrono::milliseconds duration,
    std::chrono::milliseconds endWait)
{
    Observation seen;
    TestClient client;
    // A failed connection returns the defaults: no statuses, no metadata and zero frames, which
    // the callers' checks then report.
    if (!client.open(where) || !client.connect("hls"))
        return seen;
    const uint32_t stream = client.createStream();
    client.play(stream, "meeting");
    uint32_t lastVideo = 0;
    uint32_t lastAudio = 0;
    // Sorts the events collected so far into the record and clears them, so that the next call
    // does not count a frame twice.
    auto take = [&] {
        for (const rtmp::SessionEvent& event : client.events()) {
            if (auto* status = std::get_if<rtmp::StatusReceived>(&event)) {
                seen.statuses.emplace_back(status->code());
            } else if (auto* data = std::get_if<rtmp::DataReceived>(&event)) {
                if (data->name == "onMetaData" && !data->arguments.empty())
                    seen.metadata = data->arguments[0];
            } else if (auto* control = std::get_if<rtmp::UserControlReceived>(&event)) {
                if (control->event == rtmp::UserControlEvent::StreamEof)
                    seen.endOfStream = true;
            } else if (auto* media = std::get_if<rtmp::MediaReceived>(&event)) {
                const rtmp::Bytes& p = *media->payload;
                // The two bytes read below must exist; a shorter message carries no frame and is
                // not counted.
                if (p.size() < 2)
                    continue;
                // In the FLV layout for H.264 and AAC, a second byte of 0 marks decoder
                // configuration. For video the upper half of the first byte is the frame type, 1
                // for a keyframe: 0x17 0x00 is "config", 0x17 0x01 is "key" and 0x27 0x01 is
                // "inter". Configuration has to be tested first, since it carries the keyframe
                // type too.
                const bool config = p[1] == 0x00;
                if (media->type == rtmp::MessageType::Video) {
                    const std::string kind = config ? "config" : (p[0] >> 4) == 1 ? "key" : "inter";
                    if (seen.firstVideo.size() < 3)
                        seen.firstVideo.push_back(kind);
                    if (kind == "key" && seen.videoFrames == 0)
                        seen.firstKeyTimestamp = media->timestamp;
                    if (config) {
                        seen.videoConfig = p;
                    } else {
                        seen.monotonic = seen.monotonic && media->timestamp >= lastVideo;
                        lastVideo = media->timestamp;
                        ++seen.videoFrames;
                    }
                } else if (config) {
                    seen.audioConfig = p;
                } else {
                    seen.monotonic = seen.monotonic && media->timestamp >= lastAudio;
                    lastAudio = media->timestamp;
                    ++seen.audioFrames;
                }
            }
        }
        client.clear();
    };
    client.pumpFor(duration);
    take();
    // The wait for the end is counted from here, after the full duration. With an endWait of zero
    // the loop does not run and the player leaves mid-stream; otherwise frames that arrive during
    // the wait are still counted.
    const auto deadline = std::chrono::steady_clock::now() + endWait;
    while (!seen.endOfStream && std::chrono::steady_clock::now() < deadline && !client.isClosed()) {
        client.pumpFor(100ms);
        take();
    }
    return seen;
}

bool contains(const std::vector<std::string>& list, const std::string& item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

// A missing or non-numeric field gives -1, which fails the comparisons with a size or rate as well
// as the "at least 0" check on the duration.
double number(const AmfValue& record, const char* name)
{
    const AmfValue* value = record.find(name);
    return value && value->isNumber() ? value->asNumber() : -1;
}

} // namespace

TEST(ServerE2e, HelpAndACleanExitOnSigintAndSigterm)
{
    const std::string dir = testDirectory("signals");
    ChildProcess help;
    ASSERT_TRUE(help.start({ZENDRA_SERVER_BINARY, "--help"}, dir + "/help.log"));
    EXPECT_EQ(help.wait(5s), 0);
    EXPECT_NE(help.log().find("--room=HOST:PORT"), std::string::npos);
    ChildProcess bad;
    ASSERT_TRUE(bad.start({ZENDRA_SERVER_BINARY, "--room=nonsense"}, dir + "/bad.log"));
    EXPECT_EQ(bad.wait(5s), 2);

    // Each signal needs a server of its own, because the first one ends it.
    for (int signal : {SIGINT, SIGTERM}) {
        const std::string host = testsupport::ownLoopbackAddress();
        auto server = startServer(host, dir);
        auto client = member(host, "User-1");
        server->signal(signal);
        // Status 0 means that the server caught the signal and left by itself; the client must
        // also see its connection close.
        EXPECT_EQ(server->wait(5s), 0) << server->log();
        EXPECT_TRUE(client->waitClosed());
        const std::string log = server->log();
        EXPECT_NE(log.find("joined room meeting as User-1"), std::string::npos) << log;
        EXPECT_NE(log.find("closed: server shutting down"), std::string::npos) << log;
        EXPECT_NE(log.find("stopped"), std::string::npos) << log;
    }
}

TEST(ServerE2e, RtmpdumpJoinsTheRoomWithItsConnectArguments)
{
    if (findProgram("rtmpdump").empty())
        GTEST_SKIP() << "rtmpdump is not installed";
    const std::string host = testsupport::ownLoopbackAddress();
    const std::string dir = testDirectory("rtmpdump-room");
    auto server = startServer(host, dir);
    auto watcher = member(host, "User-W");
    // The watcher's own join is announced to it as well. Taking that notice here makes the next
    // one the join of rtmpdump.
    ASSERT_TRUE(watcher->nextCall("participantChanged"));

    ChildProcess dump;
    // Each -C adds one string to the connect command, in the order user, room, role, which is how
    // the roster comes to show "User-123/2". The room sends no media, so the 2 s timeout of -m
    // ends rtmpdump, and this gives the test its leave.
    ASSERT_TRUE(dump.start(
        {"rtmpdump", "-r", "rtmp://" + host + ":1987/zendra/", "-y", "User-123", "-C", "S:User-123", "-C",
            "S:meeting", "-C", "S:2", "-m", "2", "-V", "-o", dir + "/dump.flv"},
        dir + "/rtmpdump.log"));
    ASSERT_TRUE(watcher->nextCall("participantChanged", 5s)) << "rtmpdump's join is announced";
    // This has to run while rtmpdump is still connected, so it comes before the wait for its exit.
    EXPECT_EQ(roster(*watcher), std::vector<std::string>({"User-W/2", "User-123/2"}));
    // Any exit status will do: rtmpdump gives up on a timeout here, and only its ending matters.
    EXPECT_TRUE(dump.wait(15s));
    ASSERT_TRUE(watcher->nextCall("participantChanged", 5s)) << "and so is its leave";
    EXPECT_EQ(roster(*watcher), std::vector<std::string>({"User-W/2"}));

    const std::string log = dump.log();
    EXPECT_NE(log.find("<onBWDone>"), std::string::npos) << log;
    EXPECT_NE(log.find("<participantChanged>"), std::string::npos) << log;
    EXPECT_NE(server->log().find("joined room meeting as User-123"), std::string::npos);
}

TEST(ServerE2e, FfmpegPublishesAndFfprobeFfmpegRtmpdumpAndOurClientPlay)
{
    for (const char* program : {"ffmpeg", "ffprobe", "rtmpdump"}) {
        if (findProgram(program).empty())
            GTEST_SKIP() << program << " is not installed";
    }
    const std::string host = testsupport::ownLoopbackAddress();
    const std::string dir = testDirectory("ffmpeg-live");
    const std::string url = "rtmp://" + host + ":1937/hls/meeting";
    // The publisher and the five players land on the relay's threads in turn.
    auto server = startServer(host, dir, {"--relay-threads=3"});
    ChildProcess publisher;
    // Seven seconds have to cover the early player's visit and the start of the four players after
    // it.
    ASSERT_TRUE(publisher.start(ffmpegPublish("", url, 7), dir + "/publish.log"));

    // Our client first waits for the stream, then joins it mid-way.
    Observation early;
    std::thread earlyPlayer([&] { early = observe(endpoint(host, LivePort), 1500ms, 0ms); });
    earlyPlayer.join();
    // Frames received here prove that the publication is running before the other players start.
    // The logs of both sides are printed if it is not.
    ASSERT_GT(early.videoFrames, 0) << publisher.log() << server->log();

    ChildProcess probe;
    // The timeout program ends a hung player after 15 s and kills it 2 s later, so it is gone
    // before the 20 s wait below runs out. The -rw_timeout is in microseconds, here 2 s.
    ASSERT_TRUE(
        probe.start({"timeout", "-k", "2", "15", "ffprobe", "-hide_banner", "-rw_timeout", "2000000",
                        "-show_entries", "stream=codec_name,width,height,sample_rate", "-of", "compact", url},
            dir + "/ffprobe.log"));
    ChildProcess play;
    ASSERT_TRUE(play.start({"timeout", "-k", "2", "15", "ffmpeg", "-hide_banner", "-rw_timeout", "2000000",
                               "-i", url, "-t", "2", "-f", "null", "-"},
        dir + "/ffplay.log"));
    ChildProcess dump;
    ASSERT_TRUE(dump.start({"timeout", "-k", "2", "15", "rtmpdump", "-v", "-r", url, "-B", "2", "-m", "3",
                               "-o", dir + "/dump.flv"},
        dir + "/rtmpdump.log"));
    // Runs alongside the three programs: 2 s of play, then up to 8 s for the end, more than what
    // is left of the 7 s publication.
    const Observation seen = observe(endpoint(host, LivePort), 2000ms, 8000ms);

    EXPECT_EQ(probe.wait(20s), 0) << probe.log();
    EXPECT_NE(probe.log().find("codec_name=h264|width=640|height=360"), std::string::npos) << probe.log();
    EXPECT_NE(probe.log().find("codec_name=aac|sample_rate=22050"), std::string::npos) << probe.log();
    EXPECT_EQ(play.wait(20s), 0) << play.log();
    const std::string playLog = play.log();
    const std::regex frameCount("frame= *([0-9]+)");
    // ffmpeg prints its frame count repeatedly as it goes. Each match overwrites the last, so the
    // final total remains. Two seconds at 30 frames per second would be about 60, and half of that
    // is enough.
    int decoded = 0;
    for (auto it = std::sregex_iterator(playLog.begin(), playLog.end(), frameCount);
         it != std::sregex_iterator(); ++it)
        decoded = std::stoi((*it)[1]);
    EXPECT_GE(decoded, 30) << playLog;
    // rtmpdump's own status is not checked. What counts is whether ffprobe can read the file it
    // wrote.
    dump.wait(20s);
    ChildProcess dumped;
    ASSERT_TRUE(dumped.start({"ffprobe", "-hide_banner", "-show_entries", "stream=codec_name", "-of",
                                 "compact", dir + "/dump.flv"},
        dir + "/dumped.log"));
    EXPECT_EQ(dumped.wait(10s), 0);
    EXPECT_NE(dumped.log().find("codec_name=h264"), std::string::npos) << dump.log() << dumped.log();

    EXPECT_TRUE(contains(seen.statuses, "NetStream.Play.Reset"));
    EXPECT_TRUE(contains(seen.statuses, "NetStream.Play.Start"));
    ASSERT_TRUE(seen.metadata);
    EXPECT_EQ(number(*seen.metadata, "width"), 640);
    EXPECT_EQ(number(*seen.metadata, "height"), 360);
    EXPECT_EQ(number(*seen.metadata, "framerate"), 30);
    EXPECT_GE(number(*seen.metadata, "duration"), 0);
    // A player that joins mid-stream must get the decoder configuration and then a keyframe, as it
    // can decode nothing before them.
    EXPECT_EQ(seen.firstVideo, std::vector<std::string>({"config", "key", "inter"}));
    EXPECT_EQ(seen.firstKeyTimestamp, 0u) << "fast start from the cached keyframe, on the player's own clock";
    EXPECT_FALSE(seen.audioConfig.empty());
    EXPECT_TRUE(seen.monotonic);
    EXPECT_GE(seen.videoFrames, 30);
    EXPECT_TRUE(seen.endOfStream) << "the end of the publication reaches the player";
    EXPECT_TRUE(contains(seen.statuses, "NetStream.Play.UnpublishNotify"));
    EXPECT_TRUE(publisher.wait(10s));
}

TEST(ServerE2e, OurClientPlaysThroughNginxAsThroughOurRelay)
{
    if (findProgram("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is not installed";
    if (const std::string why = NginxRtmp::missing(); !why.empty())
        GTEST_SKIP() << why;
    // Two different addresses let nginx and our server listen on the same port number at the same
    // time.
    const std::string nginxHost = testsupport::ownLoopbackAddress(0);
    const std::string ourHost = testsupport::ownLoopbackAddress(1);
    const std::string dir = testDirectory("nginx");
    NginxRtmp nginx;
    ASSERT_TRUE(nginx.start(nginxHost, NginxRtmp::Config::Deployment)) << nginx.errorLog();
    auto server = startServer(ourHost, dir);

    // One encoding, published to both at its own pace.
    const std::string file = dir + "/source.flv";
    ChildProcess encode;
    // Without -re this encodes as fast as it can: 5 s at 30 frames per second, 150 frames. The
    // file must be finished before either publisher reads it.
    ASSERT_TRUE(encode.start(
        {"ffmpeg", "-hide_banner", "-nostats", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-f",
            "lavfi", "-i", "sine=frequency=440:sample_rate=22050", "-t", "5", "-c:v", "libx264", "-profile:v",
            "main", "-tune", "zerolatency", "-g", "30", "-c:a", "aac", "-ar", "22050", "-f", "flv", file},
        dir + "/encode.log"));
    ASSERT_EQ(encode.wait(60s), 0) << encode.log();
    ChildProcess toNginx;
    ASSERT_TRUE(toNginx.start(ffmpegPublish(file, nginx.url("hls/meeting"), 0), dir + "/to-nginx.log"));
    ChildProcess toOurs;
    ASSERT_TRUE(toOurs.start(
        ffmpegPublish(file, "rtmp://" + ourHost + ":1937/hls/meeting", 0), dir + "/to-ours.log"));
    // Gives both publishers time to connect and send a first keyframe, so that the players join a
    // running stream. About 4 of its 5 s are left then.
    std::this_thread::sleep_for(1000ms);

    Observation viaNginx;
    // The two publications run side by side, so the players must as well: one after the other, the
    // second would find its stream over.
    std::thread nginxPlayer([&] { viaNginx = observe(endpoint(nginxHost, LivePort), 2500ms, 6000ms); });
    const Observation viaOurs = observe(endpoint(ourHost, LivePort), 2500ms, 6000ms);
    // The record belongs to the other thread until this join; it must not be read earlier.
    nginxPlayer.join();

    const Observation* both[] = {&viaNginx, &viaOurs};
    for (const Observation* seen : both) {
        const char* via = seen == &viaNginx ? "nginx" : "zendra-server";
        EXPECT_TRUE(contains(seen->statuses, "NetStream.Play.Start")) << via;
        ASSERT_TRUE(seen->metadata) << via;
        EXPECT_EQ(number(*seen->metadata, "width"), 640) << via;
        EXPECT_EQ(number(*seen->metadata, "height"), 360) << via;
        EXPECT_EQ(number(*seen->metadata, "framerate"), 30) << via;
        EXPECT_GE(number(*seen->metadata, "duration"), 0) << via;
        // Asserted, since the two lines below index into the list.
        ASSERT_GE(seen->firstVideo.size(), 2u) << via;
        EXPECT_EQ(seen->firstVideo[0], "config") << via;
        EXPECT_EQ(seen->firstVideo[1], "key") << via;
        EXPECT_TRUE(seen->monotonic) << via;
        // The limits are loose on purpose. In 2.5 s about 75 video frames are due, and about 54 of
        // audio at 22050 / 1024 frames per second.
        EXPECT_GE(seen->videoFrames, 25) << via;
        EXPECT_GE(seen->audioFrames, 20) << via;
        EXPECT_TRUE(seen->endOfStream) << via;
        EXPECT_TRUE(contains(seen->statuses, "NetStream.Play.UnpublishNotify")) << via;
    }
    // Both streams come from one file without encoding again, so any difference would come from a
    // relay that altered the data.
    EXPECT_EQ(viaNginx.videoConfig, viaOurs.videoConfig) << "the same decoder configuration";
    EXPECT_EQ(viaNginx.audioConfig, viaOurs.audioConfig);
    EXPECT_FALSE(viaOurs.videoConfig.empty());

    EXPECT_TRUE(toNginx.wait(10s));
    EXPECT_TRUE(toOurs.wait(10s));
    EXPECT_TRUE(nginx.stop());
}

// A stress test of slow-client handling: a burst of joins makes notices, each notice makes a
// request, and each reply holds a roster that is itself growing.
TEST(ServerE2e, MembersThatAnswerEveryNoticeAreNeverDroppedInAChurnOf300)
{
    // Members that do what the client does: each "participantChanged" answered with a
    // "getParticipants". Everyone joins at once, then half of them leave at once.
    const std::string host = testsupport::ownLoopbackAddress();
    const std::string dir = testDirectory("room-churn");
    auto server = startServer(host, dir);
    bench::Workers workers(4);
    bench::ChurnRoom room(workers, endpoint(host, RoomPort), "meeting");
    ASSERT_EQ(room.join(300, 60s), 300u);
    // The replies arrive in different orders for different members, so the check waits for all
    // rosters to agree.
    EXPECT_TRUE(room.waitForEqualRosters(30s)) << "every member holds the whole roster";
    EXPECT_EQ(room.leave(150), 150u);
    EXPECT_TRUE(room.waitForEqualRosters(30s))
        << "every member still in holds the roster without the leavers";
    EXPECT_EQ(room.dropped(), 0u);
    // No member may be cut off for falling behind. The log excerpt is limited because a churn of
    // this size writes a long log.
    EXPECT_EQ(server->log().find("too slow"), std::string::npos) << server->log().substr(0, 4000);
    // The bound is 300 x 300 / 4 = 22500. One notice to each member present at each join would
    // alone make 1 + 2 + ... + 300 = 45150, so the test passes only if one notice can stand for
    // several changes.
    EXPECT_LT(room.notices(), 300u * 300u / 4) << "notices folded";
}
