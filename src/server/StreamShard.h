#pragma once

#include "rtmp/AmfValue.h"
#include "server/Config.h"
#include "server/GopCache.h"
#include "server/MediaFrame.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace server {

class Connection;

// The players of one live stream that one thread runs, and everything they need: the
// stream's state as this thread has heard of it (published or not, its keyframe cache) and
// each player's clock. LiveStream hands it every change of the stream in order; frames come
// as shared MediaFrames, so the shards of all threads queue the same encoded bytes.
//
// A player gets StreamBegin, "NetStream.Play.Reset", "NetStream.Play.Start" and
// "|RtmpSampleAccess" when the stream starts for it: when it is added to a published
// stream, or else when the first publisher comes, so that a player of a name nobody
// publishes yet hears nothing and keeps waiting. Then come the cached metadata, decoder
// configurations and the frames since the last keyframe, then live frames. Later
// publishers are announced with StreamBegin and "NetStream.Play.PublishNotify" alone. Its
// timestamps start at 0 and stay monotonic across publishers: each player's clock is the
// source clock shifted to its own start.
//
// A player whose connection holds more than playerQueueHigh bytes that earlier writes could
// not get out (Connection::backlogBytes) stops getting frames and resumes at the next
// keyframe once below playerQueueLow, so a slow player costs no memory beyond its bound and
// never makes the others wait; decoder configurations and metadata still reach it.
//
// Every call comes from the thread that runs the connections of its players, except
// skippedFrames(), which any thread may read.
class StreamShard {
public:
    StreamShard(std::string name, const ServerConfig& config);

    // A publication begins (a local publisher or a feed) or ends.
    void begin();
    void end();
    void setMetadata(const rtmp::AmfValue& record);
    void addFrame(const FramePtr& frame);

    void addPlayer(std::shared_ptr<Connection> connection, uint32_t streamId);
    void removePlayer(const Connection& connection, uint32_t streamId);
    // Pausing stops the frames; resuming restarts at the next keyframe.
    enum class Pausing { Pause, Resume };
    void pausePlayer(const Connection& connection, uint32_t streamId, Pausing pausing);
    void removeConnection(const Connection& connection);

    size_t playerCount() const { return m_players.size(); }
    // Frames players skipped for being slow.
    uint64_t skippedFrames() const { return m_skippedFrames.load(std::memory_order_relaxed); }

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
    // The encodings of one frame that this shard has asked for while it fans the frame out,
    // so that the frame's own table (shared by every thread) is asked once per variant. Each
    // holds the shared bytes under a reference count of this thread's own: its players queue
    // the same bytes as every other thread's, without all threads counting on one cache line.
    struct Encodings {
        struct Entry {
            uint32_t streamId;
            uint32_t timestamp;
            uint32_t chunkSize;
            std::optional<rtmp::EncodedMessage> encoded; // none: the frame holds too many
        };
        const rtmp::EncodedMessage* find(
            const MediaFrame& frame, uint32_t streamId, uint32_t timestamp, uint32_t chunkSize);
        std::deque<Entry> entries; // a found encoding stays in place while others are added
    };

    void announce(Player& player);
    void startFrames(Player& player);
    void deliver(Player& player, const FramePtr& frame, Encodings& encodings);
    void sendFrame(Player& player, const MediaFrame& frame, Encodings& encodings);
    void sendMetadata(Player& player);
    void restartClock(Player& player);
    bool isResumePoint(const MediaFrame& frame) const;
    Player* find(const Connection& connection, uint32_t streamId);

    std::string m_name;
    const ServerConfig& m_config;
    bool m_published = false;
    bool m_hasVideo = false; // the publication has sent video: players resume at keyframes
    GopCache m_cache;
    // Players in no particular order, and where in m_players each connection's are (by
    // stream id): a join or leave among thousands of players never walks over the others.
    std::vector<Player> m_players;
    std::unordered_map<const Connection*, std::unordered_map<uint32_t, size_t>> m_positions;
    std::atomic<uint64_t> m_skippedFrames {0};
};

} // namespace server
