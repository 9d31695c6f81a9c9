/*
 * Runs the server from binding its listeners to its last closed connection. The calls come in the
 * order listen(), run(), stop(): listen() binds and arms the tick, run() starts the workers and
 * blocks in the main loop, and stop() posts shutdown() onto that loop. Room connections go to the
 * main thread's set, live ones to the workers in turn. One ConnectionCount is shared by all
 * threads, and awaitDrain() polls it to learn when the workers may end.
 */
#include "server/Server.h"

#include "server/CommandLine.h"
#include "server/Log.h"
#include "server/StatusPages.h"

#include <future>

namespace server {

namespace {

// Each worker sits behind a unique_ptr, so its address holds while the vector grows, and the loop
// pointers that fanOutOf() takes stay valid. With live serving off the vector is empty.
std::vector<std::unique_ptr<RelayWorker>> makeWorkers(const ServerConfig& config, ConnectionCount& count)
{
    std::vector<std::unique_ptr<RelayWorker>> workers;
    if (config.liveServing == Serving::Off)
        return workers;
    for (size_t index = 0; index < config.relayThreads; ++index)
        workers.push_back(std::make_unique<RelayWorker>(config, count, index));
    return workers;
}

FanOut fanOutOf(const std::vector<std::unique_ptr<RelayWorker>>& workers)
{
    FanOut fanOut;
    for (const auto& worker : workers)
        fanOut.push_back(&worker->io());
    return fanOut;
}

} // namespace

// Members are built in the order the class declares them, not the order written here. m_config and
// m_count must precede m_workers, and m_workers must precede m_liveApp, which takes pointers to
// their loops.
Server::Server(ServerConfig config)
    : m_config(std::move(config))
    , m_count(m_config.connectionLimits.maxConnections)
    , m_connections(m_io, m_count, m_config.connectionLimits.mediaWriteDelay)
    , m_workers(makeWorkers(m_config, m_count))
    , m_roomApp(m_config, m_io)
    , m_liveApp(m_config, m_io, fanOutOf(m_workers))
    , m_roomListener(
          m_io, m_count, m_connections.metrics(), [this]() -> ConnectionSet& { return m_connections; },
          m_roomApp, m_config.connectionLimits, "room")
    , m_liveListener(
          m_io, m_count, m_connections.metrics(), [this]() -> ConnectionSet& { return nextWorker(); },
          m_liveApp, m_config.connectionLimits, "live")
    , m_http(m_io, [this](std::string_view path) { return statusPage(*this, path); })
    , m_tick(m_io)
{ }

// Needs at least one worker, as the modulo by zero is undefined. With three workers the picks run
// 0, 1, 2, 0. The counter is not atomic, so calls must stay on one thread.
ConnectionSet& Server::nextWorker()
{
    // In turn: players come in their thousands at once, and spread evenly so.
    RelayWorker& worker = *m_workers[m_nextWorker++ % m_workers.size()];
    return worker.connections();
}

namespace {

std::string addressText(const asio::ip::tcp::endpoint& endpoint)
{
    return endpointText(endpoint.address().to_string(), endpoint.port());
}

// An operator with several addresses and servers must see which one failed.
template<class Socket>
std::error_code listenOn(Socket& socket, const Endpoint& endpoint, std::string_view what)
{
    const std::error_code error = socket.listen(endpoint);
    if (error)
        logLine("cannot listen on " + endpointText(endpoint.host, endpoint.port) + " (" + std::string(what)
            + "): " + error.message());
    return error;
}

} // namespace

std::error_code Server::listen()
{
    std::string serving;
    if (m_config.roomServing == Serving::On) {
        if (auto error = listenOn(m_roomListener, m_config.room, "room application"))
            return error;
        // Logs the bound endpoint, not the configured one, so that a port of 0 shows as the port
        // picked.
        serving = "room application \"zendra\" on " + addressText(roomEndpoint());
    }
    if (m_config.liveServing == Serving::On) {
        if (auto error = listenOn(m_liveListener, m_config.live, "live application")) {
            // A failed bind closes what was opened before it, so the caller never keeps half a
            // server.
            m_roomListener.close();
            return error;
        }
        serving += (serving.empty() ? "" : ", ") + std::string("live application \"hls\" on ")
            + addressText(liveEndpoint());
        if (const auto& origin = m_config.origin)
            serving += ", an edge of rtmp://" + endpointText(origin->host, origin->port) + "/" + origin->app;
    }
    if (const auto& http = m_config.http) {
        if (const std::error_code error = listenOn(m_http, *http, "http status")) {
            m_roomListener.close();
            m_liveListener.close();
            return error;
        }
        serving += ", http status on " + addressText(httpEndpoint());
    }
    logLine(serving);
    scheduleTick();
    return {};
}

void Server::run()
{
    for (auto& worker : m_workers)
        worker->start();
    m_io.run();
    // Joined only after the main loop ends: awaitDrain() runs on that loop and releases the
    // workers, so an earlier join would wait forever.
    for (auto& worker : m_workers)
        worker->join();
}

void Server::stop()
{
    // Posted because shutdown() touches objects of the main thread. A stop() before run() stays
    // queued until the loop starts.
    asio::post(m_io, [this] { shutdown(); });
}

void Server::shutdown()
{
    if (m_stopping)
        return;
    // Set before the tick is cancelled: a tick handler already queued without an error sees the
    // flag and does not re-arm the timer, which awaitDrain() needs next.
    m_stopping = true;
    logLine("shutting down: closing " + std::to_string(m_count.open()) + " connections");
    m_roomListener.close();
    m_liveListener.close();
    m_http.close();
    m_tick.cancel();
    m_liveApp.stop();
    m_connections.cancelTimers();
    m_roomApp.shutdown();
    m_connections.closeAll("server shutting down");
    for (auto& worker : m_workers)
        worker->close();
    awaitDrain();
}

void Server::awaitDrain()
{
    // The workers run until the last connection anywhere has gone: a close on one thread
    // hands work to the others (a player's removal, a holder's close).
    if (m_count.open() == 0) {
        for (auto& worker : m_workers)
            worker->release();
        return;
    }
    // Looks again every 10 ms, so the workers are released that much after the last close at
    // worst, give or take scheduling.
    m_tick.expires_after(std::chrono::milliseconds(10));
    m_tick.async_wait([this](const std::error_code&) { awaitDrain(); });
}

// Takes the workers one at a time and blocks on each, so `visit` may gather into plain variables
// without a lock. It must not wait for the main thread, which is itself waiting here.
void Server::forEachConnectionSet(const std::function<void(ConnectionSet&)>& visit)
{
    visit(m_connections);
    for (auto& worker : m_workers) {
        std::promise<void> done;
        asio::post(worker->io(), [&] {
            visit(worker->connections());
            done.set_value();
        });
        done.get_future().wait();
    }
}

Metrics Server::metrics()
{
    Metrics sum;
    forEachConnectionSet([&](ConnectionSet& set) { sum.add(set.metrics()); });
    return sum;
}

void Server::scheduleTick()
{
    m_tick.expires_after(m_config.tick);
    m_tick.async_wait([this](const std::error_code& error) {
        if (error || m_stopping)
            return;
        const auto now = Connection::Clock::now();
        m_connections.tick(now);
        m_liveApp.tick(now);
        // Re-armed after the work, so ticks never overlap; the period is m_config.tick plus the
        // time the work took.
        scheduleTick();
    });
}

} // namespace server
