/*
 * Keeps the live streams by key and, for each connection, what its stream ids are used for, and
 * turns requests and media into calls on LiveStream. The two tables must agree: play() and
 * startPublishing() enter a use in both, endUse() and connectionClosed() take it out again, and
 * dropIfIdle() removes a stream nobody uses. A publish under a name held by another connection
 * waits while the holder is probed, and settleTakeover() then decides. The waiting publish carries
 * a ticket, so that a late answer cannot revive a request since withdrawn.
 */
#include "server/StreamService.h"

#include "rtmp/Commands.h"
#include "rtmp/Overloaded.h"

namespace server {

namespace {

void sendStatus(Connection& connection, uint32_t streamId, std::string_view level, std::string_view code,
    const std::string& description)
{
    connection.session().sendStatus(streamId, rtmp::makeStatusInfo(level, code, description));
}

} // namespace

// The pointer is the table's own and dies when dropIfIdle() erases the stream, so do not keep it
// across calls that may do so.
LiveStream* StreamService::find(const std::string& key)
{
    auto it = m_streams.find(key);
    return it == m_streams.end() ? nullptr : it->second.get();
}

// `name` counts only when the stream is new; an existing one keeps the name it was made with. The
// stream lives on the heap, so the reference survives later insertions into the table.
LiveStream& StreamService::obtain(const std::string& key, const std::string& name)
{
    auto& slot = m_streams[key];
    if (!slot)
        slot = std::make_unique<LiveStream>(name, m_config, m_fanOut);
    return *slot;
}

void StreamService::dropIfIdle(const std::string& key)
{
    auto it = m_streams.find(key);
    if (it != m_streams.end() && it->second->isIdle())
        m_streams.erase(it);
}

// The pointer leads into m_uses, so it must not be used after that entry is erased. Null means the
// stream id is not in use; a publish still waiting does not count as a use.
const StreamService::Use* StreamService::use(const Connection& connection, uint32_t streamId) const
{
    auto uses = m_uses.find(connection.id());
    if (uses == m_uses.end())
        return nullptr;
    auto it = uses->second.streams.find(streamId);
    return it == uses->second.streams.end() ? nullptr : &it->second;
}

bool StreamService::admitUse(Connection& connection, uint32_t streamId)
{
    // Stream ids are the peer's word, not checked against the streams it created; without
    // this bound one connection could hold any number of streams and players.
    // Publishes waiting for a probe count too: each holds a place in the holder's probes.
    auto uses = m_uses.find(connection.id());
    // An id already in use or waiting passes even at the bound, because the caller ends its old
    // use first and the total does not grow. Were the bound 8, a connection with seven ids could
    // add an eighth, and a ninth would close it.
    if (uses == m_uses.end()
        || uses->second.streams.size() + uses->second.waitingPublishes.size() < MaxStreamsPerConnection
        || uses->second.streams.contains(streamId) || uses->second.waitingPublishes.contains(streamId))
        return true;
    connection.close("play or publish on more than " + std::to_string(MaxStreamsPerConnection) + " streams");
    return false;
}

void StreamService::play(Connection& connection, const rtmp::PlayRequest& request, const std::string& key)
{
    if (!admitUse(connection, request.streamId))
        return;
    // Must come before obtain(): if this player was the last user of the same key, endUse() drops
    // that stream, and a reference taken earlier would dangle.
    endUse(connection, request.streamId, EndNotice::None);
    LiveStream& stream = obtain(key, request.name);
    if (!stream.hasPublisher() && m_config.unpublishedPlay == UnpublishedPlay::NotFound) {
        sendStatus(connection, request.streamId, "error", "NetStream.Play.StreamNotFound",
            "No such stream: " + request.name + ".");
        connection.log("play of " + request.name + ": not published");
        // obtain() may have just made the stream; without this, each refused name would leave an
        // empty one in the table.
        dropIfIdle(key);
        return;
    }
    stream.addPlayer(connection.shared_from_this(), request.streamId);
    m_uses[connection.id()].streams[request.streamId] = Use {key, false};
    connection.log("playing " + request.name + (stream.hasPublisher() ? "" : " (waiting for a publisher)"));
}

// A free name is published at once, and one held by this same connection is refused at once. Only
// a name held by another connection needs the probe, and the outcome then comes later through
// settleTakeover().
void StreamService::publish(
    Connection& connection, const rtmp::PublishRequest& request, const std::string& key)
{
    if (!admitUse(connection, request.streamId))
        return;
    endUse(connection, request.streamId, EndNotice::None);
    LiveStream& stream = obtain(key, request.name);
    Connection* holder = stream.publisher();
    if (!holder) {
        startPublishing(connection, request, key);
        return;
    }
    if (holder == &connection) {
        sendStatus(connection, request.streamId, "error", "NetStream.Publish.BadName",
            request.name + " is already published on this connection.");
        return;
    }
    // Decide between a live publisher and a dead one by asking it.
    const uint64_t ticket = ++m_lastWaitingPublish;
    m_uses[connection.id()].waitingPublishes[request.streamId] = ticket;
    // Shared pointers keep both connections alive until the answer is in. The request and key are
    // captured as copies, since the references passed in may be gone by then.
    auto newcomer = connection.shared_from_this();
    auto previous = holder->shared_from_this();
    // The holder is probed on its own thread, and its answer weighed on the newcomer's.
    onThreadOf(*previous, [this, newcomer, previous, request, key, ticket] {
        previous->probe([this, newcomer, previous, request, key, ticket](Connection::Liveness liveness) {
            onThreadOf(*newcomer, [this, newcomer, previous, request, key, ticket, liveness] {
                settleTakeover(newcomer, previous, request, key, ticket, liveness);
            });
        });
    });
}

void StreamService::settleTakeover(const std::shared_ptr<Connection>& newcomer,
    const std::shared_ptr<Connection>& previous, const rtmp::PublishRequest& request, const std::string& key,
    uint64_t ticket, Connection::Liveness liveness)
{
    // Goes on only if the newcomer is still open and its ticket is still the waiting one. The
    // ticket is used up here, so one answer settles one publish.
    if (!newcomer->isOpen() || !withdrawWaitingPublish(*newcomer, request.streamId, ticket))
        return;
    // Looked up again by key, because during the probe the holder may have left, the stream may
    // have been dropped, or another connection may have taken the name.
    LiveStream* current = find(key);
    const bool stillHeld = current && current->publisher() == previous.get();
    if (liveness == Connection::Liveness::Alive && stillHeld) {
        newcomer->metrics().refuse("publish_name_taken");
        sendStatus(*newcomer, request.streamId, "error", "NetStream.Publish.BadName",
            request.name + " is already being published.");
        newcomer->log("publish of " + request.name + " refused: already published by #"
            + std::to_string(previous->id()));
        return;
    }
    // The holder still has the name but did not prove alive. The name is freed here, so that
    // publish() below finds it without a holder. If the name had already changed hands, nothing is
    // taken away and publish() judges the new state.
    if (stillHeld) {
        std::string reason = "publisher of " + request.name + " did not answer a ping; taken over by #"
            + std::to_string(newcomer->id());
        onThreadOf(*previous, [previous, reason] { previous->close(reason); });
        current->unpublish();
    }
    // Decide afresh: another newcomer may have taken the name while this one waited,
    // and this one's stream may have been put to another use meanwhile.
    publish(*newcomer, request, key);
}

// Without m_hop the work runs inside this call; with it, it may run later, so callers must capture
// what they need by value and not count on either order.
void StreamService::onThreadOf(Connection& connection, std::function<void()> work)
{
    if (m_hop)
        m_hop(connection, std::move(work));
    else
        work();
}

// The caller must have found the stream without a publisher and ended any earlier use of this
// stream id, since neither is checked here.
void StreamService::startPublishing(
    Connection& connection, const rtmp::PublishRequest& request, const std::string& key)
{
    LiveStream& stream = obtain(key, request.name);
    stream.publish(connection.shared_from_this(), request.streamId);
    m_uses[connection.id()].streams[request.streamId] = Use {key, true};
    connection.session().sendStreamEvent(rtmp::UserControlEvent::StreamBegin, request.streamId);
    sendStatus(connection, request.streamId, "status", "NetStream.Publish.Start",
        request.name + " is now published.");
    connection.log(
        "publishing " + request.name + " (" + (request.type.empty() ? "live" : request.type) + ")");
}

// Returns true only if it removed a waiting publish. settleTakeover() passes its own ticket;
// endUse() passes 0 to withdraw whichever one waits.
bool StreamService::withdrawWaitingPublish(Connection& connection, uint32_t streamId, uint64_t ticket)
{
    auto uses = m_uses.find(connection.id());
    if (uses == m_uses.end())
        return false;
    auto& waiting = uses->second.waitingPublishes;
    auto it = waiting.find(streamId);
    if (it == waiting.end() || (ticket != 0 && it->second != ticket))
        return false;
    waiting.erase(it);
    return true;
}

void StreamService::endUse(Connection& connection, uint32_t streamId, EndNotice notice)
{
    // Done before the early returns, since an id can have a waiting publish and no use yet.
    // Closing the stream during a probe thus cancels the publish.
    withdrawWaitingPublish(connection, streamId, 0);
    auto uses = m_uses.find(connection.id());
    if (uses == m_uses.end())
        return;
    auto it = uses->second.streams.find(streamId);
    if (it == uses->second.streams.end())
        return;
    // Copied because the erase below destroys the entry, while its key is needed to the end.
    const Use ended = it->second;
    uses->second.streams.erase(it);
    LiveStream* stream = find(ended.key);
    if (!stream)
        return;
    if (ended.publishing) {
        // After a takeover the old holder's entry still says it publishes, though the stream now
        // has another publisher. Without this check, ending that stale use would unpublish the
        // newcomer.
        if (stream->publisher() == &connection && stream->publisherStream() == streamId) {
            stream->unpublish();
            connection.log("unpublished " + stream->name());
            if (notice == EndNotice::ToPublisher)
                sendStatus(connection, streamId, "status", "NetStream.Unpublish.Success",
                    stream->name() + " is now unpublished.");
        }
    } else {
        stream->removePlayer(connection, streamId);
    }
    // Last, as it may destroy the stream used above.
    dropIfIdle(ended.key);
}

// True means the event was dealt with here, even if it had no effect, such as a pause on a stream
// id that plays nothing. False, from the catch-all at the end, leaves the event to the caller.
bool StreamService::handle(Connection& connection, const rtmp::SessionEvent& event)
{
    return std::visit(
        rtmp::Overloaded {
            [&](const rtmp::CloseStreamRequest& request) {
                // Closing tells the publisher that its stream is unpublished; deleting, below,
                // ends the same use without that notice.
                endUse(connection, request.streamId, EndNotice::ToPublisher);
                return true;
            },
            [&](const rtmp::DeleteStreamRequest& request) {
                endUse(connection, request.streamId, EndNotice::None);
                return true;
            },
            [&](const rtmp::PauseRequest& request) {
                const Use* used = use(connection, request.streamId);
                if (used && !used->publishing) {
                    if (LiveStream* stream = find(used->key))
                        stream->pausePlayer(connection, request.streamId,
                            request.pause ? LiveStream::Pausing::Pause : LiveStream::Pausing::Resume);
                    sendStatus(connection, request.streamId, "status",
                        request.pause ? "NetStream.Pause.Notify" : "NetStream.Unpause.Notify",
                        request.pause ? "Paused live" : "Unpaused live");
                }
                return true;
            },
            [&](const rtmp::MediaReceived& media) {
                onMedia(connection, media);
                return true;
            },
            [&](const rtmp::DataReceived& data) {
                onData(connection, data);
                return true;
            },
            [](const auto&) { return false; },
        },
        event);
}

void StreamService::onMedia(Connection& connection, const rtmp::MediaReceived& media)
{
    const Use* used = use(connection, media.streamId);
    // Two checks are needed: the entry must say this id publishes, and the stream must still have
    // this connection as its publisher, which a takeover changes.
    LiveStream* stream = used && used->publishing ? find(used->key) : nullptr;
    if (!stream || stream->publisher() != &connection) {
        // Makes an entry if the connection has none, so that the flag is remembered. Stray media
        // is logged once per connection rather than once per frame.
        auto& uses = m_uses[connection.id()];
        if (!uses.warnedStrayMedia) {
            uses.warnedStrayMedia = true;
            connection.log(
                "media on stream " + std::to_string(media.streamId) + ", which it does not publish: ignored");
        }
        return;
    }
    stream->addMedia(media.type, media.timestamp, media.payload);
}

// Takes only metadata, and only from the stream's current publisher; other data is dropped without
// a log line.
void StreamService::onData(Connection& connection, const rtmp::DataReceived& data)
{
    const Use* used = use(connection, data.streamId);
    if (!used || !used->publishing)
        return;
    LiveStream* stream = find(used->key);
    if (!stream || stream->publisher() != &connection)
        return;
    if (const rtmp::AmfValue* record = metadataRecord(data))
        stream->setMetadata(*record);
}

// The result points into `data` and lives no longer than it does.
const rtmp::AmfValue* metadataRecord(const rtmp::DataReceived& data)
{
    // "@setDataFrame" names the record it sets; ffmpeg and Flash both send the metadata so.
    const rtmp::AmfValue* record = nullptr;
    // With "@setDataFrame" the arguments are "onMetaData" and then the record, so argument 1 is
    // taken; a plain "onMetaData" has the record as argument 0.
    if (data.name == "@setDataFrame" && data.arguments.size() >= 2
        && data.arguments[0].asString() == "onMetaData")
        record = &data.arguments[1];
    else if (data.name == "onMetaData" && !data.arguments.empty())
        record = &data.arguments[0];
    // A value without properties, such as a bare number, gives null, so it does not replace the
    // stream's metadata.
    return record && record->hasProperties() ? record : nullptr;
}

void StreamService::connectionClosed(Connection& connection)
{
    auto uses = m_uses.find(connection.id());
    if (uses == m_uses.end())
        return;
    // Keys are copied out first because the entry goes before the streams are visited. A key may
    // appear twice, if the connection played one name on two ids; when the first pass drops the
    // stream, the second finds nothing and does no harm.
    std::vector<std::string> keys;
    for (const auto& [streamId, used] : uses->second.streams)
        keys.push_back(used.key);
    m_uses.erase(uses);
    for (const std::string& key : keys) {
        if (LiveStream* stream = find(key)) {
            // Read before removeConnection(), after which the stream no longer shows who published
            // it.
            const bool published = stream->publisher() == &connection;
            stream->removeConnection(connection);
            if (published)
                connection.log("unpublished " + stream->name());
        }
        dropIfIdle(key);
    }
}

} // namespace server
