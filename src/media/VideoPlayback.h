#pragma once

// The media client of one join. It holds two RTMP connections: the room connection (opened by the
// constructor, to "rtmp://" + server address + "/zendra/" with the connect arguments user name, room
// name, "2"), which carries the room's calls both ways; and the live connection (opened by play(), to
// "rtmp://" + liveHost() + ":1937/hls/", the room server's host when no liveHost is set), on which it plays
// the stream named after the room onto the player's video surface and publishes the camera broadcast under
// the same name.
//
// Everything runs on the Qt main thread. Events are raised synchronously. A listener may destroy
// this object from inside any event it raises (the player does so on "error"): after every
// dispatchEvent nothing of the object is touched.
//
// Events: VideoPlaybackEvent ("play", "start", "pause", "stop", "seek", "complete", "close",
// "metaData", "cuePoint", "volumeChange", "bufferEmpty", "bufferFull"), VideoPlaybackErrorEvent
// ("error"), ShowMessageEvent ("tmmessage") and ParticipantEvent ("add", "remove", "change").
//
// The room connection lives as long as this object: nothing here closes it while the object lives,
// and destroying the object ends it. When it fails or closes, "roomClose" is raised (once until it
// connects again, which raises "roomConnect").
//
// A live connection that fails or closes while it is wanted (not after close()) raises "error" with
// "IO Error": a picture that stopped must not look alive. With autoReconnect() set instead, a lost
// live connection raises "bufferEmpty" and is reopened, and a lost room connection is reopened and
// joined again, each after a wait of 1 s doubling to 30 s (Backoff).

#include "av/PublishSettings.h"
#include "display/EventDispatcher.h"
#include "display/WeakRef.h"
#include "media/Backoff.h"
#include "rtmp/AmfValue.h"

#include <QString>
#include <QTimer>

#include <memory>
#include <string_view>
#include <vector>

namespace av {
class VideoSurface;
}
namespace net {
class NetConnection;
class NetStream;
struct NetStatus;
} // namespace net

class Participant;

class VideoPlayback : public display::EventDispatcher {
public:
    // `video` is the player's surface; it is not owned and may be destroyed first. `role` is kept for
    // the caller's sake only: the room connection always sends "2".
    VideoPlayback(QString url, av::VideoSurface* video, QString username, QString meeting, int role,
        double bufferTime = 10);
    ~VideoPlayback() override;

    // ---- settings of the media client, set by the application at start-up

    // Host of the live-stream server; port 1937 and the path "/hls/" are fixed. Empty (the default):
    // the host of the room server's address.
    static void setLiveHost(QString host);
    static const QString& liveHost();
    // Reopen lost connections instead of reporting them; default off.
    static void setAutoReconnect(bool on);
    static bool autoReconnect();
    // Camera and microphone of a broadcast; default: the system's default devices.
    static void setCaptureSettings(av::CaptureSettings devices);
    static const av::CaptureSettings& captureSettings();

    // ---- transport of the live stream

    void play();
    void pause();
    void stop();
    void seek(double seconds);
    // Closes the live connection and the playback stream, clears the surface, raises "close".
    void close();
    // Closes only the playback stream (the live connection stays for a broadcast or a later play),
    // clears the surface, raises "close".
    void netStreamClose();
    // Opens a new playback stream of the room's stream on the live connection and raises "play".
    void openNetStream();

    // ---- camera broadcast

    // The broadcast flag: set and cleared by the caller only.
    bool _pubvideo = false;
    // With _pubvideo set: publishes camera and microphone under the room name on the live connection
    // and shows the camera on the surface. Raises nothing.
    void popenNetStream();
    // Ends the running broadcast, if any; with _pubvideo set also clears and hides the surface.
    void pubstop();

    // ---- room calls

    // One "sendMessage" call (room name, own user name, the record) on the room connection; no reply.
    void sendAmessage(const rtmp::AmfValue& msg);
    // One "setStatus" call (room name, own user name, "pub" or "free", "NULL"); no reply.
    void onLiveClick(bool on);

    // ---- properties (0 or empty while there is nothing to read)

    bool playing() const { return _playing; }
    // The room connection failed or closed and has not connected again.
    bool roomLost() const { return _roomLost; }
    bool buffering() const { return _buffering; }
    bool smoothing() const;
    void setSmoothing(bool smoothing);
    int videoWidth() const;
    int videoHeight() const;
    double bufferLength() const;
    double bufferTime() const;
    double bytesLoaded() const;
    double bytesTotal() const;
    double currentFPS() const;
    double time() const;
    // From the last metadata: the field read as a number (also from text), else 0.
    double duration() const;
    double width() const;
    double height() const;
    double framerate() const;
    const rtmp::AmfValue& cuePoint() const { return _cuePoint; }
    double volume() const { return _soundTransform.volume; }
    // Raises "volumeChange" every time, also for the value it has.
    void setVolume(double volume);

    // The roster, in arrival order (read-only; for diagnostics and tests).
    const std::vector<std::shared_ptr<Participant>>& participants() const { return _participants; }

    // ---- what the far ends call by name; public so that tests (and a player's tests) can call
    // them directly, without a server

    // Status reports of the live connection and of the playback stream: the code alone decides.
    void netStatusHandler(const net::NetStatus& status);
    // Data messages of the playback stream.
    void onMetaData(const rtmp::AmfValue& info);
    void onCuePoint(const rtmp::AmfValue& info);
    void onPlayStatus(const rtmp::AmfValue& info);
    // Calls of the room server.
    void onMessage(const QString& from, const rtmp::AmfValue& msg);
    void onBWDone();
    void participantChanged();
    // The reply to "getParticipants": reconciles the roster with the list of records.
    void participantsReceived(const rtmp::AmfValue& list);

private:
    struct SoundTransform {
        double volume = 1;
    };

    void popenNetConnection();
    void openNetConnection();
    void roomStatus(const net::NetStatus& status);
    void liveLost();
    // Runs `reopen` once after the backoff's next wait; while a wait runs, further calls change nothing.
    void retry(std::unique_ptr<QTimer>& timer, Backoff& backoff, void (VideoPlayback::*reopen)());
    void listen(net::NetConnection& connection);
    void listen(net::NetStream& stream);
    // Closes and forgets the connection or stream without a report.
    void dropNetConnection();
    void dropNetStream();
    void clearVideo();
    double metaNumber(std::string_view field) const;
    // Raise an event; false when a listener destroyed this object.
    bool raise(const QString& type);
    bool raiseError(const QString& errorText);

    QString _url;
    display::WeakRef<av::VideoSurface> _video;
    double _bufferTime;
    rtmp::AmfValue _metaData;
    rtmp::AmfValue _cuePoint;
    bool _connected = false;
    bool _playing = false;
    bool _completed = false;
    bool _buffering = false;
    std::unique_ptr<net::NetConnection> _netConnection;
    std::unique_ptr<net::NetConnection> _pnetConnection;
    std::unique_ptr<net::NetStream> _pnetStream;
    std::unique_ptr<net::NetStream> _netStream;
    SoundTransform _soundTransform;
    QString _username;
    QString _meeting;
    QString _videoname;
    std::vector<std::shared_ptr<Participant>> _participants;
    // The live connection was asked to connect and has not yet reported the outcome.
    bool _liveConnecting = false;
    // The live connection's end has been reported as an error already.
    bool _liveErrorRaised = false;
    bool _roomLost = false;
    Backoff _roomBackoff;
    Backoff _liveBackoff;
    std::unique_ptr<QTimer> _roomRetry;
    std::unique_ptr<QTimer> _liveRetry;
};
