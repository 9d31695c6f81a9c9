#pragma once

#include "av/MediaSink.h"
#include "av/MediaSource.h"
#include "net/ClientObject.h"
#include "net/NetStatus.h"
#include "rtmp/AmfValue.h"
#include "rtmp/Bytes.h"
#include "rtmp/SessionEvent.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace av {
class Player;
}

namespace net {

class NetConnection;

// One message stream on a NetConnection, either playing a named live stream into a media sink or
// publishing a media source under a name. Construct it on a connected connection (or one still
// connecting: the stream is then created right after Success); play() or publish() may be called
// at once, and go out as soon as the server has given the stream its id.
//
// Playing: the server's audio and video messages go to the media sink unchanged (the FLV tag
// bodies with their timestamps); its data messages go by name to the methods of client()
// ("onMetaData", "onCuePoint", "onPlayStatus", "|RtmpSampleAccess", …; "@setDataFrame" is unwrapped
// to the name it sets). StreamBegin starts a new timeline in the sink, StreamEOF lets it play out,
// "NetStream.Play.Reset" and seek() drop what it holds. Without a sink of the caller's, play() gives
// the stream a default av::Player.
//
// Publishing: publish() starts the attached source at once, so that a local preview runs whatever
// the server says. What it produces is held (its metadata, the sequence headers and the frames since
// the last keyframe, at most MaxHeldBytes) until the server reports "NetStream.Publish.Start", then
// sent in order as "@setDataFrame" "onMetaData" and audio/video messages. A refused publication sends
// nothing. When the socket falls more than MaxBacklogBytes behind, frames are dropped and video
// resumes at the next keyframe.
//
// Reports:
// - netStatus: every onStatus of the server on this stream, as sent ("NetStream.Play.Start",
//   ".Stop", ".Failed", ".StreamNotFound", ".Reset", ".PublishNotify", ".UnpublishNotify",
//   "NetStream.Publish.Start", "NetStream.Pause.Notify", …); and three of this layer's own:
//   "NetStream.Buffer.Full" and ".Empty" when the sink's buffer fills or runs dry, and
//   "NetStream.Buffer.Flush" when the server ends the stream (StreamEOF) and the buffer plays out.
// - ioError: the stream could not be opened: the server refused createStream, or the connection
//   was not connected. Failures of the connection itself are reported once, on the connection.
// - asyncError: a data message came for which client() has no method.
// After close(), or when its connection closes, the stream raises nothing more.
//
// Re-entrancy: like NetConnection's. A listener may close or destroy the stream, or its connection,
// from inside any report.
class NetStream : public QObject {
    Q_OBJECT
public:
    explicit NetStream(NetConnection* connection, QObject* parent = nullptr);
    ~NetStream() override;

    // ---- playing

    // The sink that receives the played audio and video; replaces the current one. Set before play().
    void setMediaSink(std::unique_ptr<av::MediaSink> sink);
    av::MediaSink* mediaSink() const { return m_sink.get(); }
    // The sink when it is the media pipeline's player (to show it on a video surface); else null.
    av::Player* player() const;

    // Plays the live stream `name`. A stream plays one name; a second play() replaces the first.
    void play(std::string name);
    // Pause, resume and seek go to the server and to the sink; before the stream is open they are
    // ignored. seek() also drops what the sink holds.
    void pause();
    void resume();
    void seek(double seconds);

    // Seconds the sink buffers before it plays; sent to the server as Set Buffer Length.
    void setBufferTime(double seconds);
    double bufferTime() const { return m_bufferTime; }
    // 0 silent to 1 full.
    void setVolume(double volume);
    double volume() const { return m_volume; }

    // Playback position, buffered seconds and the rate of shown frames, from the sink; 0 without one.
    double time() const;
    double bufferLength() const;
    double currentFPS() const;
    // Bytes of audio, video and data messages received. A live stream has no known end, so what it
    // expects in all is what has come: bytesTotal() equals bytesLoaded().
    uint64_t bytesLoaded() const { return m_bytesLoaded; }
    uint64_t bytesTotal() const { return m_bytesLoaded; }

    // The data messages of a played stream, by name.
    ClientObject& client() { return m_client; }

    // ---- publishing

    // The source whose output publish() sends. The stream owns it and stops it on close().
    void attachSource(std::unique_ptr<av::MediaSource> source);
    av::MediaSource* mediaSource() const { return m_source.get(); }
    // Publishes under `name`; `type` "live" has the server relay and record nothing.
    void publish(std::string name, std::string type = "live");

    // ---- both

    // Ends playing or publishing: the server is told, the source stops, the sink drops what it holds
    // (its last picture stays). Raises nothing; the stream cannot be used again.
    void close();
    bool isClosed() const { return m_state == State::Closed; }
    // The message stream id the server gave; 0 until then.
    uint32_t streamId() const { return m_streamId; }

    static constexpr size_t MaxHeldBytes = 8 * 1024 * 1024;
    static constexpr int64_t MaxBacklogBytes = 4 * 1024 * 1024;

signals:
    void netStatus(const net::NetStatus& status);
    void ioError(const QString& text);
    void asyncError(const QString& text);

private:
    friend class NetConnection;

    enum class State { Creating, Open, Closed };
    enum class Mode { None, Play, Publish };

    struct HeldTag {
        av::TagType type;
        uint32_t timestamp;
        rtmp::Bytes body;
    };

    // From the connection.
    void onCreated(uint32_t streamId);
    void onCreateFailed(const QString& reason);
    void onConnectionEnded();
    void onStatus(const rtmp::AmfValue& info);
    void onData(std::string name, std::vector<rtmp::AmfValue> arguments);
    void onMedia(const rtmp::MediaReceived& media);
    void onUserControl(rtmp::UserControlEvent event);

    // Playing.
    void installSink(std::unique_ptr<av::MediaSink> sink);
    void sendPlay();
    void sendBufferLength();
    void onBufferStatus(av::BufferStatus status);

    // Publishing.
    void sendPublish();
    void onSourceMetadata(const av::Metadata& metadata);
    void onSourceTag(av::TagType type, std::span<const uint8_t> body, uint32_t timestamp);
    void holdTag(av::TagType type, std::span<const uint8_t> body, uint32_t timestamp);
    void sendHeld();
    void sendMetadata();
    void sendTag(av::TagType type, std::span<const uint8_t> body, uint32_t timestamp);

    // True when the stream is open on a connected connection: commands can go out.
    bool canSend() const;
    void failLater(const QString& reason);

    QPointer<NetConnection> m_connection;
    State m_state = State::Creating;
    Mode m_mode = Mode::None;
    uint32_t m_streamId = 0;
    std::string m_name;
    std::string m_publishType;
    bool m_commandPending = false; // play() or publish() waits for the stream id
    bool m_failurePending = false; // a refusal at construction is reported on the next turn of the loop

    std::unique_ptr<av::MediaSink> m_sink;
    double m_bufferTime = 0;
    double m_volume = 1;
    uint64_t m_bytesLoaded = 0;
    ClientObject m_client;

    std::unique_ptr<av::MediaSource> m_source;
    bool m_published = false; // the server reported Publish.Start
    bool m_videoFlowing = false; // video frames go out: the last one sent began at a keyframe
    bool m_dropping = false; // frames are dropped until the socket catches up
    std::optional<rtmp::AmfValue> m_metadata;
    std::optional<HeldTag> m_videoHeader;
    std::optional<HeldTag> m_audioHeader;
    std::vector<HeldTag> m_held; // frames since the last keyframe, before Publish.Start
    size_t m_heldBytes = 0;
};

} // namespace net
