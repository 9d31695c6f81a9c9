#pragma once

#include "rtmp/Session.h"
#include "rtmp/SessionEvent.h"
#include "server/Config.h"
#include "server/Connection.h"
#include "server/LiveStream.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>

namespace server {

// Publishing and playing of live streams, for an application that decides the names and
// rights: it keeps the streams by key, the streams each connection uses, and the rule of
// one publisher per name.
//
// Takeover: a publish of a name whose publisher is still connected probes that publisher
// (Connection::probe). If it answers, the newcomer gets "NetStream.Publish.BadName"; if
// not, it is closed as dead and the newcomer publishes in its place, so a publisher that
// comes back after a network drop is not locked out by its own half-open connection.
//
// Every call comes from the thread of the connection it names, under the application's
// lock when connections run on several threads. Work on another connection (the probe and
// close of a holder, the answer to its newcomer) goes through the Hop to that connection's
// thread; without one it runs at once, all connections sharing the caller's thread.
class StreamService {
public:
    using Hop = std::function<void(Connection& to, std::function<void()> work)>;

    explicit StreamService(const ServerConfig& config, FanOut fanOut = {}, Hop hop = {})
        : m_config(config)
        , m_fanOut(std::move(fanOut))
        , m_hop(std::move(hop))
    { }

    // `key` names the stream in this service; `name` is what players and logs see.
    void play(Connection& connection, const rtmp::PlayRequest& request, const std::string& key);
    void publish(Connection& connection, const rtmp::PublishRequest& request, const std::string& key);
    // Close, delete and pause of streams, the publisher's metadata and media. False when
    // `event` is none of these.
    bool handle(Connection& connection, const rtmp::SessionEvent& event);
    void connectionClosed(Connection& connection);

    LiveStream* find(const std::string& key);
    const std::unordered_map<std::string, std::unique_ptr<LiveStream>>& all() const { return m_streams; }
    // Forgets the stream when nobody publishes, feeds or plays it; for the end of a feed,
    // which no connection of this service sees.
    void dropIfIdle(const std::string& key);

private:
    struct Use {
        std::string key;
        bool publishing = false;
    };
    struct ConnectionUses {
        std::map<uint32_t, Use> streams; // by message stream id
        // Publishes waiting for a takeover probe, by stream id: any later use of the stream
        // (close, delete, play, another publish) withdraws them.
        std::map<uint32_t, uint64_t> waitingPublishes;
        bool warnedStrayMedia = false;
    };

    // As many streams as a session lets its peer create.
    static constexpr uint32_t MaxStreamsPerConnection = rtmp::SessionLimits().maxStreams;

    bool admitUse(Connection& connection, uint32_t streamId);
    LiveStream& obtain(const std::string& key, const std::string& name);
    void startPublishing(Connection& connection, const rtmp::PublishRequest& request, const std::string& key);
    // Removes the publish waiting on `streamId` (the one of `ticket`, or any with 0); false
    // when there is none.
    bool withdrawWaitingPublish(Connection& connection, uint32_t streamId, uint64_t ticket);
    void settleTakeover(const std::shared_ptr<Connection>& newcomer,
        const std::shared_ptr<Connection>& previous, const rtmp::PublishRequest& request,
        const std::string& key, uint64_t ticket, Connection::Liveness liveness);
    void onThreadOf(Connection& connection, std::function<void()> work);
    // Whether a publisher that ends its publication hears "NetStream.Unpublish.Success".
    enum class EndNotice { None, ToPublisher };
    void endUse(Connection& connection, uint32_t streamId, EndNotice notice);
    const Use* use(const Connection& connection, uint32_t streamId) const;
    void onMedia(Connection& connection, const rtmp::MediaReceived& media);
    void onData(Connection& connection, const rtmp::DataReceived& data);

    const ServerConfig& m_config;
    FanOut m_fanOut;
    Hop m_hop;
    std::unordered_map<std::string, std::unique_ptr<LiveStream>> m_streams;
    std::unordered_map<uint64_t, ConnectionUses> m_uses; // by connection id
    uint64_t m_lastWaitingPublish = 0;
};

// The metadata record a data message sets, when it sets one with properties: the argument of
// "onMetaData", or the record that "@setDataFrame" names so; null for anything else.
const rtmp::AmfValue* metadataRecord(const rtmp::DataReceived& data);

} // namespace server
