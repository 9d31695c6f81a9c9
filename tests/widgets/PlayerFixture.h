#pragma once

// A player on an offscreen stage whose clocks the test steps by hand. Its media client points at
// servers on a loopback address of the test's own that take connections and never answer, so nothing
// connects and nothing fails while a test runs the event loop (a refused connection would be an
// error); tests raise the client's events and call its data-message entry points directly.

#include "display/Clip.h"
#include "display/PointerEvent.h"
#include "display/TextLine.h"
#include "media/VideoPlayback.h"
#include "media/VideoPlaybackEvent.h"
#include "rtmp/AmfValue.h"
#include "support/LoopbackAddress.h"
#include "support/OffscreenStage.h"
#include "widgets/VideoPlayer.h"

#include <QHostAddress>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace widgetstest {

// Reads the player's fields and records what it sends to the room (then sends it on).
class Probe : public VideoPlayer {
public:
    using VideoPlayer::_aspectRatio;
    using VideoPlayer::_ch;
    using VideoPlayer::_counter;
    using VideoPlayer::_cw;
    using VideoPlayer::_hasBorder;
    using VideoPlayer::_initialized;
    using VideoPlayer::_origX;
    using VideoPlayer::_origY;
    using VideoPlayer::_screenCenterX;
    using VideoPlayer::_screenCenterY;
    using VideoPlayer::_screenHeight;
    using VideoPlayer::_screenstate;
    using VideoPlayer::_screenWidth;
    using VideoPlayer::_show;
    using VideoPlayer::_volume;
    using VideoPlayer::_volumeRestore;
    using VideoPlayer::action;
    using VideoPlayer::bmd;
    using VideoPlayer::bmp;
    using VideoPlayer::panSize;
    using VideoPlayer::panType;
    using VideoPlayer::setAudio;
    using VideoPlayer::spkc;
    using VideoPlayer::timec;

    VideoPlayback* video() const { return _video.get(); }

    std::vector<rtmp::AmfValue> sent; // room messages
    std::vector<bool> statuses; // true: "pub", false: "free"

protected:
    void sendToRoom(const rtmp::AmfValue& msg) override
    {
        sent.push_back(msg);
        VideoPlayer::sendToRoom(msg);
    }
    void sendStatus(bool pub) override
    {
        statuses.push_back(pub);
        VideoPlayer::sendStatus(pub);
    }
};

// Listens for the room and the live connection and leaves every connection unanswered.
struct SilentServers {
    explicit SilentServers(const QString& host)
    {
        EXPECT_TRUE(room.listen(QHostAddress(host), 1987)) << host.toStdString();
        EXPECT_TRUE(live.listen(QHostAddress(host), 1937)) << host.toStdString();
    }
    QTcpServer room;
    QTcpServer live;
};

class PlayerTest : public ::testing::Test {
protected:
    PlayerTest() { VideoPlayback::setLiveHost(SilentHost); }

    const QString SilentHost = QString::fromStdString(testsupport::ownLoopbackAddress());
    const QString RoomServer = SilentHost + QStringLiteral(":1987");
    SilentServers servers {SilentHost};

    // The join the app makes, at a given size and role.
    void join(double width = 960, double height = 540, int role = 2, const QString& aspect = {},
        bool smoothing = true)
    {
        player->load(RoomServer, QStringLiteral("User-123456"), QStringLiteral("meeting"), width, height, {},
            true, 0, smoothing, aspect, std::numeric_limits<double>::quiet_NaN(), {}, role);
    }

    template<class T = display::DisplayObject> T* part(const QString& path) const
    {
        T* found = player->find<T>(path);
        EXPECT_NE(found, nullptr) << path.toStdString();
        return found;
    }
    bool shown(const QString& path) const { return part(path)->isVisible(); }
    int frameOf(const QString& path) const { return part<display::Clip>(path)->currentFrame(); }

    void raise(const QString& type)
    {
        VideoPlaybackEvent event(type);
        player->video()->dispatchEvent(event);
    }
    void metaData(std::vector<rtmp::AmfProperty> fields)
    {
        player->video()->onMetaData(rtmp::AmfValue::ecmaArray(std::move(fields)));
    }

    // Replaces the widget with a new one, as built at start-up.
    void freshPlayer()
    {
        host.stage().removeChild(player);
        player = host.stage().addChild(std::make_unique<Probe>());
    }

    // Shows the controller at full opacity, so its buttons can be clicked.
    void showControllerFully()
    {
        host.pointerMove({5, 5});
        host.advanceFrames(10);
    }

    testsupport::OffscreenStage host {{1280, 800}};
    Probe* player = host.stage().addChild(std::make_unique<Probe>());
};

inline rtmp::AmfProperty field(const char* name, double value)
{
    return {name, rtmp::AmfValue::number(value)};
}

} // namespace widgetstest
