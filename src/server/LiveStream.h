#pragma once

#include "rtmp/AmfValue.h"
#include "server/Config.h"
#include "server/MediaFrame.h"
#include "server/StreamShard.h"

#include <asio.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace server {

class Connection;

// The threads a stream's players are spread over, by worker number (Connection::worker):
// the relay's io_contexts, whose StreamShards get each change of a stream as a posted
// handler. Empty: one shard on the caller's own thread, called at once (the room
// application's streams).
using FanOut = std::vector<asio::io_context*>;

// One named live stream: at most one publisher, any number of players, and the keyframe
// cache that lets a player start at once. What players see is described at StreamShard.
//
// The stream itself (publisher, feed, who plays) belongs to the application and is used
// under its lock; its players and their cache belong to one StreamShard per thread of the
// FanOut. Every change goes to every shard in the order of the calls here, so a shard's view
// is the stream's as of the last call it got; a player added on a thread is handed to its
// shard behind the frames already on their way there, and so never gets one twice. A frame
// is made once, here, and shared read-only by the shards: handing it over is one post per
// thread.
class LiveStream {
public:
    LiveStream(std::string name, const ServerConfig& config, const FanOut& fanOut);

    const std::string& name() const { return m_name; }
    // A local publisher or a feed.
    bool hasPublisher() const { return m_publisher != nullptr || m_fed; }
    // The local publisher only.
    Connection* publisher() const { return m_publisher.get(); }
    uint32_t publisherStream() const { return m_publisherStream; }
    bool isFed() const { return m_fed; }
    bool isIdle() const { return !hasPublisher() && m_playerCount == 0; }
    size_t playerCount() const { return m_playerCount; }
    // Only id(), remote() and log() of a player may be used here: it runs on another thread.
    template<class F> void forEachPlayer(F f) const
    {
        for (const auto& [connection, streams] : m_players) {
            for (size_t i = 0; i < streams.size(); ++i)
                f(*connection);
        }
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

    // `connection` is the caller's own: these run on its thread.
    void addPlayer(std::shared_ptr<Connection> connection, uint32_t streamId);
    void removePlayer(const Connection& connection, uint32_t streamId);
    using Pausing = StreamShard::Pausing;
    void pausePlayer(const Connection& connection, uint32_t streamId, Pausing pausing);
    // Removes every player of the connection; ends its publication.
    void removeConnection(const Connection& connection);

    // For tests and logs: frames players skipped for being slow, on every thread.
    uint64_t skippedFrames() const;

private:
    struct Shard {
        std::shared_ptr<StreamShard> players;
        asio::io_context* io = nullptr; // null: called at once
    };

    void begin();
    void end();
    // Runs `change` on every shard, in order with the changes before it.
    template<class Change> void toShards(const Change& change);
    // Runs `change` on the shard of `connection`'s thread.
    template<class Change> void toShardOf(const Connection& connection, Change change);

    std::string m_name;
    std::shared_ptr<Connection> m_publisher;
    uint32_t m_publisherStream = 0;
    bool m_fed = false;
    std::vector<Shard> m_shards;
    // Who plays, by connection: the stream ids it plays this stream on.
    std::unordered_map<const Connection*, std::unordered_set<uint32_t>> m_players;
    size_t m_playerCount = 0;
};

} // namespace server
