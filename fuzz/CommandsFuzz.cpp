// The client's command layer against a room server and a live server on loopback whose every
// message is scripted by the input: a VideoPlayback, with its NetConnections, NetStreams, the
// player decoding what is played and the publisher of a broadcast, takes calls, roster replies,
// statuses, data messages, media and user control events, between the application's own calls,
// from servers that may hang up or break the protocol. After each step the client has handled
// all that was sent (the servers wait for a ping's answer).
//
// Checked: the client never breaks the protocol; a room message reaches the application once,
// with its sender as the one "from", and never one of its own; the "add" and "remove" events
// keep count of the others on air exactly as the roster says.
//
// The first byte: bit 0 destroys the media client from inside its first "error", as the player
// does; bits 1-2 how the live server answers connect; bits 3-4 the buffer time. Then steps,
// each an opcode and its operands (a missing operand reads as 0).
#include "QtApplication.h"
#include "Script.h"
#include "ScriptedServer.h"
#include "av/PublishSettings.h"
#include "media/Participant.h"
#include "media/ParticipantEvent.h"
#include "media/ShowMessageEvent.h"
#include "media/VideoPlayback.h"
#include "media/VideoPlaybackErrorEvent.h"
#include "rtmp/Commands.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>

#include <cstdlib>

using rtmp::AmfValue;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

using fuzz::record;
using fuzz::Script;
using fuzz::textOf;
using fuzz::value;

// What the media client raises, and the checks on it.
class Watcher {
public:
    explicit Watcher(std::unique_ptr<VideoPlayback>& playback, bool destroyOnError)
        : m_playback(playback)
        , m_destroyOnError(destroyOnError)
    {
        playback->addEventListener(ShowMessageEvent::TMMESSAGE, this, &Watcher::onMessage);
        playback->addEventListener(VideoPlaybackErrorEvent::ERROR, this, &Watcher::onError);
        for (const QString& type : {ParticipantEvent::ADD, ParticipantEvent::REMOVE})
            playback->addEventListener(type, this, &Watcher::onParticipant);
    }

    // The sender of the room message under way; empty when none is expected.
    std::optional<std::string> sender;
    int messages = 0;

    void checkRoster() const
    {
        if (!m_playback)
            return;
        int onAir = 0;
        for (const auto& member : m_playback->participants())
            onAir += !member->self() && member->status() == QLatin1String("pub");
        check(onAir == m_onAir);
    }

private:
    void onMessage(ShowMessageEvent& event)
    {
        ++messages;
        check(sender && *sender != fuzz::OwnName);
        int froms = 0;
        for (const rtmp::AmfProperty& property : event.msg()->properties()) {
            if (property.name == "from") {
                ++froms;
                check(property.value.isString() && property.value.asString() == *sender);
            }
        }
        check(froms == 1);
    }

    void onError(VideoPlaybackErrorEvent&)
    {
        if (m_destroyOnError)
            m_playback.reset();
    }

    void onParticipant(ParticipantEvent& event) { m_onAir += event.type() == ParticipantEvent::ADD ? 1 : -1; }

    std::unique_ptr<VideoPlayback>& m_playback;
    bool m_destroyOnError;
    int m_onAir = 0;
};

// The stream the client played or published on last.
uint32_t streamIdOf(const fuzz::ScriptedServer::Peer& peer)
{
    for (auto it = peer.events.rbegin(); it != peer.events.rend(); ++it) {
        if (const auto* play = std::get_if<rtmp::PlayRequest>(&*it))
            return play->streamId;
        if (const auto* publish = std::get_if<rtmp::PublishRequest>(&*it))
            return publish->streamId;
    }
    return 1;
}

// The oldest getParticipants still waiting for its reply; taken out of the events.
std::optional<double> takeRosterCall(fuzz::ScriptedServer::Peer& peer)
{
    for (auto it = peer.events.begin(); it != peer.events.end(); ++it) {
        const auto* call = std::get_if<rtmp::CallRequest>(&*it);
        if (call && call->name == "getParticipants" && call->transactionId != 0) {
            const double id = call->transactionId;
            peer.events.erase(it);
            return id;
        }
    }
    return std::nullopt;
}

AmfValue roster(Script& script)
{
    std::vector<AmfValue> members;
    for (int n = script.byte() % 6; n > 0; --n) {
        AmfValue member = script.byte() % 8 ? AmfValue::object() : record(script);
        member.set("userName", script.byte() % 8 ? AmfValue::string(fuzz::name(script)) : value(script, 2));
        member.set("status", AmfValue::string(script.byte() % 2 ? "pub" : textOf(script)));
        members.push_back(std::move(member));
    }
    return AmfValue::strictArray(std::move(members));
}

enum Op {
    RoomMessage,
    RoomCall,
    RosterReply,
    LiveStatus,
    LiveData,
    LiveMedia,
    LiveControl,
    ClientCall,
    HangUp,
    Garbage,
    OpCount
};

void clientCall(VideoPlayback& playback, Script& script)
{
    switch (script.byte() % 15) {
    case 0:
        return playback.play();
    case 1:
        return playback.pause();
    case 2:
        return playback.stop();
    case 3:
        return playback.seek(script.byte() - 16.0);
    case 4:
        return playback.close();
    case 5:
        return playback.netStreamClose();
    case 6:
        return playback.openNetStream();
    case 7:
        return playback.sendAmessage(record(script));
    case 8:
        return playback.onLiveClick(script.byte() % 2);
    case 9:
        return playback.setVolume(script.byte() / 100.0);
    case 10:
        return playback.participantChanged();
    case 11: {
        // Time passes: what runs on timers and threads (buffering, a broadcast's capture) gets
        // its turn.
        const QDeadlineTimer until(script.byte() % 8 * 25);
        while (!until.hasExpired())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        return;
    }
    case 12:
        // A camera broadcast of the synthetic sources, published on the live connection.
        playback._pubvideo = true;
        return playback.popenNetStream();
    case 13:
        return playback.pubstop();
    default:
        (void)(playback.time() + playback.bufferLength() + playback.bytesLoaded() + playback.currentFPS()
            + playback.duration() + playback.width() + playback.framerate());
    }
}

// One step on the live connection, when there is one; its operands are read either way, so that
// the steps after it stay as written.
void liveStep(Op op, fuzz::ScriptedServer::Peer* peer, Script& script, uint32_t& timestamp)
{
    static const char* const codes[] = {"NetStream.Play.Start", "NetStream.Play.Stop",
        "NetStream.Play.Failed", "NetStream.Play.StreamNotFound", "NetStream.Play.Reset",
        "NetStream.Buffer.Empty", "NetStream.Buffer.Full", "NetStream.Pause.Notify",
        "NetStream.Play.UnpublishNotify", "NetConnection.Connect.Closed", "NetStream.Publish.Start", ""};
    static const char* const levels[] = {"status", "error", "warning", ""};
    static const char* const dataNames[] = {
        "onMetaData", "@setDataFrame", "onCuePoint", "onPlayStatus", "|RtmpSampleAccess", "noSuchData"};
    static const rtmp::UserControlEvent controls[] = {rtmp::UserControlEvent::StreamBegin,
        rtmp::UserControlEvent::StreamEof, rtmp::UserControlEvent::StreamDry,
        rtmp::UserControlEvent::StreamIsRecorded};
    const uint32_t played = peer ? streamIdOf(*peer) : 1;
    const uint32_t stream = script.byte() % 8 ? played : script.byte();
    switch (op) {
    case LiveStatus: {
        AmfValue info;
        if (script.byte() % 4) {
            const std::string level = script.pick(levels);
            const std::string code = script.pick(codes);
            info = rtmp::makeStatusInfo(level, code, textOf(script));
        } else {
            info = record(script);
        }
        if (peer)
            peer->session.sendStatus(stream, std::move(info));
        break;
    }
    case LiveData: {
        const std::string name = script.pick(dataNames);
        std::vector<AmfValue> arguments;
        if (name == "@setDataFrame")
            arguments.push_back(AmfValue::string("onMetaData"));
        if (script.byte() % 4)
            arguments.push_back(record(script));
        else
            arguments = script.values();
        if (peer)
            peer->session.sendData(stream, name, arguments, timestamp);
        break;
    }
    case LiveMedia: {
        timestamp += script.byte();
        const rtmp::Bytes body = script.bytes();
        const bool video = script.byte() % 2;
        if (peer && video)
            peer->session.sendVideo(stream, timestamp, body);
        else if (peer)
            peer->session.sendAudio(stream, timestamp, body);
        break;
    }
    default: {
        const rtmp::UserControlEvent event = script.pick(controls);
        if (peer)
            peer->session.sendStreamEvent(event, stream);
        break;
    }
    }
}

void step(fuzz::LoopbackServers& s, std::unique_ptr<VideoPlayback>& playback, Watcher& watcher,
    Script& script, uint32_t& timestamp)
{
    static const char* const roomCalls[] = {
        "participantChanged", "onBWDone", "onMessage", "noSuchMethod", "_result", "_error", "onStatus"};
    const Op op = Op(script.byte() % OpCount);
    fuzz::ScriptedServer::Peer* room = s.room.ready();
    fuzz::ScriptedServer::Peer* live = s.live.ready();
    switch (op) {
    case RoomMessage: {
        const std::string sender = fuzz::name(script);
        AmfValue message = record(script);
        if (!room)
            break;
        const int before = watcher.messages;
        // As the client reads it: text that is not UTF-8 arrives mended.
        watcher.sender = QString::fromStdString(sender).toStdString();
        room->session.call("onMessage", {AmfValue::string(sender), std::move(message)});
        s.room.flush(*room);
        s.room.sync(*room);
        watcher.sender.reset();
        check(!playback || watcher.messages == before + (sender != fuzz::OwnName));
        break;
    }
    case RoomCall: {
        const std::string name = script.pick(roomCalls);
        const auto reply = script.byte() % 2 ? rtmp::Session::Reply::Expected : rtmp::Session::Reply::None;
        std::vector<AmfValue> arguments = script.values();
        if (room)
            room->session.call(name, std::move(arguments), reply);
        break;
    }
    case RosterReply: {
        const uint8_t kind = script.byte() % 4;
        const std::vector<AmfValue> reply = kind < 2 ? script.values() : std::vector {roster(script)};
        if (room) {
            if (const std::optional<double> id = takeRosterCall(*room)) {
                if (kind == 0)
                    room->session.replyError(*id, reply);
                else
                    room->session.replyResult(*id, reply);
            }
        }
        break;
    }
    case ClientCall:
        if (playback) {
            const size_t known = s.live.connectionCount();
            clientCall(*playback, script);
            // The ping over the room connection gives a live connection just opened time to arrive.
            if (room)
                s.room.sync(*room);
            if (s.live.connectionCount() > known) {
                if (auto* opened = s.live.waitForConnect(known))
                    s.live.sync(*opened);
            }
        }
        break;
    case HangUp:
        if (auto* peer = script.byte() % 2 ? room : live)
            peer->hangUp();
        break;
    case Garbage: {
        // Bytes outside the protocol, then the server hangs up, as a broken server does.
        auto* peer = script.byte() % 2 ? room : live;
        const rtmp::Bytes bytes = script.bytes();
        if (peer) {
            peer->socket->write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
            peer->socket->disconnectFromHost(); // once the bytes are out
            peer->gone = true;
        }
        break;
    }
    default:
        liveStep(op, live, script, timestamp);
        break;
    }
    if (room && !room->gone)
        s.room.flush(*room);
    if (live && !live->gone)
        s.live.flush(*live);
    s.sync();
    watcher.checkRoster();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::application();
    if (size < 1)
        return 0;
    fuzz::LoopbackServers& s = fuzz::loopbackServers();
    static constexpr fuzz::ScriptedServer::ConnectAnswer answers[] = {
        fuzz::ScriptedServer::ConnectAnswer::Accept, fuzz::ScriptedServer::ConnectAnswer::Accept,
        fuzz::ScriptedServer::ConnectAnswer::Reject, fuzz::ScriptedServer::ConnectAnswer::None};
    s.live.connectAnswer = answers[(data[0] >> 1) & 3];
    static constexpr double bufferTimes[] = {0, 0.1, 1, 10};
    VideoPlayback::setLiveHost(s.address.toString());
    VideoPlayback::setCaptureSettings({av::kSyntheticDevice, av::kSyntheticDevice});

    auto playback = std::make_unique<VideoPlayback>(s.roomAddress(), nullptr,
        QString::fromLatin1(fuzz::OwnName), QStringLiteral("room"), 1, bufferTimes[(data[0] >> 3) & 3]);
    Watcher watcher(playback, data[0] & 1);
    if (auto* room = s.room.waitForConnect(0))
        s.room.sync(*room);

    Script script(data + 1, size - 1);
    uint32_t timestamp = 0;
    // Each step waits for the client; a bound on them keeps a run well inside the timeout.
    for (int steps = 0; steps < 400 && !script.atEnd(); ++steps)
        step(s, playback, watcher, script, timestamp);

    playback.reset();
    s.reset();
    // Lets the sockets and players just closed finish going.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
