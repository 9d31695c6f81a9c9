#pragma once

#include "rtmp/AmfValue.h"
#include "server/Config.h"
#include "server/GopCache.h"
#include "server/MediaFrame.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace server {

class Connection;

// One named live stream: at most one publisher, any number of players, and the keyframe
// cache that lets a player start at once.
//
// A player gets StreamBegin, "NetStream.Play.Reset", "NetStream.Play.Start" and
// "|RtmpSampleAccess" when the stream starts for it: when it is added to a published
// stream, or else when the first publisher comes, so that a player of a name nobody
// publishes yet hears nothing and keeps waiting. Then come the cached metadata, decoder
// configurations and the frames since the last keyframe, then live frames. Later
// publishers are announced with StreamBegin and "NetStream.Play.PublishNotify" alone. Its timestamps start at
// 0 and stay monotonic across publishers: each player's clock is the source clock shifted to its own start.
//
// Players share encoded messages (see MediaFrame). A player whose connection holds more
// than playerQueueHigh bytes that earlier writes could not get out (Connection::
// backlogBytes) stops getting frames and resumes at the next keyframe once below
// playerQueueLow, so a slow player costs no memory beyond its bound and never makes the
// others wait; decoder configurations and metadata still reach it.
class LiveStream {
public:
    LiveStream(std::string name, const ServerConfig& config);

    const std::string& name() const { return m_name; }
    // A local publisher or a feed.
    bool hasPublisher() const { return m_publisher != nullptr || m_fed; }
    // The local publisher only.
    Connection* publisher() const { return m_publisher.get(); }
    uint32_t publisherStream() const { return m_publisherStream; }
    bool isFed() const { return m_fed; }
    bool isIdle() const { return !hasPublisher() && m_players.empty(); }
    size_t playerCount() const { return m_players.size(); }
    template<class F> void forEachPlayer(F f) const
    {
        for (const Player& player : m_players)
            f(*player.connection);
    }

    // Starts a publication; waiting players get StreamBegin and "NetStream.Play.PublishNotify"
    // (and the start of play, if this is the first).
    // A local publisher ends a feed first.
    void publish(std::shared_ptr<Connection> connection, uint32_t streamId);
    // Ends it: players get StreamEOF and "NetStream.Play.UnpublishNotify" and wait for the
    // next publisher; the cache is emptied.
    void unpublish();
    // A publication without a local connection (an edge's pull from its origin): players see
    // it begin and end as they see a local publisher's, and its frames come through
    // setMetadata() and addMedia() alike. Only while there is no local publisher.
    void startFeed();
    void endFeed();
    void setMetadata(rtmp::AmfValue record);
    void addMedia(rtmp::MessageType type, uint32_t timestamp, rtmp::SharedBytes payload);

    void addPlayer(std::shared_ptr<Connection> connection, uint32_t streamId);
    void removePlayer(const Connection& connection, uint32_t streamId);
    // Pausing stops the frames; resuming restarts at the next keyframe.
    enum class Pausing { Pause, Resume };
    void pausePlayer(const Connection& connection, uint32_t streamId, Pausing pausing);
    // Removes every player of the connection; ends its publication.
    void removeConnection(const Connection& connection);

    // For tests and logs: frames players skipped for being slow.
    uint64_t skippedFrames() const { return m_skippedFrames; }

private:
    struct Player {
        std::shared_ptr<Connection> connection;
        uint32_t streamId = 0;
        bool announced = false; // has been sent "NetStream.Play.Start"
        bool started = false; // has its clock: srcStart maps to base
        uint32_t srcStart = 0; // source timestamp of its first frame since (re)start
        uint32_t base = 0; // its own timestamp of that frame
        uint32_t last = 0; // the last timestamp it was sent
        bool skipping = false; // too slow: waits for a keyframe
        bool paused = false;
    };

    void begin();
    void announce(Player& player);
    void end();
    void startFrames(Player& player);
    void deliver(Player& player, const FramePtr& frame);
    void sendFrame(Player& player, const MediaFrame& frame);
    void sendMetadata(Player& player);
    void restartClock(Player& player);
    bool isResumePoint(const MediaFrame& frame) const;

    std::string m_name;
    const ServerConfig& m_config;
    std::shared_ptr<Connection> m_publisher;
    uint32_t m_publisherStream = 0;
    bool m_fed = false;
    bool m_hasVideo = false; // the publication has sent video: players resume at keyframes
    GopCache m_cache;
    // Players in no particular order, and where in m_players each connection's are (by
    // stream id): a join or leave among thousands of players never walks over the others.
    std::vector<Player> m_players;
    std::unordered_map<const Connection*, std::unordered_map<uint32_t, size_t>> m_positions;
    uint64_t m_skippedFrames = 0;
};

} // namespace server
