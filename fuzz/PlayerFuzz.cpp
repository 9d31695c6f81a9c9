// The player widget taking its room's messages from a scripted room server on loopback: chat
// lines, tool choices, strokes and pointer moves as hostile members send them (most in the
// player's vocabulary, some any record at all), while the stage's clock runs, the user's pointer
// and keys act on it and the stage is drawn. Nothing may crash, and the stage must draw.
//
// The first byte picks the player's size and whether it plays at once. Then steps, each an
// opcode and its operands (a missing operand reads as 0).
#include "QtApplication.h"
#include "Script.h"
#include "ScriptedServer.h"
#include "display/KeyEvent.h"
#include "display/OffscreenHost.h"
#include "media/VideoPlayback.h"
#include "widgets/VideoPlayer.h"

#include <QCoreApplication>

#include <cstdlib>
#include <limits>

using rtmp::AmfValue;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// A coordinate as strokes and pointer moves carry it: mostly on the stage, sometimes far off it
// or not a number at all.
AmfValue coordinate(fuzz::Script& script)
{
    static constexpr double odd[] = {-1, -1e9, 1e300, std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN(), 0.25};
    const uint8_t kind = script.byte();
    if (kind % 8 == 0)
        return script.byte() % 4 ? AmfValue::number(script.pick(odd)) : fuzz::value(script);
    return AmfValue::number(double(script.byte()) * 4 + kind % 4 * 0.25);
}

// A record of the player's vocabulary: an action, a point and a text, each sometimes left out.
AmfValue playerRecord(fuzz::Script& script)
{
    static const char* const actions[] = {"onSendMsg", "pen_btn", "ecan_btn", "clear_btn", "cancle_btn",
        "jiao_btn", "down", "move", "move", "move", "mouseMoveHandler"};
    const uint8_t parts = script.byte();
    AmfValue record = AmfValue::object();
    if (parts & 1)
        record.set("a", AmfValue::string(parts & 2 ? fuzz::textOf(script) : script.pick(actions)));
    if (parts & 4) {
        AmfValue x = coordinate(script);
        record.set("x", std::move(x));
        record.set("y", coordinate(script));
    }
    if (parts & 8)
        record.set("txt", parts & 16 ? fuzz::value(script) : AmfValue::string(fuzz::textOf(script)));
    return record;
}

enum Op { Record, Records, AnyRecord, Frames, Pointer, Key, Draw, LocalLine, OpCount };

void step(fuzz::LoopbackServers& s, display::OffscreenHost& host, VideoPlayer& player, fuzz::Script& script,
    int& drawsLeft)
{
    static const int keys[] = {display::KeyEvent::Enter, display::KeyEvent::Escape, 'A', ' '};
    const Op op = Op(script.byte() % OpCount);
    fuzz::ScriptedServer::Peer* room = s.room.ready();
    switch (op) {
    case Record:
    case Records:
    case AnyRecord: {
        // Records comes as a burst, as a drag's moves do.
        const int count = op == Records ? 1 + script.byte() % 32 : 1;
        for (int i = 0; i < count; ++i) {
            const std::string sender = fuzz::name(script);
            AmfValue record = op == AnyRecord ? fuzz::record(script) : playerRecord(script);
            if (room)
                room->session.call("onMessage", {AmfValue::string(sender), std::move(record)});
        }
        if (room) {
            s.room.flush(*room);
            s.room.sync(*room);
        }
        break;
    }
    case Frames:
        host.advanceFrames(1 + script.byte() % 64);
        break;
    case Pointer: {
        const uint8_t kind = script.byte();
        const double x = script.byte();
        const QPointF at(x * 4, script.byte() * 2.5);
        if (kind % 3 == 0)
            host.pointerMove(at);
        else if (kind % 3 == 1)
            host.pointerPress(at);
        else
            host.pointerRelease(at);
        break;
    }
    case Key: {
        const int key = script.pick(keys);
        host.keyDown(key, QString::fromStdString(fuzz::textOf(script)));
        break;
    }
    case Draw: {
        // A whole stage drawn with its glows costs far more than a step of anything else.
        if (drawsLeft-- <= 0)
            break;
        const QImage image = host.render();
        check(image.size() == host.stage().size());
        break;
    }
    default:
        player.loadBarrage(QString::fromStdString(fuzz::textOf(script)));
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::application();
    if (size < 1)
        return 0;
    static constexpr QSize sizes[] = {{960, 540}, {320, 240}, {1920, 1080}, {2, 2}};
    const QSize playerSize = sizes[data[0] & 3];
    fuzz::LoopbackServers& s = fuzz::loopbackServers();
    s.live.connectAnswer = fuzz::ScriptedServer::ConnectAnswer::Accept;
    VideoPlayback::setLiveHost(s.address.toString());
    {
        display::OffscreenHost host({960, 540});
        VideoPlayer* player = host.stage().addChild(std::make_unique<VideoPlayer>());
        player->load(s.roomAddress(), QString::fromLatin1(fuzz::OwnName), QStringLiteral("room"),
            playerSize.width(), playerSize.height(), {}, data[0] & 4, 0);
        if (auto* room = s.room.waitForConnect(0))
            s.room.sync(*room);
        fuzz::Script script(data + 1, size - 1);
        // Each step may run frames or wait for the player; a bound on them keeps a run well
        // inside the timeout.
        int drawsLeft = 16;
        for (int steps = 0; steps < 200 && !script.atEnd(); ++steps)
            step(s, host, *player, script, drawsLeft);
    }
    s.reset();
    // Lets the sockets and players just closed finish going.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return 0;
}
