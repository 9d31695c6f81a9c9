/*
 * Keeps the record of who publishes and who plays a stream, and forwards its changes to the shards
 * that serve the players. Changes for the whole stream go through toShards(), those for one player
 * through toShardOf(). A shard with an io_context gets the change as a posted handler, one without
 * is called directly. The membership here is updated first, so requests about unknown players end
 * here and never reach a shard.
 */
#include "server/LiveStream.h"

#include "server/Connection.h"

namespace server {

LiveStream::LiveStream(std::string name, const ServerConfig& config, const FanOut& fanOut)
    : m_name(std::move(name))
{
    if (fanOut.empty()) {
        m_shards.push_back({std::make_shared<StreamShard>(m_name, config), nullptr});
        return;
    }
    // Keeps the order of fanOut, because toShardOf() uses the worker number as the index.
    for (asio::io_context* io : fanOut)
        m_shards.push_back({std::make_shared<StreamShard>(m_name, config), io});
}

template<class Change> void LiveStream::toShards(const Change& change)
{
    for (const Shard& shard : m_shards) {
        // The handler owns a copy of the change and a reference to the shard, so it can still run
        // after this stream is gone.
        if (!shard.io)
            change(*shard.players);
        else
            asio::post(*shard.io, [players = shard.players, change] { change(*players); });
    }
}

template<class Change> void LiveStream::toShardOf(const Connection& connection, Change change)
{
    // With a single shard the worker number is not looked at. With more, it must be below their
    // count, or at() throws.
    const Shard& shard = m_shards.size() == 1 ? m_shards.front() : m_shards.at(connection.worker());
    if (!shard.io)
        change(*shard.players);
    else
        asio::post(*shard.io, [players = shard.players, change = std::move(change)] { change(*players); });
}

void LiveStream::publish(std::shared_ptr<Connection> connection, uint32_t streamId)
{
    // Ends a feed before the publisher is set, so the shards get end() and then begin(), never two
    // begins in a row.
    endFeed();
    m_publisher = std::move(connection);
    m_publisherStream = streamId;
    begin();
}

void LiveStream::unpublish()
{
    // Makes a repeated call harmless: the shards get one end() for a publication.
    if (!m_publisher)
        return;
    m_publisher.reset();
    m_publisherStream = 0;
    end();
}

void LiveStream::startFeed()
{
    // Also true while a feed is running, so a second startFeed() does not begin the publication
    // again.
    if (hasPublisher())
        return;
    m_fed = true;
    begin();
}

void LiveStream::endFeed()
{
    if (!m_fed)
        return;
    m_fed = false;
    end();
}

void LiveStream::begin()
{
    toShards([](StreamShard& shard) { shard.begin(); });
}

void LiveStream::end()
{
    toShards([](StreamShard& shard) { shard.end(); });
}

void LiveStream::setMetadata(rtmp::AmfValue record)
{
    // One read-only record is shared by the handlers, so posting to more shards copies a pointer
    // and not the metadata.
    auto shared = std::make_shared<const rtmp::AmfValue>(std::move(record));
    toShards([shared](StreamShard& shard) { shard.setMetadata(*shared); });
}

void LiveStream::addMedia(rtmp::MessageType type, uint32_t timestamp, rtmp::SharedBytes payload)
{
    if (payload->empty())
        return; // an empty tag carries nothing a player could use
    FramePtr frame = std::make_shared<const MediaFrame>(type, timestamp, std::move(payload));
    toShards([frame](StreamShard& shard) { shard.addFrame(frame); });
}

void LiveStream::addPlayer(std::shared_ptr<Connection> connection, uint32_t streamId)
{
    // Counts pairs of connection and stream id: a connection playing on ids 1 and 3 counts as 2.
    // Adding the same pair again leaves the count alone, but the shard still gets the call.
    if (m_players[connection.get()].insert(streamId).second)
        ++m_playerCount;
    toShardOf(
        *connection, [connection, streamId](StreamShard& shard) { shard.addPlayer(connection, streamId); });
}

void LiveStream::removePlayer(const Connection& connection, uint32_t streamId)
{
    auto streams = m_players.find(&connection);
    if (streams == m_players.end() || streams->second.erase(streamId) == 0)
        return;
    --m_playerCount;
    // The map is keyed by raw pointer, so an entry without streams must go before its connection
    // does.
    if (streams->second.empty())
        m_players.erase(streams);
    // The shard holds the connection alive until it has let go of it.
    toShardOf(connection, [player = connection.shared_from_this(), streamId](StreamShard& shard) {
        shard.removePlayer(*player, streamId);
    });
}

void LiveStream::pausePlayer(const Connection& connection, uint32_t streamId, Pausing pausing)
{
    // Whether a player is paused is not recorded here; this only checks that it plays.
    auto streams = m_players.find(&connection);
    if (streams == m_players.end() || !streams->second.contains(streamId))
        return;
    toShardOf(connection, [player = connection.shared_from_this(), streamId, pausing](StreamShard& shard) {
        shard.pausePlayer(*player, streamId, pausing);
    });
}

void LiveStream::removeConnection(const Connection& connection)
{
    if (auto streams = m_players.find(&connection); streams != m_players.end()) {
        m_playerCount -= streams->second.size();
        m_players.erase(streams);
        toShardOf(connection, [player = connection.shared_from_this()](StreamShard& shard) {
            shard.removeConnection(*player);
        });
    }
    // Comes after the player's removal, so a connection that also plays its own stream has left
    // its shard before the end of the publication gets there.
    if (m_publisher.get() == &connection)
        unpublish();
}

// Reads the shards directly from the calling thread, so skips in handlers still queued are not yet
// in the sum.
uint64_t LiveStream::skippedFrames() const
{
    uint64_t skipped = 0;
    for (const Shard& shard : m_shards)
        skipped += shard.players->skippedFrames();
    return skipped;
}

} // namespace server
