/*
 * Routes the events of RTMP connections to the stream service, under one lock. A connection must
 * first pass the connect gate, which records its id in m_connected; after that, calls are answered
 * here, while play and publish requests have their names normalised and go on to m_streams. On an
 * edge, a play also tells the origin pulls which name is wanted. onClosed() undoes both the
 * connect record and the connection's part in the streams.
 */
#include "server/LiveApp.h"

#include "rtmp/Commands.h"
#include "rtmp/Overloaded.h"
#include "server/ConnectGate.h"
#include "server/Connection.h"
#include "server/Names.h"
#include "server/OriginPulls.h"

#include <algorithm>

namespace server {

namespace {

constexpr std::string_view AppName = "hls";

} // namespace

LiveApp::LiveApp(const ServerConfig& config, asio::io_context& io, FanOut fanOut)
    : m_config(config)
    , m_streams(config, std::move(fanOut), [this](Connection& to, std::function<void()> work) {
        // The work runs later on the thread of `to`, where the caller's lock no longer covers it,
        // so the handler takes the lock itself.
        to.post([this, work = std::move(work)] {
            const std::lock_guard lock(m_control);
            work();
        });
    })
{
    if (config.origin)
        m_pulls = std::make_unique<OriginPulls>(io, config, m_streams, m_control);
}

LiveApp::~LiveApp() = default;

void LiveApp::tick(std::chrono::steady_clock::time_point now)
{
    const std::lock_guard lock(m_control);
    if (m_pulls)
        m_pulls->tick(now);
}

void LiveApp::stop()
{
    const std::lock_guard lock(m_control);
    if (m_pulls)
        m_pulls->stopAll();
}

// Holds the lock for the whole event. m_control is not recursive, so nothing called from here may
// take it again on this thread.
void LiveApp::onEvent(Connection& connection, rtmp::SessionEvent& event)
{
    const std::lock_guard lock(m_control);
    if (auto* request = std::get_if<rtmp::ConnectRequest>(&event)) {
        if (m_connected.contains(connection.id())) {
            // If admission fails, the id is not recorded, and a later stream command from this
            // connection closes it.
            connection.close("a second connect call");
        } else if (admitApplication(connection, *request, AppName)) {
            m_connected.insert(connection.id());
            connection.session().acceptConnect(request->transactionId);
            connection.log("connected to " + std::string(AppName));
        }
        return;
    }
    if (!m_connected.contains(connection.id())) {
        // User control messages may arrive before the connect call and are dropped without closing
        // the connection.
        if (!std::holds_alternative<rtmp::UserControlReceived>(event))
            connection.close("stream command before connect");
        return;
    }
    // The generic handler at the end takes the event types not listed before it, and passes the
    // event on unchanged.
    std::visit(
        rtmp::Overloaded {
            [&](const rtmp::CallRequest& call) { onCall(connection, call); },
            [&](const rtmp::PlayRequest& request) {
                // The event is const here, so a copy carries the normalised name; the stream
                // service and the pulls then agree on one name.
                rtmp::PlayRequest named = request;
                named.name = streamName(request.name);
                if (named.name.empty()) {
                    connection.session().sendStatus(request.streamId,
                        rtmp::makeStatusInfo("error", "NetStream.Play.StreamNotFound", "No stream name."));
                    return;
                }
                m_streams.play(connection, named, named.name);
                // Runs after play() under the same lock, so no other thread changes the streams
                // between the two calls.
                if (m_pulls)
                    m_pulls->want(named.name);
            },
            [&](const rtmp::PublishRequest& request) {
                rtmp::PublishRequest named = request;
                named.name = streamName(request.name);
                if (named.name.empty()) {
                    connection.session().sendStatus(request.streamId,
                        rtmp::makeStatusInfo("error", "NetStream.Publish.BadName", "No stream name."));
                    return;
                }
                // Tested before the stream service hears of the request, so a refused publisher
                // leaves no trace in the streams.
                if (!mayPublish(connection)) {
                    connection.metrics().refuse("publish_not_allowed");
                    connection.session().sendStatus(request.streamId,
                        rtmp::makeStatusInfo(
                            "error", "NetStream.Publish.BadName", "Publishing is not allowed from here."));
                    // The name comes from the client, so at most 64 characters of it go into the
                    // log.
                    connection.log("publish of " + named.name.substr(0, 64) + " refused: "
                        + connection.remote().address().to_string() + " is not in --publish-allow");
                    return;
                }
                m_streams.publish(connection, named, named.name);
            },
            [&](const auto&) { m_streams.handle(connection, event); },
        },
        event);
}

void LiveApp::onCall(Connection& connection, const rtmp::CallRequest& call)
{
    // In RTMP a transaction id of 0 means that the caller expects no reply.
    if (call.transactionId == 0)
        return;
    // What publishers and players ask around their streams. A live stream has no length:
    // players that ask (ffmpeg does) read 0 as "live".
    if (isStreamHousekeepingCall(call.name)) {
        connection.session().replyResult(call.transactionId,
            {call.name == "getStreamLength" ? rtmp::AmfValue::number(0) : rtmp::AmfValue::undefined()});
        return;
    }
    // An unknown method gets an error reply, since the caller gave an id and may be waiting for an
    // answer.
    connection.session().replyError(call.transactionId,
        {rtmp::makeStatusInfo(
            "error", "NetConnection.Call.Failed", "No method " + call.name.substr(0, 64) + ".")});
}

bool LiveApp::mayPublish(const Connection& connection) const
{
    const auto& allowed = m_config.publishAllow;
    // An empty list allows everyone. It needs its own test, because any_of over no ranges is false
    // and would refuse all.
    return allowed.empty() || std::ranges::any_of(allowed, [&](const AddressRange& range) {
        return range.contains(connection.remote().address());
    });
}

void LiveApp::onClosed(Connection& connection)
{
    const std::lock_guard lock(m_control);
    // Also reached by connections that never passed the gate; erasing an id that is not there does
    // nothing.
    m_connected.erase(connection.id());
    m_streams.connectionClosed(connection);
}

} // namespace server
