/*
 * Fans one stream's frames out to its players, giving each its own timestamps and its own decision
 * to send or skip. A live frame passes through addFrame, deliver and sendFrame; a late joiner is
 * fed from the cache by startFrames, which calls sendFrame directly and so passes by the pause and
 * backlog checks. begin and end bracket a publication, and players stay registered across both.
 * m_players and m_positions describe the same players and must change together, or lookups reach
 * the wrong player.
 */
#include "server/StreamShard.h"

#include "rtmp/Commands.h"
#include "server/Connection.h"

#include <algorithm>

namespace server {

namespace {

using rtmp::AmfValue;

// Half the positive range of a signed 32-bit offset: the reference moves long before an offset
// could turn negative. In milliseconds this is about 12.4 days.
constexpr int32_t RebaseOffset = 1 << 30;

void sendStatus(
    Connection& connection, uint32_t streamId, std::string_view code, const std::string& description)
{
    connection.session().sendStatus(streamId, rtmp::makeStatusInfo("status", code, description));
}

// Configurations get special treatment twice: deliver lets them past pausing and skipping, and
// sendFrame does not let them start a clock.
bool isConfig(const MediaFrame& frame)
{
    return frame.kind() == FrameKind::VideoConfig || frame.kind() == FrameKind::AudioConfig;
}

} // namespace

// The config is kept by reference, so it must outlive the shard.
StreamShard::StreamShard(std::string name, const ServerConfig& config)
    : m_name(std::move(name))
    , m_config(config)
    , m_cache(config.cacheLimits)
{ }

// Players that waited for a publisher get the full announcement, the others the short one. Pausing
// survives a change of publisher; skipping does not, so an unpaused player takes the new
// publication from its first frame.
void StreamShard::begin()
{
    m_published = true;
    // Until the new publication sends video, audio frames count as resume points.
    m_hasVideo = false;
    m_cache.clear();
    for (Player& player : m_players) {
        if (player.announced)
            player.connection->session().sendStreamEvent(
                rtmp::UserControlEvent::StreamBegin, player.streamId);
        else
            announce(player);
        sendStatus(*player.connection, player.streamId, "NetStream.Play.PublishNotify",
            m_name + " is now published.");
        // The new publisher's timestamps have no relation to the old one's, so the next frame has
        // to set a new reference.
        restartClock(player);
        player.skipping = false;
    }
}

// The announced flag stays set, which is how begin later knows that a player needs only the short
// notice.
void StreamShard::end()
{
    m_published = false;
    m_cache.clear();
    for (Player& player : m_players) {
        player.connection->session().sendStreamEvent(rtmp::UserControlEvent::StreamEof, player.streamId);
        sendStatus(*player.connection, player.streamId, "NetStream.Play.UnpublishNotify",
            m_name + " is now unpublished.");
    }
}

void StreamShard::setMetadata(const AmfValue& record)
{
    m_cache.setMetadata(record);
    for (Player& player : m_players)
        sendMetadata(player);
}

void StreamShard::addFrame(const FramePtr& frame)
{
    // Set before the fan-out, because isResumePoint reads it for this very frame.
    if (frame->isVideo())
        m_hasVideo = true;
    m_cache.add(frame);
    // One table per frame: its lookup key does not include the frame, so reusing it for another
    // frame could return the wrong bytes.
    Encodings encodings;
    for (Player& player : m_players)
        deliver(player, frame, encodings);
}

void StreamShard::addPlayer(std::shared_ptr<Connection> connection, uint32_t streamId)
{
    // A second play on the same stream id replaces the first, as m_positions has room for one
    // player per connection and id.
    removePlayer(*connection, streamId);
    // The size before the insertion is the index the new player will have. The raw pointer stays
    // valid as a key because the player holds a shared_ptr to the same connection.
    m_positions[connection.get()][streamId] = m_players.size();
    Player& player = m_players.emplace_back();
    player.connection = std::move(connection);
    player.streamId = streamId;
    if (m_published) {
        announce(player);
        startFrames(player);
    }
}

void StreamShard::announce(Player& player)
{
    player.announced = true;
    Connection& out = *player.connection;
    out.session().sendStreamEvent(rtmp::UserControlEvent::StreamBegin, player.streamId);
    sendStatus(out, player.streamId, "NetStream.Play.Reset", "Playing and resetting " + m_name + ".");
    sendStatus(out, player.streamId, "NetStream.Play.Start", "Started playing " + m_name + ".");
    out.session().sendData(
        player.streamId, "|RtmpSampleAccess", {AmfValue::boolean(true), AmfValue::boolean(true)});
}

// Takes constant time whatever the number of players. Of five players at 0 to 4, removing the one
// at 1 moves the player at 4 into its place, rewrites that player's entry to 1 and shrinks the
// vector to four. An unknown connection or stream id is ignored.
void StreamShard::removePlayer(const Connection& connection, uint32_t streamId)
{
    auto streams = m_positions.find(&connection);
    if (streams == m_positions.end())
        return;
    auto found = streams->second.find(streamId);
    if (found == streams->second.end())
        return;
    const size_t position = found->second;
    streams->second.erase(found);
    if (streams->second.empty())
        m_positions.erase(streams);
    // The last player takes the place of the removed one.
    if (position + 1 != m_players.size()) {
        m_players[position] = std::move(m_players.back());
        const Player& moved = m_players[position];
        m_positions[moved.connection.get()][moved.streamId] = position;
    }
    m_players.pop_back();
}

// The pointer leads into m_players, so it holds only until a player is added or removed.
StreamShard::Player* StreamShard::find(const Connection& connection, uint32_t streamId)
{
    auto streams = m_positions.find(&connection);
    if (streams == m_positions.end())
        return nullptr;
    auto found = streams->second.find(streamId);
    return found == streams->second.end() ? nullptr : &m_players[found->second];
}

void StreamShard::pausePlayer(const Connection& connection, uint32_t streamId, Pausing pausing)
{
    Player* player = find(connection, streamId);
    if (!player)
        return;
    player->paused = pausing == Pausing::Pause;
    if (!player->paused)
        player->skipping = true; // a live stream resumes at its next keyframe
}

void StreamShard::removeConnection(const Connection& connection)
{
    auto streams = m_positions.find(&connection);
    if (streams == m_positions.end())
        return;
    // The ids are copied first, since removePlayer erases from the map being walked, and erases
    // the map itself with its last entry.
    std::vector<uint32_t> ids;
    for (const auto& [streamId, position] : streams->second)
        ids.push_back(streamId);
    for (const uint32_t streamId : ids)
        removePlayer(connection, streamId);
}

// The next frame that is not a configuration will carry the last timestamp sent, so time does not
// jump back. If the player last got 9000 and the new source starts at 120, then 120 maps to 9000
// and 160 to 9040.
void StreamShard::restartClock(Player& player)
{
    player.started = false;
    player.base = player.last;
}

void StreamShard::startFrames(Player& player)
{
    restartClock(player);
    sendMetadata(player);
    // The decoder configurations come first, at the player's start time; the cached group
    // of pictures follows on the player's own clock.
    for (const FramePtr& config : {m_cache.videoConfig(), m_cache.audioConfig()}) {
        if (config) {
            // Each configuration and each cached frame needs a table of its own, for the reason
            // given in addFrame.
            Encodings encodings;
            sendFrame(player, *config, encodings);
        }
    }
    const auto& frames = m_cache.frames();
    if (frames.empty()) {
        // Mid-stream without a cached keyframe: video would not decode before the next one.
        player.skipping = m_hasVideo;
        return;
    }
    for (const FramePtr& frame : frames) {
        Encodings encodings;
        sendFrame(player, *frame, encodings);
    }
}

void StreamShard::sendMetadata(Player& player)
{
    // Stamped with the last timestamp sent, so that metadata arriving mid-stream does not step
    // back in time.
    if (const auto& metadata = m_cache.metadata())
        player.connection->session().sendData(player.streamId, "onMetaData", {*metadata}, player.last);
}

bool StreamShard::isResumePoint(const MediaFrame& frame) const
{
    return frame.kind() == FrameKind::VideoKey || (!m_hasVideo && frame.kind() == FrameKind::Audio);
}

// The order of the checks matters: configurations go out before pausing and skipping are looked
// at, because a player that missed one could not decode the frames after it resumes.
void StreamShard::deliver(Player& player, const FramePtr& frame, Encodings& encodings)
{
    Connection& connection = *player.connection;
    if (!connection.isOpen())
        return;
    if (isConfig(*frame)) {
        sendFrame(player, *frame, encodings);
        return;
    }
    if (player.paused)
        return;
    const auto& limits = m_config.connectionLimits;
    if (player.skipping) {
        // Two limits keep a player from flipping at each frame. With a high limit of 1000 bytes
        // and a low one of 200, a player that reached 1001 still skips a keyframe at 500 and
        // resumes with one at 200.
        if (!isResumePoint(*frame) || connection.backlogBytes() > limits.playerQueueLow) {
            m_skippedFrames.fetch_add(1, std::memory_order_relaxed);
            ++connection.metrics().framesSkipped;
            return;
        }
        player.skipping = false;
    }
    sendFrame(player, *frame, encodings);
    // Checked after sending, so the frame that crosses the limit is still queued whole and
    // skipping starts with the next one.
    if (connection.backlogBytes() > limits.playerQueueHigh) {
        player.skipping = true;
        connection.log("player of " + m_name + " too slow: skipping to the next keyframe");
    }
}

void StreamShard::sendFrame(Player& player, const MediaFrame& frame, Encodings& encodings)
{
    // Configurations never start the clock: they may be much older than the frames after them.
    uint32_t timestamp = player.base;
    if (player.started || !isConfig(frame)) {
        if (!player.started) {
            player.started = true;
            player.srcStart = frame.timestamp();
        }
        // Unsigned subtraction followed by the signed cast survives the wrap: from 0xFFFFFFF0 to
        // 0x10 the offset is 32. A frame older than the reference gives a negative offset and is
        // sent at base.
        const auto offset = static_cast<int32_t>(frame.timestamp() - player.srcStart);
        timestamp = player.base + static_cast<uint32_t>(std::max<int32_t>(offset, 0));
        // An offset means something only within half the 32-bit range: move the reference
        // along with a stream that runs for weeks, and past the wrap.
        if (offset >= RebaseOffset) {
            player.srcStart = frame.timestamp();
            player.base = timestamp;
        }
    }
    // A plain comparison would freeze last at the wrap, and a restarted clock would then begin far
    // in the past.
    if (static_cast<int32_t>(timestamp - player.last) > 0)
        player.last = timestamp; // later in the wrapping order

    ++player.connection->metrics().mediaFramesRelayed;
    rtmp::Session& session = player.connection->mediaSession();
    // The chunk size is part of the lookup because it decides how a message is cut into chunks on
    // the wire.
    const rtmp::EncodedMessage* encoded =
        encodings.find(frame, player.streamId, timestamp, session.outChunkSize());
    if (encoded && session.sendEncoded(*encoded))
        return;
    // Reached when the frame holds no shared encoding for this variant or the session declines it;
    // the session then encodes the payload itself.
    if (frame.isVideo())
        session.sendVideo(player.streamId, timestamp, *frame.payload());
    else
        session.sendAudio(player.streamId, timestamp, *frame.payload());
}

const rtmp::EncodedMessage* StreamShard::Encodings::find(
    const MediaFrame& frame, uint32_t streamId, uint32_t timestamp, uint32_t chunkSize)
{
    for (const Entry& entry : entries) {
        if (entry.streamId == streamId && entry.timestamp == timestamp && entry.chunkSize == chunkSize)
            return entry.encoded ? &*entry.encoded : nullptr;
    }
    // Added before the frame is asked, so that a refusal is remembered too and the next player of
    // this variant does not ask again.
    Entry& entry = entries.emplace_back(Entry {streamId, timestamp, chunkSize, std::nullopt});
    if (const rtmp::EncodedMessage* shared = frame.encoded(streamId, timestamp, chunkSize)) {
        entry.encoded = *shared;
        // The same bytes, counted here: the deleter only lets go of the frame's own count.
        entry.encoded->bytes =
            rtmp::SharedBytes(shared->bytes.get(), [keep = shared->bytes](const rtmp::Bytes*) {});
    }
    return entry.encoded ? &*entry.encoded : nullptr;
}

} // namespace server
